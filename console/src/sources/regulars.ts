// The regulars of a net: the stations that came to at least 2 of its last 8 stored nets and are
// not in the current log yet. Stored nets are read once; the list follows the current log by a
// tally of at most eight nets, so a check-in costs no more than that.
import { ACTIVITY_KEY, RECORDS_KEY, restoreActivity } from '../log/activity'
import { storedActivityIds } from '../log/activityHistory'
import { memoBaseCallsign } from '../profiles/callsignCandidates'
import { parseRecordTime } from '../log/records'
import type { Bilingual, CheckinRecord } from '../log/types'
import type { KeyValueStore } from '../platform/keyValueStore'

export const REGULAR_NETS = 8
export const REGULAR_MIN_VISITS = 2

/** One stored net as the regulars need it. */
export interface NetAttendance {
  id: string | null
  /** The name with dates and numbers removed (see `netNameKey`). */
  nameKey: string
  /** The latest check-in, for "the last 8"; null without a readable time. */
  at: number | null
  /** The stations that checked in, each once (base callsigns). */
  stations: readonly string[]
}

export interface Regular {
  callsign: string
  /** Nets among those counted that the station came to. */
  visits: number
  /** Nets counted (at most 8). */
  nets: number
}

const DATE = /\d{2,4}\s*[-/.年]\s*\d{1,2}\s*[-/.月]\s*\d{1,2}\s*[日号]?/gu

/** "周三晚点名 2026-12-17" and "周三晚点名 2026-12-10" are one net: dates and numbers go. */
export function netNameKey(name: string): string {
  return name.replace(DATE, ' ').replace(/\d+/gu, ' ').replace(/\s+/gu, ' ').trim().toLowerCase()
}

function recordTime(record: Record<string, unknown>): number | null {
  const local = parseRecordTime(record['time'])
  if (!Number.isNaN(local)) return local
  const created = typeof record['createdAt'] === 'string' ? Date.parse(record['createdAt']) : Number.NaN
  return Number.isNaN(created) ? null : created
}

/** One net from its stored texts; unreadable texts read as a net without check-ins. */
export function attendanceOf(id: string | null, recordsText: string | null, headerText: string | null): NetAttendance {
  const name = restoreActivity(headerText, '').activity.name
  const stations = new Set<string>()
  let at: number | null = null
  let parsed: unknown = null
  try {
    parsed = recordsText === null ? null : JSON.parse(recordsText)
  } catch {
    parsed = null
  }
  if (Array.isArray(parsed)) {
    for (const item of parsed) {
      if (item === null || typeof item !== 'object') continue
      const record = item as Record<string, unknown>
      const base = typeof record['callsign'] === 'string' ? memoBaseCallsign(record['callsign']) : ''
      if (base === '') continue
      stations.add(base)
      const time = recordTime(record)
      if (time !== null && (at === null || time > at)) at = time
    }
  }
  return { id, nameKey: netNameKey(name), at, stations: [...stations] }
}

const suffix = (id: string | null): string => (id === null ? '' : `:${id}`)

/** Every stored net with check-ins but the current one. */
export function storedAttendance(store: Pick<KeyValueStore, 'keys' | 'get'>, currentId: string | null): NetAttendance[] {
  const nets: NetAttendance[] = []
  for (const id of storedActivityIds(store.keys())) {
    if (id === currentId) continue
    const net = attendanceOf(id, store.get(`${RECORDS_KEY}${suffix(id)}`), store.get(`${ACTIVITY_KEY}${suffix(id)}`))
    if (net.stations.length > 0) nets.push(net)
  }
  return nets
}

/** How often each station came to the nets that count for a net of this name. */
export interface Tally {
  nets: number
  /** Most visits first; equal visits, the one seen at a later net first, then by callsign. */
  ranked: readonly { callsign: string; visits: number }[]
}

export function tallyFor(history: readonly NetAttendance[], currentName: string): Tally {
  const key = netNameKey(currentName)
  const newestFirst = [...history].sort((a, b) => (b.at ?? Number.NEGATIVE_INFINITY) - (a.at ?? Number.NEGATIVE_INFINITY))
  const sameName = key === '' ? [] : newestFirst.filter((net) => net.nameKey === key)
  const counted = (sameName.length > 0 ? sameName : newestFirst).slice(0, REGULAR_NETS)
  const visits = new Map<string, { visits: number; latest: number }>()
  counted.forEach((net, index) => {
    for (const callsign of net.stations) {
      const seen = visits.get(callsign)
      if (seen) seen.visits++
      else visits.set(callsign, { visits: 1, latest: index })
    }
  })
  const ranked = [...visits]
    .filter(([, v]) => v.visits >= REGULAR_MIN_VISITS)
    .sort(([a, x], [b, y]) => y.visits - x.visits || x.latest - y.latest || (a < b ? -1 : a > b ? 1 : 0))
    .map(([callsign, v]) => ({ callsign, visits: v.visits }))
  return { nets: counted.length, ranked }
}

/** The regulars not yet in the current log. */
export function regularsNotIn(tally: Tally, records: readonly Pick<CheckinRecord, 'callsign'>[]): Regular[] {
  const logged = new Set<string>()
  for (const record of records) {
    const base = memoBaseCallsign(record.callsign ?? '')
    if (base !== '') logged.add(base)
  }
  return tally.ranked.filter((r) => !logged.has(r.callsign)).map((r) => ({ ...r, nets: tally.nets }))
}

export const regularsTexts = {
  title: { zh: '常客未到', en: 'Regulars not yet in' },
  fold: { zh: '收起常客未到', en: 'Fold regulars' },
  unfold: { zh: '展开常客未到', en: 'Show regulars' },
  queue: (callsign: string, visits: number, nets: number): Bilingual => ({
    zh: `加入备选区：${callsign}（近 ${nets} 次来了 ${visits} 次）`,
    en: `Queue ${callsign} (came to ${visits} of the last ${nets} nets)`,
  }),
  none: { zh: '常客都已到齐', en: 'Every regular is in' },
} as const

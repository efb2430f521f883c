// The nets stored on this machine, for reopening an earlier one: which activities the store holds,
// a summary of each, the address that opens one, and the question New asks before it hides a log.

import type { KeyValueStore } from '../platform/keyValueStore'
import { ACTIVITY_KEY, DEFAULT_ACTIVITY_WIRE_ID, RECORDS_KEY, restoreActivity, restoreRecords } from './activity'
import { parseRecordTime } from './records'
import type { Bilingual, CheckinRecord } from './types'

export interface ActivitySummary {
  /** Null is the default activity. */
  id: string | null
  /** As stored; empty when the activity has no name. */
  name: string
  /** Local date (YYYY-MM-DD) of the latest check-in; empty without one. */
  lastCheckinDate: string
  /** The latest check-in as a time value, for ordering; null without one. */
  lastCheckinAt: number | null
  /** When the latest record was added: check-in times are whole minutes, so two nets can tie. */
  lastAddedAt: number | null
  records: number
  current: boolean
}

/** What the console holds of the current activity, which may not be written yet. */
export interface CurrentActivity {
  id: string | null
  name: string
  records: readonly CheckinRecord[]
}

/**
 * The activity a key of the store belongs to: `{ id: null }` for the default activity's keys, the
 * id for an activity's own keys, and null for every other key — kept-aside copies of unreadable
 * texts (`…:unreadable-<time>`) and the default activity's wire name included.
 */
export function activityOfKey(key: string): { id: string | null } | null {
  for (const base of [RECORDS_KEY, ACTIVITY_KEY]) {
    if (key === base) return { id: null }
    if (!key.startsWith(`${base}:`)) continue
    const id = key.slice(base.length + 1)
    if (id === '' || id.includes(':') || id.startsWith('unreadable-') || id === DEFAULT_ACTIVITY_WIRE_ID) return null
    return { id }
  }
  return null
}

/** Every activity with a log or a header in the store, each once, in the order first met. */
export function storedActivityIds(keys: readonly string[]): Array<string | null> {
  const seen = new Set<string | null>()
  for (const key of keys) {
    const owner = activityOfKey(key)
    if (owner !== null) seen.add(owner.id)
  }
  return [...seen]
}

function two(n: number): string {
  return String(n).padStart(2, '0')
}

function localDate(at: number): string {
  const d = new Date(at)
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`
}

/** The time of a record's check-in: its local time, else when it was created; null when neither reads. */
function checkinTime(record: Partial<CheckinRecord>): number | null {
  const local = parseRecordTime(record.time)
  if (!Number.isNaN(local)) return local
  const created = typeof record.createdAt === 'string' ? Date.parse(record.createdAt) : Number.NaN
  return Number.isNaN(created) ? null : created
}

function summary(id: string | null, name: string, records: readonly Partial<CheckinRecord>[], current: boolean): ActivitySummary {
  let latest: number | null = null
  let added: number | null = null
  for (const record of records) {
    const at = checkinTime(record)
    if (at !== null && (latest === null || at > latest)) latest = at
    const created = typeof record.createdAt === 'string' ? Date.parse(record.createdAt) : Number.NaN
    if (!Number.isNaN(created) && (added === null || created > added)) added = created
  }
  return {
    id,
    name,
    lastCheckinDate: latest === null ? '' : localDate(latest),
    lastCheckinAt: latest,
    lastAddedAt: added,
    records: records.length,
    current,
  }
}

/** One stored activity from its stored texts; unreadable texts read as nothing, as at start-up. */
export function summariseStored(id: string | null, recordsText: string | null, headerText: string | null, current = false): ActivitySummary {
  const header = restoreActivity(headerText, '')
  const { records } = restoreRecords(recordsText, header.activity.serialStart, () => '')
  return summary(id, header.activity.name, records, current)
}

/**
 * Every activity stored on this machine, newest check-in first (in the same minute, the one whose
 * record was added last); activities without a check-in follow, the current one first among them. The current activity is summarised from what the
 * console holds, so a change not yet written is already counted.
 */
export function recentActivities(store: Pick<KeyValueStore, 'keys' | 'get'>, current: CurrentActivity): ActivitySummary[] {
  const ids = storedActivityIds(store.keys())
  if (!ids.includes(current.id)) ids.push(current.id)
  const list = ids.map((id) =>
    id === current.id
      ? summary(id, current.name, current.records, true)
      : summariseStored(id, store.get(`${RECORDS_KEY}${id === null ? '' : `:${id}`}`), store.get(`${ACTIVITY_KEY}${id === null ? '' : `:${id}`}`)),
  )
  const newer = (a: number | null, b: number | null): number => (a === b ? 0 : a === null ? 1 : b === null ? -1 : b - a)
  return list.sort(
    (a, b) => newer(a.lastCheckinAt, b.lastCheckinAt) || newer(a.lastAddedAt, b.lastAddedAt) || Number(b.current) - Number(a.current),
  )
}

/**
 * The page address that opens an activity, as the `activity` parameter does. The default activity
 * has no id: its wire name "default" stands for it, which the console reads as the default
 * activity rather than as an id (a stored current id would otherwise win over a bare address).
 */
export function activityAddress(id: string | null): string {
  return `./?activity=${encodeURIComponent(id ?? DEFAULT_ACTIVITY_WIRE_ID)}`
}

/** The question New asks when the log holds records; none for an empty log. */
export function newActivityQuestion(records: number): Bilingual | null {
  if (records <= 0) return null
  return {
    zh: `当前日志有 ${records} 条记录。要新建一份空白日志吗？当前日志会保留，可在“最近活动”中再次打开。`,
    en: `The current log holds ${records} ${records === 1 ? 'record' : 'records'}. Start a new blank log? The current log is kept; reopen it from Recent nets.`,
  }
}

/** Texts of the list of recent nets. */
export const RECENT_TEXTS = {
  title: { zh: '最近活动', en: 'Recent nets' },
  current: { zh: '当前', en: 'Current' },
  unnamed: { zh: '（未命名）', en: '(unnamed)' },
  noCheckin: { zh: '暂无签到', en: 'no check-ins' },
  newTitle: { zh: '新建点名日志', en: 'New check-in log' },
} satisfies Record<string, Bilingual>

export function recordCountText(records: number): Bilingual {
  return { zh: `${records} 条记录`, en: `${records} ${records === 1 ? 'record' : 'records'}` }
}

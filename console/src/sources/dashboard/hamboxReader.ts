// The monitor source `hambox`: a HAMBOX device's dashboard data, its network and RF last-heard
// lists merged into one, newest first, read through the host.
import { extractCallsign } from '../../profiles/callsignParsing'
import { normaliseQth } from '../../profiles/qthNormaliser'
import type { Bilingual } from '../../log/types'
import { timeFromEpoch } from '../candidateTime'
import { isValidDeviceAddress, normalizeDeviceAddress } from '../deviceAddress'
import { runRead } from '../monitorController'
import { RECENT_LIMIT } from '../recentOrder'
import type { MonitorCandidate, ReaderContext, SourceReader } from '../types'
import { createSharedFetch, profileValues, type DashboardReaderDeps, type ProfileLookup } from './dashboardRead'
import { parseJsonBody } from './hostFetch'

export const hamboxTexts = {
  invalidAddress: { zh: '请输入有效的 HAMBOX 地址', en: 'Enter a valid HAMBOX address.' },
  reading: { zh: '读取 HAMBOX Last Heard', en: 'Reading HAMBOX Last Heard' },
  refreshed: (clock: string): Bilingual => ({ zh: `HAMBOX 已刷新 ${clock}`, en: `HAMBOX refreshed ${clock}` }),
  failed: { zh: 'HAMBOX 读取失败', en: 'HAMBOX read failed' },
  failureNotice: { zh: 'HAMBOX 数据读取失败', en: 'Failed to read HAMBOX data.' },
} as const

export const HAMBOX_ACCEPT = 'application/json,text/plain,*/*'
export const HAMBOX_ROW_LIMIT = 25
export const HAMBOX_LABEL = 'HAMBOX'
export const HAMBOX_LIVE_LABEL = 'HAMBOX 实时'

/** One entry of the device's lists, as it sent it. */
export type HamboxRow = Record<string, unknown>

export interface HamboxLastHeard {
  /** The first row's destination, else "HAMBOX". */
  target: string
  /** Newest first, at most 25. */
  rows: HamboxRow[]
}

export function hamboxDataUrl(address: string): string {
  return `http://${normalizeDeviceAddress(address)}/cgi-bin/luci/hambox/dashboard/data?ver=2&limit=${HAMBOX_ROW_LIMIT}`
}

/** A member as text: trimmed text or a finite number; anything else is empty. */
function textOf(row: HamboxRow, name: string): string {
  const value = Object.prototype.hasOwnProperty.call(row, name) ? row[name] : undefined
  if (typeof value === 'string') return value.trim()
  if (typeof value === 'number' && Number.isFinite(value)) return String(value)
  return ''
}

function firstText(row: HamboxRow, ...names: string[]): string {
  for (const name of names) {
    const text = textOf(row, name)
    if (text !== '') return text
  }
  return ''
}

function numberOf(row: HamboxRow, name: string): number {
  const text = textOf(row, name)
  const value = text === '' ? Number.NaN : Number(text)
  return Number.isFinite(value) ? value : Number.NaN
}

function isRow(value: unknown): value is HamboxRow {
  return typeof value === 'object' && value !== null && !Array.isArray(value) && Object.keys(value).length > 0
}

function listOf(data: unknown, name: string): unknown[] {
  if (typeof data !== 'object' || data === null || Array.isArray(data)) return []
  const list = (data as Record<string, unknown>)[name]
  return Array.isArray(list) ? list : []
}

/** The merged lists of the dashboard data; a reply without them gives no rows. */
export function readHamboxData(data: unknown): HamboxLastHeard {
  const joined = [...listOf(data, 'lh_net'), ...listOf(data, 'lh_rf')].filter(isRow)
  const stamp = (row: HamboxRow): number => {
    const value = numberOf(row, 'timestamp')
    return Number.isNaN(value) ? 0 : value
  }
  // Array sort is stable: equal stamps keep the network list before the RF list.
  const rows = joined
    .map((row) => ({ row, at: stamp(row) }))
    .sort((a, b) => b.at - a.at)
    .slice(0, HAMBOX_ROW_LIMIT)
    .map((entry) => entry.row)
  const first = rows[0]
  const target = first === undefined ? '' : firstText(first, 'to', 'dstCall')
  return { target: target !== '' ? target : HAMBOX_LABEL, rows }
}

function isTransmitting(row: HamboxRow): boolean {
  return textOf(row, 'status').toLowerCase() === 'transmitting'
}

/** Epoch milliseconds of a stamp in seconds or milliseconds. */
function epochMs(stamp: number): number {
  return stamp > 100_000_000_000 ? stamp : stamp * 1000
}

function joinPresent(parts: readonly string[], separator: string): string {
  return parts.filter((part) => part !== '').join(separator)
}

/** The station of a row, or "" when it names none (a bare DMR id). */
export function hamboxCallsign(row: HamboxRow): string {
  for (const name of ['from', 'srcCall']) {
    const callsign = extractCallsign(textOf(row, name))
    if (callsign !== '' && !/^\d+$/.test(callsign)) return callsign
  }
  return ''
}

/** The candidate of one row; null for a row without a usable callsign. */
export function hamboxCandidate(row: HamboxRow, position: number, target: string, lookup: ProfileLookup, now: Date): MonitorCandidate | null {
  const callsign = hamboxCallsign(row)
  if (callsign === '') return null
  const profile = profileValues(lookup, callsign)
  const stamp = numberOf(row, 'timestamp')
  const hasStamp = Number.isFinite(stamp) && stamp !== 0
  const speaking = isTransmitting(row)
  const place = joinPresent([textOf(row, 'country'), textOf(row, 'state'), textOf(row, 'city')], ' ')
  const qth = place !== '' ? normaliseQth(place, callsign) : ''
  const duration = numberOf(row, 'duration')
  const route = joinPresent([firstText(row, 'to', 'dstCall'), textOf(row, 'via'), textOf(row, 'via2')], '/')
  return {
    id: `hambox-${hasStamp ? textOf(row, 'timestamp') : position}-${callsign}-${textOf(row, 'type')}`,
    callsign,
    time: timeFromEpoch(hasStamp ? stamp : undefined, now),
    durationSeconds: Number.isFinite(duration) && duration > 0 ? Math.round(duration) : 0,
    liveStartedAt: speaking ? (hasStamp ? epochMs(stamp) : now.getTime()) : 0,
    qth: qth !== '' ? qth : profile.qth,
    grid: '',
    device: profile.device,
    power: profile.power,
    mode: firstText(row, 'mode') || profile.mode || HAMBOX_LABEL,
    comment: joinPresent([route, textOf(row, 'name'), textOf(row, 'type')], ' / '),
    relayName: target,
    sourceLabel: speaking ? HAMBOX_LIVE_LABEL : HAMBOX_LABEL,
    isSpeaking: speaking,
    raw: { ...row },
  }
}

export function hamboxCandidates(list: HamboxLastHeard, lookup: ProfileLookup, now: Date): MonitorCandidate[] {
  const candidates: MonitorCandidate[] = []
  list.rows.forEach((row, i) => {
    const candidate = hamboxCandidate(row, i, list.target, lookup, now)
    if (candidate !== null && candidates.length < RECENT_LIMIT) candidates.push(candidate)
  })
  return candidates
}

export function createHamboxReader(deps: DashboardReaderDeps): SourceReader {
  const data = createSharedFetch(deps)

  async function readHamboxLastHeard(address: string): Promise<HamboxLastHeard> {
    const body = await data.get(hamboxDataUrl(address), { accept: HAMBOX_ACCEPT })
    return readHamboxData(parseJsonBody(body))
  }

  async function refresh(ctx: ReaderContext): Promise<void> {
    if (!isValidDeviceAddress(ctx.config.hamboxHost)) {
      ctx.notify(hamboxTexts.invalidAddress)
      return
    }
    const address = normalizeDeviceAddress(ctx.config.hamboxHost)
    await runRead(
      ctx,
      {
        reading: hamboxTexts.reading,
        refreshed: hamboxTexts.refreshed,
        failed: hamboxTexts.failed,
        failureNotice: hamboxTexts.failureNotice,
        emptyOnFailure: false,
        async read() {
          const list = await readHamboxLastHeard(address)
          return { heading: list.target, candidates: hamboxCandidates(list, deps.lookupProfile, deps.now()) }
        },
      },
      deps.now,
    )
  }

  return {
    sources: ['hambox'],
    refresh,
    stop() {
      data.abort()
    },
  }
}

// BrandMeister last-heard records as recent-list candidates: how a record becomes a candidate, how
// a new one replaces the entries it continues, when a record of the control station starts or
// ends its transmission, and what a device record adds to a heard station.
import { parseRecordTime } from '../../log/records'
import { extractCallsign } from '../../profiles/callsignParsing'
import { normaliseQth } from '../../profiles/qthNormaliser'
import { timeFromEpoch } from '../candidateTime'
import { RECENT_LIMIT } from '../recentOrder'
import type { MonitorCandidate } from '../types'
import { digitsOf, field, firstText, isObject, textOf } from './hostRequests'

export const BM_LIVE_LABEL = 'BM实时'
export const BM_HISTORY_LABEL = 'BM最近通联'
/** The topic of the records the feed sends back for the history request. */
export const HISTORY_TOPIC = 'LH-Startup'
/** How many past records of the talkgroup the history request asks for. */
export const HISTORY_AMOUNT = 80
/** A new session of the same callsign this close to an older entry replaces it. */
export const SAME_CALLSIGN_WINDOW_MS = 60_000

const SOURCE_CALL_FIELDS = ['SourceCall', 'sourceCall', 'SourceCallsign', 'sourceCallsign', 'Callsign', 'callsign'] as const
const SOURCE_NAME_FIELDS = ['SourceName', 'sourceName', 'Name', 'name'] as const

/** The talkgroup as typed, reduced to its digits. */
export function talkgroupDigits(text: string): string {
  return digitsOf(text)
}

/** The parts of a station's profile that prefill a heard station. */
export interface ProfileFields {
  qth: string
  device: string
  power: string
}

/** The lookup index entry of exactly this callsign, if there is one. */
export type ProfileLookup = (callsign: string) => Partial<ProfileFields> | undefined

/** The callsign a record names: from its source-call fields, else from its source-name fields. */
export function recordCallsign(record: Record<string, unknown>): string {
  const fromCall = extractCallsign(firstText(record, SOURCE_CALL_FIELDS))
  return fromCall !== '' ? fromCall : extractCallsign(firstText(record, SOURCE_NAME_FIELDS))
}

function epochField(record: Record<string, unknown>, upper: string, lower: string): unknown {
  const value = field(record, upper)
  return value === undefined || value === null || value === '' ? field(record, lower) : value
}

function epochNumber(value: unknown): number | null {
  const text = textOf(value).trim()
  if (text === '') return null
  const n = Number(text)
  return Number.isFinite(n) ? n : null
}

export interface BmCandidateInput {
  record: Record<string, unknown>
  talkgroup: string
  /** A record of the start-up history rather than a live event. */
  history: boolean
  /** Length of the recent list now: the last resort of an id when a record has no session or start. */
  recentLength: number
  now: Date
  profile: ProfileLookup
}

/** The candidate a record gives; null when it names no callsign. */
export function bmCandidate(input: BmCandidateInput): MonitorCandidate | null {
  const { record, talkgroup, history, now } = input
  const callsign = recordCallsign(record)
  if (callsign === '') return null
  const sessionId = textOf(field(record, 'SessionID'))
  const sourceId = textOf(field(record, 'SourceID'))
  const start = epochField(record, 'Start', 'start')
  const stop = epochField(record, 'Stop', 'stop')
  const startText = textOf(start)
  const id =
    sessionId !== ''
      ? `bm-${sessionId}`
      : `bm-${sourceId !== '' ? sourceId : callsign}-${textOf(field(record, 'DestinationID'))}-${startText !== '' ? startText : input.recentLength}`
  const startNumber = epochNumber(start)
  const stopNumber = epochNumber(stop)
  const durationSeconds = startNumber !== null && stopNumber !== null ? Math.max(0, Math.round(stopNumber - startNumber)) : 0
  const event = textOf(field(record, 'Event'))
  const profile = input.profile(callsign)
  const comment = [firstText(record, SOURCE_NAME_FIELDS), textOf(field(record, 'DestinationName')), event, sourceId !== '' ? `ID ${sourceId}` : '']
    .filter((part) => part.trim() !== '')
    .join(' / ')
  return {
    id,
    callsign,
    time: timeFromEpoch(start, now),
    durationSeconds,
    liveStartedAt: 0,
    qth: profile?.qth ?? '',
    grid: '',
    device: profile?.device ?? '',
    power: profile?.power ?? '',
    mode: 'DMR',
    comment,
    relayName: `BrandMeister TG${talkgroup}`,
    sourceLabel: history ? BM_HISTORY_LABEL : BM_LIVE_LABEL,
    isSpeaking: !history && event === 'Session-Start',
    bmSessionId: sessionId,
    sourceId,
    raw: record,
  }
}

/** Whether an older entry is the same transmission as (or one just continued by) the new candidate. */
function continuedBy(older: MonitorCandidate, candidate: MonitorCandidate, newTime: number): boolean {
  if (older.id === candidate.id) return true
  const session = candidate.bmSessionId ?? ''
  // Records without a session id share an empty one; that alone does not make them one session.
  if (session !== '' && older.bmSessionId === session) return true
  if (!older.sourceLabel.startsWith('BM') || older.callsign !== candidate.callsign) return false
  return Math.abs(parseRecordTime(older.time) - newTime) <= SAME_CALLSIGN_WINDOW_MS
}

/** The recent list with the candidate put first, the entries it continues dropped, cut to 20. */
export function addBmCandidate(recent: readonly MonitorCandidate[], candidate: MonitorCandidate): MonitorCandidate[] {
  const newTime = parseRecordTime(candidate.time)
  return [candidate, ...recent.filter((older) => !continuedBy(older, candidate, newTime))].slice(0, RECENT_LIMIT)
}

export type BmControlAction = 'start' | 'stop' | 'none'

const STOP_WORDS = ['stop', 'end', 'term', 'timeout']
const START_WORDS = ['start', 'begin', 'tx', 'transmit', 'talk', 'speaking', 'voice']

/** What a live record of the control station does to its transmission (history records do nothing). */
export function bmControlAction(candidate: MonitorCandidate, history: boolean): BmControlAction {
  if (history || candidate.callsign === '') return 'none'
  const state = firstText(candidate.raw, ['Event', 'event', 'Status'])
    .toLowerCase()
    .replace(/[\s_-]/g, '')
  if (STOP_WORDS.some((word) => state.includes(word))) return 'stop'
  if (START_WORDS.some((word) => state.includes(word)) || candidate.isSpeaking || candidate.sourceLabel === BM_LIVE_LABEL) return 'start'
  return 'none'
}

/** The DMR id a device lookup asks for: the digits of the candidate's source id, else of its record's. */
export function deviceIdOf(candidate: MonitorCandidate): string {
  const own = digitsOf(candidate.sourceId ?? '')
  return own !== '' ? own : digitsOf(textOf(field(candidate.raw, 'SourceID')))
}

/** The fields of a BrandMeister device record that a heard station uses, as texts. */
export interface BmDevice {
  city: string
  country: string
  hardware: string
  firmware: string
  pep: string
  website: string
  lat: string
  lng: string
}

const DEVICE_FIELDS = ['city', 'country', 'hardware', 'firmware', 'pep', 'website', 'lat', 'lng'] as const

/** A device record as the lookup returned it; null for anything that is not an object. */
export function normaliseDevice(value: unknown): BmDevice | null {
  if (!isObject(value)) return null
  const device = {} as BmDevice
  for (const name of DEVICE_FIELDS) device[name] = textOf(field(value, name)).trim()
  return device
}

function joinPresent(parts: readonly string[], separator: string): string {
  return parts.filter((part) => part !== '').join(separator)
}

/** The entry with what its device record says: place, radio and power where it has none, a longer comment. */
export function withDevice(entry: MonitorCandidate, device: BmDevice): MonitorCandidate {
  const qth = normaliseQth(joinPresent([device.city, device.country], ', '), entry.callsign)
  const radio = joinPresent([device.hardware, device.firmware], ' / ')
  const power = device.pep !== '' ? `${device.pep}W` : ''
  const position = device.lat !== '' && device.lng !== '' ? `${device.lat},${device.lng}` : ''
  return {
    ...entry,
    qth: entry.qth !== '' ? entry.qth : qth,
    device: entry.device !== '' ? entry.device : radio,
    power: entry.power !== '' ? entry.power : power,
    comment: joinPresent([entry.comment, device.website, position], ' / '),
  }
}

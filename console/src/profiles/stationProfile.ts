// One station's profile: current values, check-in count and value histories,
// and the two ways of combining profiles (normalise and merge).
import { callsignText, toHalfWidth } from '../log/callsign'

export const PROFILE_FIELDS = ['qth', 'device', 'antenna', 'power', 'mode', 'signal'] as const
export type ProfileField = (typeof PROFILE_FIELDS)[number]

/** Six value lists, newest (preferred) spelling first, at most 24 each. */
export type ProfileHistory = Record<ProfileField, string[]>

export interface StationProfile {
  callsign: string
  qth: string
  device: string
  antenna: string
  power: string
  mode: string
  signal: string
  remarks: string
  checkinCount: number
  lastCheckinAt: string
  updatedAt: string
  history: ProfileHistory
}

/** The six profile fields as an entry form or a record holds them. */
export type ProfileFieldValues = Record<ProfileField, string>

export type MergePreference = 'incoming' | 'stored'

export const HISTORY_CAP = 24

// Texts repeat a lot across 13,000 profiles (provinces, "RX 59 / TX 59"), so a key is
// computed once per distinct text. The memo is dropped when it grows past the bound.
const KEY_MEMO_LIMIT = 200_000
const keyMemo = new Map<string, string>()

/** Half-width, lower case, no white space: two texts with one value key are one value. */
export function valueKey(text: string): string {
  let key = keyMemo.get(text)
  if (key === undefined) {
    key = toHalfWidth(text).toLowerCase().replace(/\s+/gu, '')
    if (keyMemo.size >= KEY_MEMO_LIMIT) keyMemo.clear()
    keyMemo.set(text, key)
  }
  return key
}

/** Reads an untrusted member as text: strings as they are, finite numbers spelled out, anything else empty. */
export function textOf(value: unknown): string {
  if (typeof value === 'string') return value
  if (typeof value === 'number' && Number.isFinite(value)) return String(value)
  return ''
}

function member(source: unknown, name: string): unknown {
  return source !== null && typeof source === 'object' ? (source as Record<string, unknown>)[name] : undefined
}

function historyOf(source: unknown, field: ProfileField): readonly unknown[] {
  const list = member(member(source, 'history'), field)
  return Array.isArray(list) ? list : []
}

/**
 * Accumulates a distinct list: trimmed, non-empty, first spelling of each value key wins.
 * Returns false once the list is full, so callers can stop feeding it.
 */
class DistinctCollector {
  readonly items: string[] = []
  private readonly seen = new Set<string>()
  constructor(private readonly max: number) {}

  get full(): boolean {
    return this.items.length >= this.max
  }

  add(item: unknown): boolean {
    if (this.items.length >= this.max) return false
    const text = textOf(item).trim()
    if (text === '') return true
    const key = valueKey(text)
    if (this.seen.has(key)) return true
    this.seen.add(key)
    this.items.push(text)
    return this.items.length < this.max
  }

  addAll(list: Iterable<unknown>): boolean {
    for (const item of list) if (!this.add(item)) return false
    return !this.full
  }
}

/** Distinct list of at most `max` texts (no cap when `max` is omitted). */
export function distinctList(items: Iterable<unknown>, max = Number.POSITIVE_INFINITY): string[] {
  const collector = new DistinctCollector(max)
  collector.addAll(items)
  return collector.items
}

/** Reads a count: a finite number or numeric text, whole and not below 0; otherwise 0. */
function countOf(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0
}

function emptyHistory(): ProfileHistory {
  return { qth: [], device: [], antenna: [], power: [], mode: [], signal: [] }
}

export function emptyProfile(callsign = '', updatedAt = ''): StationProfile {
  return {
    callsign,
    qth: '',
    device: '',
    antenna: '',
    power: '',
    mode: '',
    signal: '',
    remarks: '',
    checkinCount: 0,
    lastCheckinAt: '',
    updatedAt,
    history: emptyHistory(),
  }
}

/** The callsign text (with "/") of an item's `callsign` member. */
export function profileCallsign(item: unknown): string {
  return callsignText(textOf(member(item, 'callsign')), true)
}

/** Turns a stored profile, a base-library profile or a check-in record into a `StationProfile`. */
export function normaliseProfile(input: unknown, now: string): StationProfile {
  const profile = emptyProfile(profileCallsign(input))
  for (const field of PROFILE_FIELDS) {
    const value = textOf(member(input, field))
    const collector = new DistinctCollector(HISTORY_CAP)
    if (collector.add(value)) collector.addAll(historyOf(input, field))
    profile.history[field] = collector.items
    profile[field] = value !== '' ? value : (collector.items[0] ?? '')
  }
  profile.remarks = textOf(member(input, 'remarks'))
  const count = member(input, 'checkinCount')
  profile.checkinCount = countOf(count !== undefined && count !== null ? count : member(input, 'count'))
  profile.lastCheckinAt = textOf(member(input, 'lastCheckinAt')) || textOf(member(input, 'time'))
  profile.updatedAt = textOf(member(input, 'updatedAt')) || now
  return profile
}

function sameList(a: readonly string[], b: readonly string[]): boolean {
  if (a.length !== b.length) return false
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false
  return true
}

/**
 * Merges an incoming item into a stored profile. `stored` must already be normalised
 * (everything the store holds is). Returns null when neither names a callsign.
 */
export function mergeProfile(
  stored: StationProfile | null | undefined,
  incoming: unknown,
  preference: MergePreference,
  newCheckin: boolean,
  now: string,
): StationProfile | null {
  const base = stored ?? emptyProfile()
  const callsign = profileCallsign(incoming) || base.callsign
  if (callsign === '') return null
  const incomingFirst = preference === 'incoming'
  const result = emptyProfile(callsign, now)
  let historyUnchanged = stored !== null && stored !== undefined
  for (const field of PROFILE_FIELDS) {
    const incomingValue = textOf(member(incoming, field))
    const incomingHistory = historyOf(incoming, field)
    const storedValue = base[field]
    const collector = new DistinctCollector(HISTORY_CAP)
    if (incomingFirst) {
      collector.add(incomingValue) && collector.addAll(incomingHistory) &&
        collector.add(storedValue) && collector.addAll(base.history[field])
    } else {
      collector.add(storedValue) && collector.addAll(base.history[field]) &&
        collector.add(incomingValue) && collector.addAll(incomingHistory)
    }
    const list = collector.items
    result.history[field] = list
    if (historyUnchanged && !sameList(list, base.history[field])) historyUnchanged = false
    const first = incomingFirst ? incomingValue : storedValue
    const second = incomingFirst ? storedValue : incomingValue
    result[field] = first !== '' ? first : second !== '' ? second : (list[0] ?? '')
  }
  // Keeping the very same history object lets the writer reuse its cached JSON text.
  if (historyUnchanged) result.history = base.history

  const incomingRemarks = textOf(member(incoming, 'remarks'))
  result.remarks = incomingFirst ? incomingRemarks || base.remarks : base.remarks || incomingRemarks
  result.checkinCount = Math.max(base.checkinCount, countOf(member(incoming, 'checkinCount'))) + (newCheckin ? 1 : 0)
  const incomingLast = textOf(member(incoming, 'lastCheckinAt')) || textOf(member(incoming, 'time'))
  result.lastCheckinAt = incomingFirst ? incomingLast || base.lastCheckinAt : base.lastCheckinAt || incomingLast
  return result
}

/** The distinct list of at most `max` built from a profile's value of a field followed by its history. */
export function fieldValues(profile: StationProfile | null | undefined, field: ProfileField, max: number): string[] {
  if (!profile) return []
  const collector = new DistinctCollector(max)
  if (collector.add(profile[field])) collector.addAll(profile.history[field])
  return collector.items
}

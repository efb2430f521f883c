// One station's profile: current values, check-in count and value histories,
// and the two ways of combining profiles (normalise and merge).
import { callsignText, toHalfWidth } from '../log/callsign'
import { PROFILE_FIELDS, type ProfileField } from '../log/types'

export { PROFILE_FIELDS, type ProfileField }

/**
 * Six value lists, newest (preferred) spelling first, at most 24 each. Read-only: profiles
 * share unchanged lists with the profiles they were merged from.
 */
export type ProfileHistory = Record<ProfileField, readonly string[]>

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

/**
 * A value of blanks only is no value: it never becomes a current value, so it is never filled
 * into a form, and the history lists drop it anyway.
 */
export function isBlank(text: string): boolean {
  return text.trim() === ''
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

/**
 * Accumulates a distinct list: trimmed, non-empty, first spelling of each value key wins.
 * `add` returns false once the list is full, so callers can stop feeding it.
 */
class DistinctCollector {
  readonly items: string[] = []
  // Profile lists are short: a plain array of keys beats a Set there. Long lists get a Set.
  private readonly keys: string[] = []
  private seen: Set<string> | null = null
  constructor(private readonly max: number) {}

  get full(): boolean {
    return this.items.length >= this.max
  }

  private has(key: string): boolean {
    if (this.seen) return this.seen.has(key)
    if (this.keys.length < 16) return this.keys.includes(key)
    this.seen = new Set(this.keys)
    return this.seen.has(key)
  }

  add(item: unknown): boolean {
    if (this.items.length >= this.max) return false
    const text = textOf(item).trim()
    if (text === '') return true
    const key = valueKey(text)
    if (this.has(key)) return true
    if (this.seen) this.seen.add(key)
    else this.keys.push(key)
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

/** The callsign text (with "/") of an item's `callsign` member. */
export function profileCallsign(item: unknown): string {
  return callsignText(textOf(member(item, 'callsign')), true)
}

/**
 * True when `list` already is the distinct list of `value` followed by `list`: trimmed,
 * non-empty, distinct texts headed by the trimmed value. Stored profiles nearly always are,
 * and then the list is kept as it is instead of being built again.
 */
function isCleanList(value: string, list: readonly unknown[]): list is readonly string[] {
  if (list.length > HISTORY_CAP) return false
  const head = value.trim()
  if (head !== '' && list[0] !== head) return false
  for (let i = 0; i < list.length; i++) {
    const item = list[i]
    if (typeof item !== 'string' || item === '' || item.trim() !== item) return false
    const key = valueKey(item)
    for (let j = 0; j < i; j++) if (valueKey(list[j] as string) === key) return false
  }
  return true
}

/** Turns a stored profile, a base-library profile or a check-in record into a `StationProfile`. */
export function normaliseProfile(input: unknown, now: string): StationProfile {
  const item = (input !== null && typeof input === 'object' ? input : {}) as Record<string, unknown>
  const source = item['history']
  const history = {} as ProfileHistory
  const values = {} as ProfileFieldValues
  for (const field of PROFILE_FIELDS) {
    const value = textOf(item[field])
    const list = listOf(source, field)
    let result: readonly string[]
    if (isCleanList(value, list)) {
      result = list
    } else {
      const collector = new DistinctCollector(HISTORY_CAP)
      if (collector.add(value)) collector.addAll(list)
      result = collector.items
    }
    history[field] = result
    values[field] = !isBlank(value) ? value : (result[0] ?? '')
  }
  const count = item['checkinCount']
  return {
    callsign: callsignText(textOf(item['callsign']), true),
    qth: values.qth,
    device: values.device,
    antenna: values.antenna,
    power: values.power,
    mode: values.mode,
    signal: values.signal,
    remarks: textOf(item['remarks']),
    checkinCount: countOf(count !== undefined && count !== null ? count : item['count']),
    lastCheckinAt: textOf(item['lastCheckinAt']) || textOf(item['time']),
    updatedAt: textOf(item['updatedAt']) || now,
    history,
  }
}

function listOf(history: unknown, field: ProfileField): readonly unknown[] {
  const list = history !== null && typeof history === 'object' ? (history as Record<string, unknown>)[field] : undefined
  return Array.isArray(list) ? list : []
}

function holdsKey(list: readonly string[], key: string): boolean {
  for (const text of list) if (valueKey(text) === key) return true
  return false
}

/** True when the item would join a distinct list that already holds `list`. */
function isNew(list: readonly string[], item: unknown): boolean {
  const text = textOf(item).trim()
  return text !== '' && !holdsKey(list, valueKey(text))
}

/**
 * The history list of a stored-preferred merge. A stored list normally begins with the stored
 * value already, so when nothing incoming is new (the base library merged again at every
 * start) the stored list itself is the answer and nothing is allocated.
 */
function storedFirstList(
  storedValue: string,
  storedList: readonly string[],
  incomingValue: string,
  incomingList: readonly unknown[],
): readonly string[] {
  const storedText = storedValue.trim()
  const headsList = storedText === '' || (storedList.length > 0 && valueKey(storedList[0] as string) === valueKey(storedText))
  if (headsList) {
    if (storedList.length >= HISTORY_CAP) return storedList
    let anyNew = isNew(storedList, incomingValue)
    for (let i = 0; !anyNew && i < incomingList.length; i++) anyNew = isNew(storedList, incomingList[i])
    if (!anyNew) return storedList
  }
  const collector = new DistinctCollector(HISTORY_CAP)
  collector.add(storedValue) && collector.addAll(storedList) && collector.add(incomingValue) && collector.addAll(incomingList)
  return collector.items
}

function incomingFirstList(
  storedValue: string,
  storedList: readonly string[],
  incomingValue: string,
  incomingList: readonly unknown[],
): string[] {
  const collector = new DistinctCollector(HISTORY_CAP)
  collector.add(incomingValue) && collector.addAll(incomingList) && collector.add(storedValue) && collector.addAll(storedList)
  return collector.items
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
  return mergeUnder(profileCallsign(incoming) || stored?.callsign || '', stored, incoming, preference, newCheckin, now)
}

const NO_HISTORY: ProfileHistory = Object.freeze({
  qth: [],
  device: [],
  antenna: [],
  power: [],
  mode: [],
  signal: [],
}) as unknown as ProfileHistory

/** Merge with the callsign already worked out (the store has it at hand). */
export function mergeUnder(
  callsign: string,
  stored: StationProfile | null | undefined,
  incoming: unknown,
  preference: MergePreference,
  newCheckin: boolean,
  now: string,
): StationProfile | null {
  if (callsign === '') return null
  const item = (incoming !== null && typeof incoming === 'object' ? incoming : {}) as Record<string, unknown>
  const incomingHistory = item['history']
  const storedHistory = stored ? stored.history : NO_HISTORY
  const incomingFirst = preference === 'incoming'
  const history = {} as ProfileHistory
  const values = {} as ProfileFieldValues
  let historyUnchanged = stored !== null && stored !== undefined
  for (const field of PROFILE_FIELDS) {
    const incomingValue = textOf(item[field])
    const incomingList = listOf(incomingHistory, field)
    const storedValue = stored ? stored[field] : ''
    const storedList = storedHistory[field]
    const list = incomingFirst
      ? incomingFirstList(storedValue, storedList, incomingValue, incomingList)
      : storedFirstList(storedValue, storedList, incomingValue, incomingList)
    if (historyUnchanged && list !== storedList && !sameList(list, storedList)) historyUnchanged = false
    history[field] = list
    const first = incomingFirst ? incomingValue : storedValue
    const second = incomingFirst ? storedValue : incomingValue
    values[field] = !isBlank(first) ? first : !isBlank(second) ? second : (list[0] ?? '')
  }

  const storedRemarks = stored ? stored.remarks : ''
  const incomingRemarks = textOf(item['remarks'])
  const storedLast = stored ? stored.lastCheckinAt : ''
  const incomingLast = textOf(item['lastCheckinAt']) || textOf(item['time'])
  return {
    callsign,
    qth: values.qth,
    device: values.device,
    antenna: values.antenna,
    power: values.power,
    mode: values.mode,
    signal: values.signal,
    remarks: incomingFirst ? incomingRemarks || storedRemarks : storedRemarks || incomingRemarks,
    checkinCount: Math.max(stored ? stored.checkinCount : 0, countOf(item['checkinCount'])) + (newCheckin ? 1 : 0),
    lastCheckinAt: incomingFirst ? incomingLast || storedLast : storedLast || incomingLast,
    updatedAt: now,
    // Keeping the very same history object lets the writer reuse its cached JSON text.
    history: historyUnchanged && stored ? stored.history : history,
  }
}

function sameList(a: readonly string[], b: readonly string[]): boolean {
  if (a.length !== b.length) return false
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false
  return true
}

/** The distinct list of at most `max` built from a profile's value of a field followed by its history. */
export function fieldValues(profile: StationProfile | null | undefined, field: ProfileField, max: number): string[] {
  if (!profile) return []
  const collector = new DistinctCollector(max)
  if (collector.add(profile[field])) collector.addAll(profile.history[field])
  return collector.items
}

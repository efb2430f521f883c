// Suggestion lists for the value fields and the callsign completion list.
// Everything heavy (distinct local values, sorted callsigns) is built once per change of the
// store or the log; a keystroke only scans prepared keys.
import { toHalfWidth } from '../log/callsign'
import type { CheckinRecord } from '../log/types'
import { buildCallsignCandidates, compareLocale, type CallsignCandidates } from './callsignCandidates'
import { beginningWith, holding } from './completionIndex'
import {
  distinctList,
  fieldValues,
  textOf,
  valueKey,
  type ProfileField,
  type StationProfile,
} from './stationProfile'

export const BUILTIN_MODES: readonly string[] = ['FM', 'SSB', 'CW', 'DMR', 'C4FM', 'D-STAR', 'FT8']
export const BUILTIN_ANTENNAS: readonly string[] = ['原装', '车载', 'GP', '八木']
/** The entry form's default antenna; while it is in place the whole antenna list opens. */
export const DEFAULT_ANTENNA = '原装'

export const PROFILE_VALUES_CAP = 16
export const PROFILE_LIST_CAP = 24
export const LOCAL_LIST_CAP = 120
export const FIELD_LIST_CAP = 24
export const MENU_CAP = 12
export const COMPLETION_CAP = 24

/** Filter: distinct by value key, keep those whose key holds the query's key, first `cap`. */
export function filterList(list: Iterable<unknown>, query: string, cap: number): string[] {
  const queryKey = valueKey(query)
  const result: string[] = []
  if (cap <= 0) return result
  for (const text of distinctList(list)) {
    if (queryKey !== '' && !valueKey(text).includes(queryKey)) continue
    result.push(text)
    if (result.length >= cap) break
  }
  return result
}

/** A distinct list prepared for filtering: texts and their value keys side by side. */
export interface KeyedList {
  texts: readonly string[]
  keys: readonly string[]
}

// Stored history lists never change (a merge makes new ones), so their keys are worked out once.
const listKeys = new WeakMap<readonly string[], readonly string[]>()
function keysOf(list: readonly string[]): readonly string[] {
  let keys = listKeys.get(list)
  if (keys === undefined) {
    keys = list.map(valueKey)
    listKeys.set(list, keys)
  }
  return keys
}

/**
 * Local values of one field, made distinct: the log's values in the order the log holds its
 * records, then every stored profile's value and history in store order. Stored profiles are normalised: their history
 * texts are trimmed and not empty. Fed in pieces, so a big store can be gone through in slices.
 */
export class LocalValuesBuilder {
  private readonly texts: string[] = []
  private readonly keys: string[] = []
  private readonly seen = new Set<string>()
  constructor(private readonly field: ProfileField) {}

  private add(value: unknown): void {
    const text = textOf(value).trim()
    if (text === '') return
    const key = valueKey(text)
    if (this.seen.has(key)) return
    this.seen.add(key)
    this.texts.push(text)
    this.keys.push(key)
  }

  addRecords(records: readonly CheckinRecord[]): void {
    for (const record of records) this.add(record[this.field])
  }

  addProfiles(profiles: readonly StationProfile[], from = 0, to = profiles.length): void {
    const { field, seen, texts, keys } = this
    for (let p = from; p < to; p++) {
      const profile = profiles[p] as StationProfile
      const list = profile.history[field]
      // The value normally heads its own history; only a differing one needs a look of its own.
      if (profile[field] !== '' && profile[field] !== list[0]) this.add(profile[field])
      const listKeyList = keysOf(list)
      for (let i = 0; i < list.length; i++) {
        const key = listKeyList[i] as string
        if (seen.has(key)) continue
        seen.add(key)
        texts.push(list[i] as string)
        keys.push(key)
      }
    }
  }

  result(): KeyedList {
    return { texts: this.texts, keys: this.keys }
  }
}

export function buildLocalValues(
  field: ProfileField,
  records: readonly CheckinRecord[],
  profiles: readonly StationProfile[],
): KeyedList {
  const builder = new LocalValuesBuilder(field)
  builder.addRecords(records)
  builder.addProfiles(profiles)
  return builder.result()
}

/** Filter over a prepared list: stops as soon as `cap` hits are found. */
export function filterKeyed(list: KeyedList, query: string, cap: number): string[] {
  const queryKey = valueKey(query)
  if (queryKey === '') return list.texts.slice(0, cap)
  const result: string[] = []
  const { texts, keys } = list
  for (let i = 0; i < keys.length && result.length < cap; i++) {
    if ((keys[i] as string).includes(queryKey)) result.push(texts[i] as string)
  }
  return result
}

/** What a field list needs to know about the entry form and the local history. */
export interface FieldListContext {
  /** The entry form's composed callsign is not empty. */
  hasCallsign: boolean
  /** The entry profile of the entry form's callsign, or null. */
  profile: StationProfile | null
  /** The prepared local values of a field. */
  localValues: (field: ProfileField) => KeyedList
}

function queryPresent(query: string): boolean {
  return toHalfWidth(query).trim() !== ''
}

/** The station's own values first; the whole local history when no station is in the form. */
export function fieldList(field: ProfileField, query: string, context: FieldListContext): string[] {
  const present = queryPresent(query)
  if (context.hasCallsign) {
    const own = filterList(fieldValues(context.profile, field, PROFILE_VALUES_CAP), query, PROFILE_LIST_CAP)
    if (!present) return own
    const local = filterKeyed(context.localValues(field), query, LOCAL_LIST_CAP)
    return distinctList([...own, ...local], FIELD_LIST_CAP)
  }
  return filterKeyed(context.localValues(field), query, FIELD_LIST_CAP)
}

export function builtinValues(field: ProfileField): readonly string[] {
  if (field === 'mode') return BUILTIN_MODES
  if (field === 'antenna') return BUILTIN_ANTENNAS
  return []
}

/** The entries of an open menu: at most 12, none empty and none equal to what the field already shows. */
export function fieldSuggestions(field: ProfileField, fieldText: string, context: FieldListContext): string[] {
  const current = fieldText.trim()
  const query = field === 'antenna' && current === DEFAULT_ANTENNA ? '' : current
  let list = fieldList(field, query, context)
  const builtins = builtinValues(field)
  if (builtins.length > 0) {
    list = distinctList([...list, ...filterList(builtins, query, FIELD_LIST_CAP)], FIELD_LIST_CAP)
  }
  const result: string[] = []
  for (const entry of list) {
    if (entry === '' || entry === current) continue
    result.push(entry)
    if (result.length >= MENU_CAP) break
  }
  return result
}

// ---- callsign completion -------------------------------------------------------------

export { buildCallsignCandidates, type CallsignCandidates }

function completionQuery(text: string): string {
  return toHalfWidth(text).toUpperCase().replace(/\s+/gu, '')
}

/** Linear look for "holding" hits, for the log's own short list or a store whose index is not built yet. */
function holdingByScan(sorted: readonly string[], query: string, cap: number, skip: ReadonlySet<string> | null): string[] {
  const hits: string[] = []
  for (const base of sorted) {
    if (hits.length >= cap) break
    if (base.indexOf(query) > 0 && !skip?.has(base)) hits.push(base)
  }
  return hits
}

/**
 * At most 24 base callsigns for the callsign field: with a query, those beginning with it,
 * then those merely containing it, each group in locale order; without one, the log's
 * callsigns and then the store's. Store candidates that the log already has are skipped.
 * The store's side is looked up (binary search, piece index), never scanned, once its index is built.
 */
export function callsignCompletions(
  text: string,
  fromLog: CallsignCandidates,
  fromStore: CallsignCandidates,
): string[] {
  const query = completionQuery(text)
  if (query === '') {
    const result = fromLog.ordered.slice(0, COMPLETION_CAP)
    for (const base of fromStore.ordered) {
      if (result.length >= COMPLETION_CAP) break
      if (!fromLog.set.has(base)) result.push(base)
    }
    return result
  }
  const starting = [...beginningWith(fromLog.sorted, query, COMPLETION_CAP, null), ...beginningWith(fromStore.sorted, query, COMPLETION_CAP, fromLog.set)]
  starting.sort(compareLocale)
  if (starting.length >= COMPLETION_CAP) return starting.slice(0, COMPLETION_CAP)
  const fromStoreHolding = fromStore.index
    ? holding(fromStore.index, query, COMPLETION_CAP, fromLog.set)
    : holdingByScan(fromStore.sorted, query, COMPLETION_CAP, fromLog.set)
  const containing = [...holdingByScan(fromLog.sorted, query, COMPLETION_CAP, null), ...fromStoreHolding]
  containing.sort(compareLocale)
  return [...starting, ...containing].slice(0, COMPLETION_CAP)
}

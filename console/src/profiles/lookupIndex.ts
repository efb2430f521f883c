// The lookup index (stored profiles overlaid with the current log) and the queries the
// entry form makes of it: entry profile, logged-now test, history count.
import { baseCallsign, callsignText } from '../log/callsign'
import type { CheckinRecord } from '../log/types'
import { mergeProfile, type StationProfile } from './stationProfile'

export interface LookupIndex {
  /** Exact callsign text → profile, in index order. */
  entries: Map<string, StationProfile>
  /** Base callsign → the entries of that station, in index order. */
  byBase: Map<string, StationProfile[]>
}

// Base callsigns of 13,000 stored callsigns are needed at every rebuild; they never change.
const BASE_MEMO_LIMIT = 100_000
const baseMemo = new Map<string, string>()

export function memoBaseCallsign(callsign: string): string {
  let base = baseMemo.get(callsign)
  if (base === undefined) {
    base = baseCallsign(callsign)
    if (baseMemo.size >= BASE_MEMO_LIMIT) baseMemo.clear()
    baseMemo.set(callsign, base)
  }
  return base
}

/**
 * Builds the index from the stored profiles (already normalised, unique callsigns) and the
 * current activity's records in log order. The log is already counted in the store, so the
 * overlay changes values and histories but never the count.
 */
export function buildLookupIndex(
  profiles: readonly StationProfile[],
  recordsInLogOrder: readonly CheckinRecord[],
  now: string,
): LookupIndex {
  const entries = new Map<string, StationProfile>()
  for (const profile of profiles) if (profile.callsign !== '') entries.set(profile.callsign, profile)
  for (const record of recordsInLogOrder) {
    const callsign = callsignText(record.callsign ?? '', true)
    if (callsign === '') continue
    const merged = mergeProfile(entries.get(callsign), record, 'incoming', false, now)
    if (merged) entries.set(callsign, merged)
  }
  const byBase = new Map<string, StationProfile[]>()
  for (const [callsign, profile] of entries) {
    const base = memoBaseCallsign(callsign)
    if (base === '') continue
    const group = byBase.get(base)
    if (group) group.push(profile)
    else byBase.set(base, [profile])
  }
  return { entries, byBase }
}

export function indexGet(index: LookupIndex, callsign: string): StationProfile | undefined {
  return index.entries.get(callsign)
}

/** What the entry form holds: its composed callsign and the callsign field's own text. */
export interface EntryCallsign {
  /** Prefix and callsign joined; empty when there is no callsign. */
  composed: string
  /** The callsign field alone. */
  callsign: string
}

interface EntryKeys {
  full: string
  plain: string
  base: string
}

function entryKeys(entry: EntryCallsign): EntryKeys {
  const full = callsignText(entry.composed, true)
  const plain = callsignText(entry.callsign, true)
  const base = baseCallsign(full !== '' ? full : plain)
  return { full, plain, base }
}

/**
 * The profile for the callsign in the entry form: the exact entry folded together with every
 * other entry of the same station, the exact one's values preferred. None when nothing is known.
 */
export function entryProfile(index: LookupIndex, entry: EntryCallsign, now: string): StationProfile | null {
  const { full, plain, base } = entryKeys(entry)
  const exact = (full !== '' ? index.entries.get(full) : undefined) ?? (plain !== '' ? index.entries.get(plain) : undefined)
  if (base === '') return exact ?? null
  const group: StationProfile[] = exact ? [exact] : []
  for (const member of index.byBase.get(base) ?? []) if (member.callsign !== exact?.callsign) group.push(member)
  const first = group[0]
  if (!first) return null
  let folded: StationProfile = first
  for (let i = 1; i < group.length; i++) {
    folded = mergeProfile(folded, group[i], 'stored', false, now) ?? folded
  }
  const callsign = full || plain || base
  return folded.callsign === callsign ? folded : { ...folded, callsign }
}

// Same station means equal, non-empty base callsigns; the memo keeps this cheap per keystroke.

/** True when the current log already holds this station. */
export function loggedNow(records: readonly CheckinRecord[], entry: EntryCallsign): boolean {
  const { base } = entryKeys(entry)
  return base !== '' && records.some((record) => memoBaseCallsign(record.callsign ?? '') === base)
}

/** The larger of the profile's count and this station's records in the current log. */
export function historyCount(
  records: readonly CheckinRecord[],
  entry: EntryCallsign,
  profile: StationProfile | null,
): number {
  const { base } = entryKeys(entry)
  if (base === '') return 0
  let logged = 0
  for (const record of records) if (memoBaseCallsign(record.callsign ?? '') === base) logged++
  return Math.max(profile?.checkinCount ?? 0, logged)
}

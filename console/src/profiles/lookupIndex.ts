// The lookup index (stored profiles overlaid with the current log) and the queries the
// entry form makes of it: entry profile, logged-now test, history count.
import { baseCallsign, callsignText } from '../log/callsign'
import type { EntryCallsign } from '../log/entry/entryForm'
import type { CheckinRecord } from '../log/types'
import { memoBaseCallsign } from './callsignCandidates'
import { getProfile, storeCallsignsOfBase, type ProfileStore } from './profileStore'
import { mergeUnder, type StationProfile } from './stationProfile'

export type { EntryCallsign }

export { memoBaseCallsign }

/**
 * Every stored profile under its callsign, with the current log's records merged over it.
 * Index order: the store's order, then callsigns known only from the log, in log order.
 */
export interface LookupIndex {
  get(callsign: string): StationProfile | undefined
  /** The entries whose base callsign is `base`, in index order. */
  group(base: string): StationProfile[]
}

/** What an index needs of the stored profiles. */
export interface StoredProfiles {
  get(callsign: string): StationProfile | undefined
  /** Stored callsigns with this base callsign, in store order. */
  callsignsOfBase(base: string): readonly string[]
}

export function storedProfilesOf(store: ProfileStore): StoredProfiles {
  return {
    get: (callsign) => getProfile(store, callsign),
    callsignsOfBase: (base) => storeCallsignsOfBase(store, base),
  }
}

/**
 * The index over the stored profiles and the current log in log order. The log is already
 * counted in the store, so the overlay changes values and histories but never the count.
 * Only the log's callsigns are merged here; the stored profiles are looked up as they are,
 * so a rebuild after each change costs no more than the log is long.
 */
export function overlayIndex(stored: StoredProfiles, recordsInLogOrder: readonly CheckinRecord[], now: string): LookupIndex {
  const overlay = new Map<string, StationProfile>()
  const logOnly = new Map<string, string[]>()
  for (const record of recordsInLogOrder) {
    const callsign = callsignText(record.callsign ?? '', true)
    if (callsign === '') continue
    const known = overlay.get(callsign) ?? stored.get(callsign)
    if (!known) {
      const base = memoBaseCallsign(callsign)
      const group = logOnly.get(base)
      if (group) group.push(callsign)
      else logOnly.set(base, [callsign])
    }
    const merged = mergeUnder(callsign, known, record, 'incoming', false, now)
    if (merged) overlay.set(callsign, merged)
  }
  const get = (callsign: string): StationProfile | undefined => overlay.get(callsign) ?? stored.get(callsign)
  return {
    get,
    group(base) {
      const members: StationProfile[] = []
      if (base === '') return members
      for (const callsign of stored.callsignsOfBase(base)) {
        const entry = get(callsign)
        if (entry) members.push(entry)
      }
      for (const callsign of logOnly.get(base) ?? []) {
        const entry = overlay.get(callsign)
        if (entry) members.push(entry)
      }
      return members
    },
  }
}

/** Builds an index from a list of stored profiles (normalised; a later duplicate replaces the earlier one). */
export function buildLookupIndex(
  profiles: readonly StationProfile[],
  recordsInLogOrder: readonly CheckinRecord[],
  now: string,
): LookupIndex {
  const byCallsign = new Map<string, StationProfile>()
  const byBase = new Map<string, string[]>()
  for (const profile of profiles) {
    if (profile.callsign === '') continue
    if (!byCallsign.has(profile.callsign)) {
      const base = memoBaseCallsign(profile.callsign)
      const group = byBase.get(base)
      if (group) group.push(profile.callsign)
      else byBase.set(base, [profile.callsign])
    }
    byCallsign.set(profile.callsign, profile)
  }
  return overlayIndex(
    { get: (callsign) => byCallsign.get(callsign), callsignsOfBase: (base) => byBase.get(base) ?? [] },
    recordsInLogOrder,
    now,
  )
}

export function indexGet(index: LookupIndex, callsign: string): StationProfile | undefined {
  return index.get(callsign)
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
  const exact = (full !== '' ? index.get(full) : undefined) ?? (plain !== '' ? index.get(plain) : undefined)
  if (base === '') return exact ?? null
  const group: StationProfile[] = exact ? [exact] : []
  for (const member of index.group(base)) if (member.callsign !== exact?.callsign) group.push(member)
  const first = group[0]
  if (!first) return null
  let folded: StationProfile = first
  for (let i = 1; i < group.length; i++) {
    const member = group[i] as StationProfile
    folded = mergeUnder(member.callsign, folded, member, 'stored', false, now) ?? folded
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

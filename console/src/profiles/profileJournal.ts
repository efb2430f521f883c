// What happens to the profile store while its stored text is still being read: every check-in
// merged (and every check-in withdrawn from a corrected callsign) is kept as an operation, shown
// at once over the profiles read so far, and applied to the whole store once it is in, in order.
// Until then the operations are what is written, under a key of their own, so a page closed or
// killed during the read loses none: the next start applies them to the store it reads, and the
// store is then written in the same transaction that drops them, so none is counted twice.
import type { CheckinRecord } from '../log/types'
import type { StoredProfiles } from './lookupIndex'
import {
  addCallsignToBase,
  addRecordToStore,
  createProfileStore,
  getProfile,
  mergeProfilesIntoStore,
  putProfiles,
  storeCallsignsOfBase,
  withdrawCheckin,
  type ProfileStore,
} from './profileStore'
import { compareLocale, memoBaseCallsign, rememberBaseCallsign, type CallsignCandidates } from './callsignCandidates'
import { profileCallsign, type StationProfile } from './stationProfile'

export const PROFILE_JOURNAL_KEY = 'corvane-profiles-pending-v1'

export type JournalOp =
  /** A record merged, incoming preferred; `justAdded` counts a check-in. */
  | { kind: 'add'; record: Partial<CheckinRecord>; justAdded: boolean; at: string }
  /** The check-in a record counted before its callsign was corrected to another station. */
  | { kind: 'withdraw'; callsign: string; at: string }
  /** Incoming profiles merged, stored preferred. */
  | { kind: 'merge'; items: unknown[]; at: string }

/** A plain copy: the operation must not follow later changes of a (reactive) record. */
export function journalRecord(record: Partial<CheckinRecord>): Partial<CheckinRecord> {
  return JSON.parse(JSON.stringify(record)) as Partial<CheckinRecord>
}

/** The callsigns an operation touches. */
function callsignsOf(op: JournalOp): string[] {
  if (op.kind === 'add') return [profileCallsign(op.record)]
  if (op.kind === 'withdraw') return [op.callsign]
  return op.items.map(profileCallsign)
}

/** Applies one operation as the store would have at its time. `supplied`: a profile source knows the callsign. */
export function applyJournalOp(store: ProfileStore, op: JournalOp, supplied: (callsign: string) => boolean): void {
  if (op.kind === 'add') addRecordToStore(store, op.record, op.justAdded, op.at)
  else if (op.kind === 'withdraw') withdrawCheckin(store, op.callsign, supplied(op.callsign), op.at)
  else mergeProfilesIntoStore(store, op.items, op.at)
}

export function serialiseJournal(ops: readonly JournalOp[]): string {
  return JSON.stringify(ops)
}

/** Reads stored operations; items that are not operations are skipped, unreadable text gives none. */
export function readJournal(text: string | null): JournalOp[] {
  if (text === null) return []
  let parsed: unknown
  try {
    parsed = JSON.parse(text)
  } catch {
    return []
  }
  if (!Array.isArray(parsed)) return []
  const ops: JournalOp[] = []
  for (const item of parsed as unknown[]) {
    if (item === null || typeof item !== 'object') continue
    const { kind, at, record, justAdded, callsign, items } = item as Record<string, unknown>
    if (typeof at !== 'string') continue
    if (kind === 'add' && record !== null && typeof record === 'object' && typeof justAdded === 'boolean') {
      ops.push({ kind, record: record as Partial<CheckinRecord>, justAdded, at })
    } else if (kind === 'withdraw' && typeof callsign === 'string' && callsign !== '') {
      ops.push({ kind, callsign, at })
    } else if (kind === 'merge' && Array.isArray(items)) {
      ops.push({ kind, items, at })
    }
  }
  return ops
}

/**
 * The profiles read so far with the operations applied over them, as the lookups see them: a
 * touched callsign is its stored profile (when read yet) with its operations replayed; the rest
 * are as read. Rebuilt for each new piece or operation, which costs as much as the operations.
 */
export function journalOverlay(read: StoredProfiles, ops: readonly JournalOp[], supplied: (callsign: string) => boolean): StoredProfiles {
  const touched = new Set<string>()
  for (const op of ops) for (const callsign of callsignsOf(op)) if (callsign !== '') touched.add(callsign)
  const mini = createProfileStore()
  const known: StationProfile[] = []
  for (const callsign of touched) {
    const profile = read.get(callsign)
    if (profile) known.push(profile)
  }
  putProfiles(mini, known)
  for (const op of ops) applyJournalOp(mini, op, supplied)
  return {
    get: (callsign) => (touched.has(callsign) ? getProfile(mini, callsign) : read.get(callsign)),
    callsignsOfBase(base) {
      const own = read.callsignsOfBase(base)
      const overlaid = storeCallsignsOfBase(mini, base)
      if (overlaid.length === 0 && !own.some((callsign) => touched.has(callsign))) return own
      const kept = own.filter((callsign) => !touched.has(callsign) || mini.positions.has(callsign))
      return [...kept, ...overlaid.filter((callsign) => !own.includes(callsign))]
    },
  }
}

/** A store to take pieces into, in order: empty, with its callsign tables kept up to date as they come. */
export function createReadingStore(): ProfileStore {
  const store = createProfileStore()
  store.byBase = new Map()
  store.candidates = { ordered: [], sorted: [], set: new Set() }
  return store
}

/**
 * Adds the base callsigns of callsigns appended after the others, many at once: they are sorted
 * among themselves and then put into the sorted list in one pass, each place found by a binary
 * search, so a piece costs a few thousand comparisons instead of a sort of the whole list.
 */
export function appendCandidates(candidates: CallsignCandidates, callsigns: readonly string[]): void {
  const fresh: string[] = []
  for (const callsign of callsigns) {
    const base = memoBaseCallsign(callsign)
    if (base === '' || candidates.set.has(base)) continue
    candidates.set.add(base)
    candidates.ordered.push(base)
    fresh.push(base)
  }
  if (fresh.length === 0) return
  fresh.sort(compareLocale)
  const old = candidates.sorted
  const merged: string[] = []
  let from = 0
  for (const base of fresh) {
    let low = from
    let high = old.length
    while (low < high) {
      const mid = (low + high) >> 1
      if (compareLocale(old[mid] as string, base) <= 0) low = mid + 1
      else high = mid
    }
    for (let i = from; i < low; i++) merged.push(old[i] as string)
    merged.push(base)
    from = low
  }
  for (let i = from; i < old.length; i++) merged.push(old[i] as string)
  candidates.sorted = merged
}

/**
 * Appends profiles read from the stored store (already normalised, each callsign once, with the
 * base callsigns worked out where they were read); the callsign tables follow.
 */
export function adoptStoredPiece(store: ProfileStore, profiles: readonly StationProfile[], bases: readonly string[]): void {
  store.revision++
  const byBase = store.byBase
  const appended: string[] = []
  profiles.forEach((profile, i) => {
    const at = store.positions.get(profile.callsign)
    if (at !== undefined) {
      store.profiles[at] = profile
      return
    }
    const base = bases[i]
    if (base !== undefined) rememberBaseCallsign(profile.callsign, base)
    store.positions.set(profile.callsign, store.profiles.length)
    store.profiles.push(profile)
    if (byBase) addCallsignToBase(byBase, profile.callsign)
    appended.push(profile.callsign)
  })
  if (store.candidates) appendCandidates(store.candidates, appended)
}

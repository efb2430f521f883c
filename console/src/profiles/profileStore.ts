// The profile store: every `StationProfile` in store order, keyed by callsign.
// Plain data on purpose: 13,000+ profiles must never pass through reactive proxies.
import { PROFILES_KEY } from '../log/activity'
import { arrayDocumentText } from '../platform/arrayDocument'
import type { CheckinRecord } from '../log/types'
import {
  appendCallsignCandidate,
  buildCallsignCandidates,
  memoBaseCallsign,
  type CallsignCandidates,
} from './callsignCandidates'
import {
  PROFILE_FIELDS,
  fieldValues,
  mergeUnder,
  normaliseProfile,
  profileCallsign,
  type ProfileHistory,
  type StationProfile,
} from './stationProfile'

export { PROFILES_KEY }

/**
 * Profiles in store order and the position of each callsign. Every profile in it is
 * normalised, has a callsign and is never mutated: a merge puts a new object in its place.
 * The callsign-derived tables are built on first use and then kept up to date as callsigns
 * are appended; a callsign that leaves the store (a corrected typing error) drops them.
 */
export interface ProfileStore {
  profiles: StationProfile[]
  positions: Map<string, number>
  /** Base callsign → stored callsigns of that station, in store order. */
  byBase: Map<string, string[]> | null
  /** Base callsigns of the store for the callsign completion. */
  candidates: CallsignCandidates | null
  /** Rises with every change, so work prepared against the store can tell it is still current. */
  revision: number
}

export function createProfileStore(): ProfileStore {
  return { profiles: [], positions: new Map(), byBase: null, candidates: null, revision: 0 }
}

/** Adds a callsign to a table of callsigns by base callsign (see `ProfileStore.byBase`). */
export function addCallsignToBase(byBase: Map<string, string[]>, callsign: string): void {
  const base = memoBaseCallsign(callsign)
  if (base === '') return
  const group = byBase.get(base)
  if (group) group.push(callsign)
  else byBase.set(base, [callsign])
}

/** Puts a profile under its callsign: an existing callsign keeps its place, a new one goes last. Returns true for a new callsign. */
function put(store: ProfileStore, profile: StationProfile): boolean {
  store.revision++
  const at = store.positions.get(profile.callsign)
  if (at !== undefined) {
    store.profiles[at] = profile
    return false
  }
  store.positions.set(profile.callsign, store.profiles.length)
  store.profiles.push(profile)
  if (store.byBase) addCallsignToBase(store.byBase, profile.callsign)
  if (store.candidates) appendCallsignCandidate(store.candidates, profile.callsign)
  return true
}

/**
 * Puts merged profiles under their callsigns at once (see `put`). Past a few new callsigns the
 * callsign tables are built again on their next use instead of being kept up to date: sorting
 * thousands of new callsigns into the completion list one by one is what would take long.
 */
export function putProfiles(store: ProfileStore, profiles: readonly StationProfile[]): void {
  let added = 0
  for (const profile of profiles) if (!store.positions.has(profile.callsign)) added++
  if (added > TABLE_APPENDS) {
    store.byBase = null
    store.candidates = null
  }
  for (const profile of profiles) put(store, profile)
}

const TABLE_APPENDS = 64

/** The contents a store takes over in one step: profiles in store order and the tables that go with them. */
export interface StoreContents {
  profiles: StationProfile[]
  positions: Map<string, number>
  /** Built for these profiles, or null to build on first use. */
  byBase: Map<string, string[]> | null
  /** The callsigns that are new against the store the contents were made from, in store order. */
  added: readonly string[]
}

/**
 * Takes over contents made from the store as it is now (the library merge assembles them in
 * slices): the old store's profiles each keep their place and new ones follow.
 */
export function adoptContents(store: ProfileStore, contents: StoreContents): void {
  store.revision++
  store.profiles = contents.profiles
  store.positions = contents.positions
  store.byBase = contents.byBase
  if (store.candidates && contents.added.length > TABLE_APPENDS) store.candidates = null
  else if (store.candidates) for (const callsign of contents.added) appendCallsignCandidate(store.candidates, callsign)
}

/** The stored callsigns whose base callsign is `base`, in store order. */
export function storeCallsignsOfBase(store: ProfileStore, base: string): readonly string[] {
  if (!store.byBase) {
    const byBase = new Map<string, string[]>()
    for (const profile of store.profiles) addCallsignToBase(byBase, profile.callsign)
    store.byBase = byBase
  }
  return store.byBase.get(base) ?? []
}

export function storeCallsignCandidates(store: ProfileStore): CallsignCandidates {
  if (!store.candidates) store.candidates = buildCallsignCandidates(store.profiles.map((p) => p.callsign))
  return store.candidates
}

/** True when two profiles differ at most in their update time. */
export function sameContent(a: StationProfile, b: StationProfile): boolean {
  return (
    a.history === b.history &&
    a.callsign === b.callsign &&
    a.qth === b.qth &&
    a.device === b.device &&
    a.antenna === b.antenna &&
    a.power === b.power &&
    a.mode === b.mode &&
    a.signal === b.signal &&
    a.remarks === b.remarks &&
    a.checkinCount === b.checkinCount &&
    a.lastCheckinAt === b.lastCheckinAt
  )
}

/** Builds a store from untrusted items: normalised, items without a callsign dropped, a later duplicate replacing the earlier one in its place. */
export function storeFromItems(items: readonly unknown[], now: string): ProfileStore {
  const store = createProfileStore()
  for (const item of items) {
    const profile = normaliseProfile(item, now)
    if (profile.callsign !== '') put(store, profile)
  }
  return store
}

export interface ReadStore {
  store: ProfileStore
  /** A text was stored but was not a JSON array. */
  unreadable: boolean
}

/** Reads the stored JSON array; anything unreadable gives an empty store. */
export function readProfileStore(text: string | null, now: string): ReadStore {
  if (text === null) return { store: createProfileStore(), unreadable: false }
  let parsed: unknown
  try {
    parsed = JSON.parse(text)
  } catch {
    return { store: createProfileStore(), unreadable: true }
  }
  if (!Array.isArray(parsed)) return { store: createProfileStore(), unreadable: true }
  return { store: storeFromItems(parsed, now), unreadable: false }
}

export function restoreProfileStore(text: string | null, now: string): ProfileStore {
  return readProfileStore(text, now).store
}

export function getProfile(store: ProfileStore, callsign: string): StationProfile | undefined {
  const at = store.positions.get(callsign)
  return at === undefined ? undefined : store.profiles[at]
}

/**
 * Merges a record that was just added (`justAdded`) or whose edit was saved.
 * The record wins; only a new check-in raises the count. Returns the new profile, or null
 * when the record has no callsign.
 */
export function addRecordToStore(
  store: ProfileStore,
  record: Partial<CheckinRecord>,
  justAdded: boolean,
  now: string,
): StationProfile | null {
  const callsign = profileCallsign(record)
  if (callsign === '') return null
  const merged = mergeUnder(callsign, getProfile(store, callsign), record, 'incoming', justAdded, now)
  if (merged) put(store, merged)
  return merged
}

/** Takes a callsign out of the store; every later profile moves up one place. */
function removeFromStore(store: ProfileStore, callsign: string): void {
  const at = store.positions.get(callsign)
  if (at === undefined) return
  store.revision++
  store.profiles.splice(at, 1)
  store.positions.delete(callsign)
  for (let i = at; i < store.profiles.length; i++) store.positions.set((store.profiles[i] as StationProfile).callsign, i)
  // rare (a corrected callsign): the tables are built again on their next use
  store.byBase = null
  store.candidates = null
}

/**
 * Takes back the check-in that a record counted for `callsign` before its callsign was corrected
 * to another station. A profile left without any check-in goes from the store when no profile
 * source supplied it (`supplied` false): then it only ever held the typing error.
 * Returns what became of it: lowered (or unknown) stays, removed is gone.
 */
export function withdrawCheckin(store: ProfileStore, callsign: string, supplied: boolean, now: string): 'none' | 'lowered' | 'removed' {
  const profile = getProfile(store, callsign)
  if (!profile) return 'none'
  const checkinCount = Math.max(0, profile.checkinCount - 1)
  if (checkinCount === 0 && !supplied) {
    removeFromStore(store, callsign)
    return 'removed'
  }
  put(store, { ...profile, checkinCount, updatedAt: now })
  return 'lowered'
}

export interface MergeSummary {
  /** Items with a callsign, each merged into the store. */
  merged: number
  /** Callsigns new to the store. */
  added: number
  /** Profiles whose values, count or histories changed (new ones included); the rest only got a new update time. */
  changed: number
}

/** Merges incoming profiles (the base library) with the stored values preferred. */
export function mergeProfilesIntoStore(store: ProfileStore, items: readonly unknown[], now: string): MergeSummary {
  const summary: MergeSummary = { merged: 0, added: 0, changed: 0 }
  for (const item of items) {
    const callsign = profileCallsign(item)
    if (callsign === '') continue
    const old = getProfile(store, callsign)
    const profile = mergeUnder(callsign, old, item, 'stored', false, now)
    if (!profile) continue
    summary.merged++
    if (put(store, profile)) summary.added++
    if (!old || !sameContent(old, profile)) summary.changed++
  }
  return summary
}

// ---- writing -------------------------------------------------------------------------

function sameHead(a: StationProfile, b: StationProfile): boolean {
  return (
    a.callsign === b.callsign &&
    a.qth === b.qth &&
    a.device === b.device &&
    a.antenna === b.antenna &&
    a.power === b.power &&
    a.mode === b.mode &&
    a.signal === b.signal &&
    a.remarks === b.remarks &&
    a.checkinCount === b.checkinCount &&
    a.lastCheckinAt === b.lastCheckinAt
  )
}

export interface StoreWriter {
  /** The JSON text of each profile, in store order: the persisted array's elements. */
  elements(store: ProfileStore): string[]
  /**
   * Works out a profile's text ahead of the write that will need it; `text`, when given, is
   * already its JSON.stringify text (made in the library worker).
   */
  prepare(profile: StationProfile, text?: string): void
  /** The whole store as the JSON array that is persisted. */
  serialise(store: ProfileStore): string
}

interface WrittenProfile {
  profile: StationProfile
  text: string
  /** Where `"updatedAt":` begins and where `,"history":` begins in `text`. */
  updatedAt: number
  history: number
}

const UPDATED_AT = ',"updatedAt":'
const HISTORY = ',"history":'

/**
 * A writer that remembers what it wrote for each callsign. A 6 MB stringify is a visible
 * stall, and every merge gives a profile a new update time: so an unchanged profile reuses its
 * text, and one whose only change is the update time gets the new time spliced into its old
 * text. Profile objects keep their members in the written order, so a fresh text is plain
 * JSON.stringify. Inside a JSON text a quote within a string is always escaped, so the member
 * boundaries found below cannot be faked by a value.
 */
export function createStoreWriter(): StoreWriter {
  const written = new Map<string, WrittenProfile>()
  const located = (profile: StationProfile, text: string): WrittenProfile => {
    const updatedAt = text.indexOf(UPDATED_AT) + 1
    return { profile, text, updatedAt, history: text.indexOf(HISTORY, updatedAt) }
  }
  const fresh = (profile: StationProfile): WrittenProfile => located(profile, JSON.stringify(profile))
  const profileJson = (profile: StationProfile): string => {
    const last = written.get(profile.callsign)
    if (last?.profile === profile) return last.text
    let next: WrittenProfile
    if (last && last.profile.history === profile.history && sameHead(last.profile, profile)) {
      const head = last.text.slice(0, last.updatedAt)
      const time = `"updatedAt":${JSON.stringify(profile.updatedAt)}`
      const text = head + time + last.text.slice(last.history)
      next = { profile, text, updatedAt: last.updatedAt, history: last.updatedAt + time.length }
    } else {
      next = fresh(profile)
    }
    written.set(profile.callsign, next)
    return next.text
  }
  return {
    elements: (store) => store.profiles.map(profileJson),
    prepare(profile, text) {
      if (text === undefined) profileJson(profile)
      else written.set(profile.callsign, located(profile, text))
    },
    serialise: (store) => arrayDocumentText(store.profiles.map(profileJson)),
  }
}

/** The whole store as the JSON array that is persisted (without any remembered texts). */
export function serialiseProfileStore(store: ProfileStore): string {
  return createStoreWriter().serialise(store)
}

// ---- statistics ----------------------------------------------------------------------

export interface ProfileStats {
  entries: number
  callsigns: number
  qths: number
  devices: number
  capturedAt: string
}

const STATS_LIST_CAP = 100

export function profileStats(store: ProfileStore, now: string): ProfileStats {
  let entries = 0
  const callsigns = new Set<string>()
  const qths = new Set<string>()
  const devices = new Set<string>()
  for (const profile of store.profiles) {
    callsigns.add(profile.callsign)
    for (const field of PROFILE_FIELDS) {
      const list = fieldValues(profile, field, STATS_LIST_CAP)
      entries += list.length
      if (field === 'qth') for (const text of list) qths.add(text)
      else if (field === 'device') for (const text of list) devices.add(text)
    }
  }
  return { entries, callsigns: callsigns.size, qths: qths.size, devices: devices.size, capturedAt: now }
}

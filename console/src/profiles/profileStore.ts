// The profile store: every `StationProfile` in store order, keyed by callsign.
// Plain data on purpose: 13,000+ profiles must never pass through reactive proxies.
import { PROFILES_KEY } from '../log/activity'
import type { CheckinRecord } from '../log/types'
import {
  PROFILE_FIELDS,
  fieldValues,
  mergeProfile,
  normaliseProfile,
  profileCallsign,
  type ProfileHistory,
  type StationProfile,
} from './stationProfile'

export { PROFILES_KEY }

/**
 * Profiles in store order and the position of each callsign. Every profile in it is
 * normalised, has a callsign and is never mutated: a merge puts a new object in its place.
 */
export interface ProfileStore {
  profiles: StationProfile[]
  positions: Map<string, number>
}

export function createProfileStore(): ProfileStore {
  return { profiles: [], positions: new Map() }
}

/** Puts a profile under its callsign: an existing callsign keeps its place, a new one goes last. */
function put(store: ProfileStore, profile: StationProfile): void {
  const at = store.positions.get(profile.callsign)
  if (at === undefined) {
    store.positions.set(profile.callsign, store.profiles.length)
    store.profiles.push(profile)
  } else {
    store.profiles[at] = profile
  }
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

/** Reads the stored JSON array; anything unreadable gives an empty store, silently. */
export function restoreProfileStore(text: string | null, now: string): ProfileStore {
  if (text === null) return createProfileStore()
  let parsed: unknown
  try {
    parsed = JSON.parse(text)
  } catch {
    return createProfileStore()
  }
  return Array.isArray(parsed) ? storeFromItems(parsed, now) : createProfileStore()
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
  const merged = mergeProfile(getProfile(store, callsign), record, 'incoming', justAdded, now)
  if (merged) put(store, merged)
  return merged
}

/** Merges incoming profiles (the base library) with the stored values preferred. Returns how many items were merged. */
export function mergeProfilesIntoStore(store: ProfileStore, items: readonly unknown[], now: string): number {
  let merged = 0
  for (const item of items) {
    const callsign = profileCallsign(item)
    if (callsign === '') continue
    const profile = mergeProfile(getProfile(store, callsign), item, 'stored', false, now)
    if (profile) {
      put(store, profile)
      merged++
    }
  }
  return merged
}

// ---- writing -------------------------------------------------------------------------

// A 6 MB stringify is a visible stall, and every merge gives each profile a new updatedAt.
// So the bulky part, the history, is cached per history object (merges that leave it as it
// was keep the same object), and each profile's text per profile object.
const historyText = new WeakMap<ProfileHistory, string>()
const profileText = new WeakMap<StationProfile, string>()

function historyJson(history: ProfileHistory): string {
  let text = historyText.get(history)
  if (text === undefined) {
    text = JSON.stringify({
      qth: history.qth,
      device: history.device,
      antenna: history.antenna,
      power: history.power,
      mode: history.mode,
      signal: history.signal,
    })
    historyText.set(history, text)
  }
  return text
}

/** One profile's JSON text, members in their fixed order. */
export function profileJson(profile: StationProfile): string {
  let text = profileText.get(profile)
  if (text === undefined) {
    const q = JSON.stringify
    text =
      `{"callsign":${q(profile.callsign)},"qth":${q(profile.qth)},"device":${q(profile.device)},` +
      `"antenna":${q(profile.antenna)},"power":${q(profile.power)},"mode":${q(profile.mode)},` +
      `"signal":${q(profile.signal)},"remarks":${q(profile.remarks)},"checkinCount":${profile.checkinCount},` +
      `"lastCheckinAt":${q(profile.lastCheckinAt)},"updatedAt":${q(profile.updatedAt)},` +
      `"history":${historyJson(profile.history)}}`
    profileText.set(profile, text)
  }
  return text
}

/** The whole store as the JSON array that is persisted. */
export function serialiseProfileStore(store: ProfileStore): string {
  return `[${store.profiles.map(profileJson).join(',')}]`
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

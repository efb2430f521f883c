// The page's side of an import: the stored profiles it is based on, and taking its result.
import { getProfile, putProfiles, type ProfileStore } from '../profileStore'
import type { StationProfile } from '../stationProfile'
import type { ImportedEntry } from './importJob'
import { mergeStation } from './importMerge'

/** The stored profiles of these callsigns: what the import's merge starts from. */
export function importBasis(store: ProfileStore, callsigns: readonly string[]): Map<string, StationProfile> {
  const basis = new Map<string, StationProfile>()
  for (const callsign of callsigns) {
    const profile = getProfile(store, callsign)
    if (profile) basis.set(callsign, profile)
  }
  return basis
}

/**
 * Puts an import's stations into the store at once. A station that changed while the import ran
 * (the operator logged it meanwhile) is merged again from its new stored profile.
 */
export function commitImport(
  store: ProfileStore,
  entries: readonly ImportedEntry[],
  basis: ReadonlyMap<string, StationProfile>,
  now: string,
): number {
  const profiles: StationProfile[] = []
  for (const { imported, merged } of entries) {
    const current = getProfile(store, merged.callsign)
    profiles.push(current === basis.get(merged.callsign) ? merged : mergeStation(current, imported, now))
  }
  putProfiles(store, profiles)
  return profiles.length
}

// What the import needs of the profile model, in one place (the worker bundles only this much).
import { sameContent, type ProfileStore } from '../profileStore'
import { mergeUnder, type StationProfile } from '../stationProfile'
import { PROFILE_FIELDS } from '../stationProfile'

export { mergeUnder, type StationProfile, type ProfileStore }

function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((text, i) => text === b[i])
}

/** Equal apart from the update time, histories compared by content (they came through a worker). */
export function sameListsAndValues(a: StationProfile, b: StationProfile): boolean {
  if (sameContent(a, b)) return true
  if (!sameContent({ ...a, history: b.history }, b)) return false
  return PROFILE_FIELDS.every((field) => sameList(a.history[field], b.history[field]))
}

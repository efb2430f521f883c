// Copying a profile's values into a form.
import { isBlank, PROFILE_FIELDS, type ProfileField, type ProfileFieldValues, type StationProfile } from './stationProfile'

/**
 * Fills the form's profile fields from the profile: every field when `overwrite` is set,
 * otherwise only empty ones; an empty (or blank) profile value never clears a field.
 * Changes the form in place and returns the fields it changed.
 */
export function fill(form: ProfileFieldValues, profile: StationProfile | null | undefined, overwrite: boolean): ProfileField[] {
  const changed: ProfileField[] = []
  if (!profile) return changed
  for (const field of PROFILE_FIELDS) {
    if (!overwrite && form[field] !== '') continue
    const value = profile[field]
    if (isBlank(value) || form[field] === value) continue
    form[field] = value
    changed.push(field)
  }
  return changed
}

// The shared-profile settings record: the callsign-database switch, the registration data and
// the times of the last pull and push.
import { PROFILE_SYNC_KEY } from '../log/activity'
import { callsignText } from '../log/callsign'

export { PROFILE_SYNC_KEY }

export interface ProfileSyncSettings {
  enabled: boolean
  registrationCallsign: string
  cracCertificate: string
  registrationQth: string
  registrationRepeater: string
  verificationCode: string
  profileKey: string
  lastPulledAt: string
  lastPushedAt: string
}

export function defaultSyncSettings(): ProfileSyncSettings {
  return {
    enabled: false,
    registrationCallsign: '',
    cracCertificate: '',
    registrationQth: '',
    registrationRepeater: '',
    verificationCode: '',
    profileKey: '',
    lastPulledAt: '',
    lastPushedAt: '',
  }
}

function text(source: Record<string, unknown>, name: string): string {
  const value = source[name]
  return typeof value === 'string' ? value : ''
}

/** True when a stored text is there but is not a JSON object. */
export function syncSettingsUnreadable(stored: string | null): boolean {
  if (stored === null) return false
  try {
    const parsed: unknown = JSON.parse(stored)
    return parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)
  } catch {
    return true
  }
}

/** Reads the stored record; anything unreadable gives the defaults. The switch counts as on only with a callsign and a key. */
export function restoreSyncSettings(stored: string | null): ProfileSyncSettings {
  const settings = defaultSyncSettings()
  if (stored === null || syncSettingsUnreadable(stored)) return settings
  const parsed: unknown = JSON.parse(stored)
  const source = parsed as Record<string, unknown>
  settings.registrationCallsign = callsignText(text(source, 'registrationCallsign'), true)
  settings.cracCertificate = text(source, 'cracCertificate').trim()
  settings.registrationQth = text(source, 'registrationQth').trim()
  settings.registrationRepeater = text(source, 'registrationRepeater').trim()
  settings.verificationCode = text(source, 'verificationCode').trim()
  settings.profileKey = text(source, 'profileKey').trim()
  settings.lastPulledAt = text(source, 'lastPulledAt')
  settings.lastPushedAt = text(source, 'lastPushedAt')
  settings.enabled = source['enabled'] === true && settings.registrationCallsign !== '' && settings.profileKey !== ''
  return settings
}

/**
 * The stored JSON text, never with the key of `settings`. `legacyKey`, a key read from a record an
 * earlier version wrote, is written back as it was read until it has been moved to the key store,
 * so that no write at start can lose it.
 */
export function serialiseSyncSettings(settings: ProfileSyncSettings, legacyKey = ''): string {
  const { profileKey: _held, ...rest } = settings
  // The dialog's fields hold what the operator is typing, blanks and all; the record keeps them
  // as they are read back.
  const record = {
    ...rest,
    registrationCallsign: callsignText(rest.registrationCallsign, true),
    cracCertificate: rest.cracCertificate.trim(),
    registrationQth: rest.registrationQth.trim(),
    registrationRepeater: rest.registrationRepeater.trim(),
    verificationCode: rest.verificationCode.trim(),
  }
  return JSON.stringify(legacyKey !== '' ? { ...record, profileKey: legacyKey } : record)
}

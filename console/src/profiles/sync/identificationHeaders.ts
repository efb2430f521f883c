// Headers that tell the remote service who is saving: the verification key alone when there is
// one, else the registration data it can match against a pending registration.
import { callsignText } from '../../log/callsign'
import type { ProfileSyncSettings } from '../profileSyncSettings'
import { PROFILE_KEY_HEADER } from '../../remote/keyRules'

export function identificationHeaders(settings: ProfileSyncSettings, key: string): Record<string, string> {
  const trimmedKey = key.trim()
  if (trimmedKey !== '') return { [PROFILE_KEY_HEADER]: trimmedKey }
  return {
    'x-ham-callsign': callsignText(settings.registrationCallsign, true),
    'x-ham-crac-certificate': settings.cracCertificate.trim(),
    // Header values must stay ASCII; QTH and repeater are usually Chinese.
    'x-ham-registration-qth': encodeURIComponent(settings.registrationQth.trim()),
    'x-ham-registration-repeater': encodeURIComponent(settings.registrationRepeater.trim()),
    'x-ham-profile-code': settings.verificationCode.trim(),
  }
}

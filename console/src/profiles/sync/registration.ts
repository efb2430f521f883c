// The registration request to the shared profile service: what is checked before anything is
// sent, and how each reply reads.
import { callsignText } from '../../log/callsign'
import type { Bilingual } from '../../log/types'
import { REMOTE_PATHS, RemoteFailure, type RemoteService } from '../../remote/remoteService'
import { syncTexts } from './syncTexts'

/** The operator may wait a while for a busy service, but not forever. */
export const REGISTER_TIMEOUT_MS = 20_000

export interface RegistrationForm {
  registrationCallsign: string
  cracCertificate: string
  registrationQth: string
  registrationRepeater: string
}

export interface RegistrationBody {
  callsign: string
  cracCertificate: string
  qth: string
  repeater: string
}

/** The request body, or null when the form is not complete enough to send. */
export function registrationBody(form: RegistrationForm, controlCallsign: string): RegistrationBody | null {
  const own = callsignText(form.registrationCallsign, true)
  const body: RegistrationBody = {
    callsign: own !== '' ? own : callsignText(controlCallsign, true),
    cracCertificate: form.cracCertificate.trim(),
    qth: form.registrationQth.trim(),
    repeater: form.registrationRepeater.trim(),
  }
  // Counted in characters as the operator sees them, not in UTF-16 units.
  const length = (text: string): number => Array.from(text).length
  if (body.callsign === '' || length(body.cracCertificate) < 4 || length(body.qth) < 2 || length(body.repeater) < 2) return null
  return body
}

export type RegistrationOutcome = { ok: true; status: Bilingual } | { ok: false; notice: Bilingual }

function errorText(error: unknown): string {
  return error instanceof Error && error.message !== '' ? error.message : String(error)
}

/** Posts the registration; never throws. A success names the status to show, a failure the notice. */
export async function submitRegistration(remote: RemoteService, body: RegistrationBody): Promise<RegistrationOutcome> {
  try {
    const members = await remote.postEnvelope({
      path: REMOTE_PATHS.profileRegister,
      body,
      timeoutMs: REGISTER_TIMEOUT_MS,
      httpFailure: () => syncTexts.submitFailed,
      refused: syncTexts.submitFailed,
    })
    return { ok: true, status: members.status === 'approved' ? syncTexts.approved : syncTexts.submitted }
  } catch (error) {
    if (error instanceof RemoteFailure) return { ok: false, notice: error.texts }
    const text = errorText(error)
    return { ok: false, notice: { zh: text, en: text } }
  }
}

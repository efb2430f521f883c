// The verification key file: what the author's service hands out and what Export Key writes.
import { callsignText } from '../../log/callsign'
import type { Bilingual } from '../../log/types'
import { keyHeaderProblem } from '../../remote/keyRules'
import { syncTexts } from './syncTexts'

/** What an imported key file gives the settings; the optional members are empty when absent. */
export interface KeyFileContent {
  callsign: string
  key: string
  cracCertificate: string
  qth: string
  repeater: string
}

export type KeyFileRead = { ok: true; content: KeyFileContent } | { ok: false; message: Bilingual }

/** The shortest key that sync accepts; a shorter one is imported but cannot sync. */
export const MIN_SYNC_KEY_LENGTH = 32

export const KEY_FILE_TYPE = 'application/json;charset=utf-8'

function firstText(source: Record<string, unknown>, names: readonly string[], clean: (text: string) => string): string {
  for (const name of names) {
    const value = source[name]
    if (typeof value !== 'string') continue
    const cleaned = clean(value)
    if (cleaned !== '') return cleaned
  }
  return ''
}

function errorText(error: unknown): string {
  return error instanceof Error && error.message !== '' ? error.message : String(error)
}

/** Reads a key file's text; a text that is not JSON fails with the reader's own message. */
export function readKeyFile(text: string): KeyFileRead {
  let parsed: unknown
  try {
    // Editors on Windows like to put a byte-order mark in front.
    parsed = JSON.parse(text.replace(/^\uFEFF/, ''))
  } catch (error) {
    const message = errorText(error)
    return { ok: false, message: { zh: message, en: message } }
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return { ok: false, message: syncTexts.keyFileIncomplete }
  const source = parsed as Record<string, unknown>
  const trim = (value: string): string => value.trim()
  const callsign = firstText(source, ['callsign', 'registrationCallsign'], (value) => callsignText(value, true))
  const key = firstText(source, ['key', 'profileKey'], trim)
  if (callsign === '' || key === '') return { ok: false, message: syncTexts.keyFileIncomplete }
  // Refused now, with its reason, rather than at every save later.
  const problem = keyHeaderProblem(key)
  if (problem !== null) return { ok: false, message: problem }
  return {
    ok: true,
    content: {
      callsign,
      key,
      cracCertificate: firstText(source, ['cracCertificate', 'certificate'], trim),
      qth: firstText(source, ['qth', 'registrationQth'], trim),
      repeater: firstText(source, ['repeater', 'registrationRepeater'], trim),
    },
  }
}

/** The file's text: members in their fixed order, indented by two blanks. */
export function keyFileText(callsign: string, key: string, issuedAt: Date): string {
  return JSON.stringify(
    {
      app: 'Corvane',
      type: 'shared-profile-access-key',
      version: 1,
      callsign: callsignText(callsign, true),
      key: key.trim(),
      issuedAt: issuedAt.toISOString(),
    },
    null,
    2,
  )
}

export function keyFileName(callsign: string): string {
  // A "/" is the host's to replace, as in every name it is handed.
  const name = callsignText(callsign, true)
  return `HAM-callsign-db-key-${name === '' ? 'CALLSIGN' : name}.json`
}

/** Sync needs a registration callsign and a key of at least 32 characters. */
export function usableCredentials(registrationCallsign: string, key: string): boolean {
  return callsignText(registrationCallsign, true) !== '' && key.trim().length >= MIN_SYNC_KEY_LENGTH
}

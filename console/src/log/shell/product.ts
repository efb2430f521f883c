// Fixed facts about the program that the shell shows.
import { version } from '../../../../package.json'
import { DEFAULT_ACTIVITY_WIRE_ID } from '../activity'
import type { Language } from '../types'

export const PRODUCT_NAME = 'Corvane'
/** The program's version, one place for the console: the package's; the host's build takes the same. */
export const PROGRAM_VERSION: string = version
export const DISPLAY_VERSION = displayVersion(PROGRAM_VERSION)

/** How the program names its version to people: 1.4.3 is V1.04.03. */
export function displayVersion(programVersion: string): string {
  const parts = programVersion.split('.')
  if (parts.length !== 3 || parts.some((p) => !/^\d+$/.test(p))) return programVersion
  const [major, minor, patch] = parts as [string, string, string]
  return `V${major}.${minor.padStart(2, '0')}.${patch.padStart(2, '0')}`
}
export const PROJECT_URL = 'https://github.com/corvane-radio/corvane'
/** Shown as the hint of the control callsign field; a made-up but well-formed Chinese callsign. */
export const SAMPLE_CALLSIGN = 'BG7ABC'

/** The user manual of a language, next to the console's page. */
export function manualPath(language: Language): string {
  return language === 'en' ? './corvane-v1.04-user-manual-en.html' : './corvane-v1.04-user-manual.html'
}

/**
 * The manual, opened from an activity: its way back returns to that activity (the default one by
 * its wire name, which the console reads as the default activity).
 */
export function manualAddress(language: Language, activityId: string | null): string {
  return `${manualPath(language)}?activity=${encodeURIComponent(activityId ?? DEFAULT_ACTIVITY_WIRE_ID)}`
}

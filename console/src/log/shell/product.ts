// Fixed facts about the program that the shell shows.
import type { Language } from '../types'

export const PRODUCT_NAME = 'Corvane'
export const DISPLAY_VERSION = 'V1.04.03'
export const PROJECT_URL = 'https://github.com/corvane-radio/corvane'
/** Shown as the hint of the control callsign field; a made-up but well-formed Chinese callsign. */
export const SAMPLE_CALLSIGN = 'BG7ABC'

/** The user manual of a language, next to the console's page. */
export function manualPath(language: Language): string {
  return language === 'en' ? './corvane-v1.04-user-manual-en.html' : './corvane-v1.04-user-manual.html'
}

// What taking a candidate does to the entry form, as a plan: the callsign to split into the form,
// the field values, the notes and the notice. The caller applies it to the live form.
import { duplicateNotice, defaultEntryFields, FIRST_CHECKIN_NOTE, type EntryFields } from '../log/entry/entryForm'
import type { Bilingual, Language } from '../log/types'
import { LOCATION_FROM_APRS } from '../profiles/positionLookup'
import { PROFILE_FIELDS, type ProfileFieldValues } from '../profiles/stationProfile'
import { sourceLabelDisplay } from './catalog'
import { isYsfMode } from './candidateQueue'
import type { MonitorCandidate } from './types'
import { ysfBaseCallsign } from './ysfBaseCallsign'

/** The callsign a candidate is entered under: for a YSF station, without the radio model glued on. */
export function entryCallsignOf(candidate: MonitorCandidate): string {
  return isYsfMode(candidate.mode) ? ysfBaseCallsign(candidate.callsign) : candidate.callsign
}

export type TakeDecision = { kind: 'refuse'; notice: Bilingual } | { kind: 'fill'; callsign: string }

/** A station the log already holds is not entered again. */
export function decideTake(candidate: MonitorCandidate, sameStationCount: (callsign: string) => number): TakeDecision {
  const callsign = entryCallsignOf(candidate)
  if (sameStationCount(callsign) > 0) return { kind: 'refuse', notice: duplicateNotice(candidate.callsign) }
  return { kind: 'fill', callsign }
}

export type FilledFields = Omit<EntryFields, 'prefix' | 'callsign'>

export interface CandidateFillInput {
  candidate: MonitorCandidate
  /** The entry profile of the entered callsign, or null when the store knows no such station. */
  profile: Readonly<ProfileFieldValues> | null
  /** The history count of the entered callsign. */
  historyCount: number
  language: Language
}

export interface CandidateFillPlan {
  fields: FilledFields
  notice: Bilingual
}

function candidateValue(candidate: MonitorCandidate, field: (typeof PROFILE_FIELDS)[number]): string {
  const value: unknown = (candidate as unknown as Record<string, unknown>)[field]
  return typeof value === 'string' ? value : ''
}

/** The notes of a taken candidate, in order, empty items left out. */
export function candidateNotes(input: CandidateFillInput): string {
  const { candidate, language } = input
  const en = language === 'en'
  const relay = candidate.relayName.trim()
  const items = [
    input.historyCount === 0 && input.profile === null ? (en ? 'First check-in' : FIRST_CHECKIN_NOTE) : '',
    candidate.sourceLabel === '' ? '' : sourceLabelDisplay(candidate.sourceLabel, language),
    relay === '' ? '' : en ? `Repeater ${relay}` : `中继 ${relay}`,
    candidate.comment,
    candidate.locationSource === LOCATION_FROM_APRS ? LOCATION_FROM_APRS : '',
  ]
  return items.filter((item) => item.trim() !== '').join(' / ')
}

/** Defaults, then every value of the profile, then every value the candidate brings. */
export function planCandidateFill(input: CandidateFillInput): CandidateFillPlan {
  const { prefix: _prefix, callsign: _callsign, ...fields } = defaultEntryFields()
  for (const field of PROFILE_FIELDS) {
    const fromProfile = input.profile?.[field] ?? ''
    if (fromProfile.trim() !== '') fields[field] = fromProfile
    const fromCandidate = candidateValue(input.candidate, field)
    if (fromCandidate.trim() !== '') fields[field] = fromCandidate
  }
  fields.remarks = candidateNotes(input)
  const callsign = input.candidate.callsign
  return { fields, notice: { zh: `已选取 ${callsign}`, en: `Selected ${callsign}` } }
}

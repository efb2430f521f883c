// The entry form's rules, free of any framework: defaults, callsign input,
// compose/split, the first-check-in note, the indicator line and the add decision.
import { callsignText } from '../callsign'
import type { RecordFields } from '../records'
import type { Bilingual } from '../types'

/** What the entry form holds: its composed callsign and the callsign field's own text. */
export interface EntryCallsign {
  /** Prefix and callsign joined; empty when there is no callsign. */
  composed: string
  /** The callsign field alone. */
  callsign: string
}

/** The note put on a station that has never been heard of; Chinese in both languages, it is data. */
export const FIRST_CHECKIN_NOTE = '首次参与'

export interface EntryFields {
  prefix: string
  callsign: string
  qth: string
  device: string
  mode: string
  power: string
  signal: string
  antenna: string
  remarks: string
}

/** The fields a profile may fill, in the order the profile store treats them. */
export const PROFILE_FIELD_NAMES = ['qth', 'device', 'antenna', 'power', 'mode', 'signal'] as const
export type ProfileFieldName = (typeof PROFILE_FIELD_NAMES)[number]

export function defaultEntryFields(): EntryFields {
  return { prefix: '', callsign: '', qth: '', device: '', mode: '', power: 'L', signal: '59', antenna: '原装', remarks: '' }
}

/** Puts every field of `form` back to its default, in place, so a reactive form keeps its identity. */
export function resetEntryFields(form: EntryFields): void {
  Object.assign(form, defaultEntryFields())
}

/** What the prefix and callsign fields reduce their text to while the operator types. */
export function normaliseCallsignInput(text: string): string {
  return callsignText(text, false)
}

/**
 * Where the caret belongs after `text` was reduced: behind the same kept characters
 * that stood before it, so typing in the middle of a callsign does not jump to the end.
 */
export function normalisedCaret(text: string, caret: number): number {
  return normaliseCallsignInput(text.slice(0, Math.max(0, caret))).length
}

/**
 * The prefix rule: callsign text, and a district given as digits only gets the
 * letter B in front (4 becomes B4). A prefix taken apart from a stored callsign may
 * hold "/" between its pieces (a prefix and a callsign with a suffix); those slashes
 * stay, so an opened record composes back to exactly what was logged.
 */
export function prefixRule(text: string): string {
  const pieces = callsignText(text, true).split('/').filter((p) => p !== '')
  const joined = pieces.join('/')
  return /^[0-9]+$/.test(joined) ? `B${joined}` : joined
}

/** The full callsign a record receives from the prefix and callsign fields. */
export function composeCallsign(prefix: string, callsign: string): string {
  const p = prefixRule(prefix)
  const c = callsignText(callsign, true).replace(/^\/+/, '')
  if (p === '') return c
  return c === '' ? '' : `${p}/${c}`
}

/** Takes a full callsign apart into the prefix and callsign fields. */
export function splitCallsign(full: string): { prefix: string; callsign: string } {
  const text = callsignText(full, true)
  const pieces = text.split('/').filter((p) => p !== '')
  if (pieces.length >= 2) return { prefix: pieces.slice(0, -1).join('/'), callsign: pieces[pieces.length - 1] ?? '' }
  return { prefix: '', callsign: text }
}

export interface NoteInput {
  /** The callsign field alone, not the composed callsign. */
  callsign: string
  remarks: string
  historyCount: number
  hasProfile: boolean
}

/** The notes after the automatic first-check-in rule; anything but the note itself is left alone. */
export function firstCheckinNote(input: NoteInput): string {
  const isNote = input.remarks === FIRST_CHECKIN_NOTE
  if (input.callsign === '') return isNote ? '' : input.remarks
  if (input.historyCount === 0 && !input.hasProfile) return input.remarks === '' ? FIRST_CHECKIN_NOTE : input.remarks
  return isNote ? '' : input.remarks
}

export interface IndicatorInput {
  callsign: string
  loggedNow: boolean
  historyCount: number
  hasProfile: boolean
}

/** The gold line under the candidate queue; null when it is empty. */
export function indicatorLine(input: IndicatorInput): Bilingual | null {
  const n = input.historyCount
  if (input.loggedNow) return { zh: `本次已记录 · 历史 x${n}`, en: `Logged now · History x${n}` }
  if (n > 0) return { zh: `历史 x${n}`, en: `History x${n}` }
  if (input.callsign !== '' && !input.hasProfile) return { zh: '首次参与', en: 'First check-in' }
  return null
}

/** The fields Add hands to the log. */
export type AddFields = RecordFields

export type AddDecision =
  | { kind: 'noCallsign'; notice: Bilingual }
  | { kind: 'duplicate'; callsign: string; notice: Bilingual }
  | { kind: 'add'; fields: AddFields; notice: Bilingual }

export const NO_CALLSIGN_NOTICE: Bilingual = { zh: '请先填写呼号', en: 'Enter a callsign first.' }
export const RECORD_ADDED_NOTICE: Bilingual = { zh: '已加入点名记录', en: 'Record added.' }

export function duplicateNotice(callsign: string): Bilingual {
  return { zh: `${callsign} 本次已记录，不再重复录入`, en: `${callsign} is already logged in this activity.` }
}

/**
 * Decides what Enter does with the form: refuse an empty callsign, refuse a station
 * already in the log, or add. `sameStationCount` counts the log's records of a callsign's station.
 */
export function decideAdd(form: EntryFields, sameStationCount: (callsign: string) => number): AddDecision {
  const callsign = composeCallsign(form.prefix, form.callsign)
  if (callsign === '') return { kind: 'noCallsign', notice: NO_CALLSIGN_NOTICE }
  if (sameStationCount(callsign) > 0) return { kind: 'duplicate', callsign, notice: duplicateNotice(callsign) }
  return {
    kind: 'add',
    notice: RECORD_ADDED_NOTICE,
    fields: {
      prefix: form.prefix,
      callsign,
      qth: form.qth,
      device: form.device,
      antenna: form.antenna,
      power: form.power,
      mode: form.mode,
      signal: form.signal,
      remarks: form.remarks,
    },
  }
}

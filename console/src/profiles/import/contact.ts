// One contact read from a past log, and the rules every reader shares: callsigns as the entry
// form parses them, blank values as empty, QTHs through the profile store's normaliser, times
// as the local wall-clock text that records carry.
import { baseCallsign } from '../../log/callsign'
import { composeCallsign } from '../../log/entry/entryForm'
import type { Bilingual } from '../../log/types'
import { normaliseQth } from '../qthNormaliser'
import { importTexts, type ProblemPlace } from './importTexts'

export interface ImportedContact {
  callsign: string
  qth: string
  device: string
  antenna: string
  power: string
  /** Local wall-clock time YYYY-MM-DDTHH:MM, or '' when the log gave none. */
  time: string
}

export interface ImportProblem {
  file: string
  place: ProblemPlace
  reason: Bilingual
}

export type FileReading =
  | { ok: true; contacts: ImportedContact[]; problems: ImportProblem[] }
  | { ok: false; reason: Bilingual }

export interface RawContact {
  callsign: string
  qth?: string
  grid?: string
  device?: string
  antenna?: string
  power?: string
  time: string
}

/** A value made of blanks is no value. */
export function clean(text: string | undefined): string {
  return (text ?? '').replace(/\s+/gu, ' ').trim()
}

const MAX_CALLSIGN_LENGTH = 32

/** The callsign as a record would store it, or the reason it is not one. */
export function contactCallsign(text: string): { callsign: string } | { reason: Bilingual } {
  const shown = clean(text)
  if (shown === '') return { reason: importTexts.noCallsign }
  const callsign = composeCallsign('', shown).replace(/\/+$/, '')
  const base = baseCallsign(callsign)
  if (base.length < 3 || callsign.length > MAX_CALLSIGN_LENGTH || !/[A-Z]/.test(base) || !/[0-9]/.test(base)) return { reason: importTexts.notCallsign(shown.slice(0, 40)) }
  return { callsign }
}

/** A power in watts gets its unit; anything else is kept as written. */
export function withWatts(text: string): string {
  const power = clean(text)
  return /^\d+(\.\d+)?$/.test(power) ? `${power}W` : power
}

/** Longer values are not what a log's fields hold: the record is reported instead of stored. */
export const MAX_VALUE_LENGTH = 256

export function toContact(raw: RawContact): ImportedContact | { reason: Bilingual } {
  const parsed = contactCallsign(raw.callsign)
  if ('reason' in parsed) return parsed
  for (const name of ['qth', 'grid', 'device', 'antenna', 'power'] as const) {
    if ((raw[name] ?? '').length > MAX_VALUE_LENGTH) return { reason: importTexts.tooLong(name.toUpperCase(), MAX_VALUE_LENGTH) }
  }
  const place = clean(raw.qth) || clean(raw.grid)
  return {
    callsign: parsed.callsign,
    qth: place === '' ? '' : normaliseQth(place, parsed.callsign),
    device: clean(raw.device),
    antenna: clean(raw.antenna),
    power: withWatts(raw.power ?? ''),
    time: raw.time,
  }
}

const pad = (n: number): string => String(n).padStart(2, '0')

export function wallClock(date: Date): string {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:${pad(date.getMinutes())}`
}

/** ADIF's QSO_DATE (YYYYMMDD) and TIME_ON (HHMM or HHMMSS), both UTC, as local wall-clock text. */
export function adifTime(date: string | undefined, time: string | undefined): string {
  const d = /^(\d{4})(\d{2})(\d{2})$/.exec(clean(date))
  if (!d) return ''
  const t = /^(\d{2})(\d{2})(\d{2})?$/.exec(clean(time)) ?? ['', '00', '00']
  const [year, month, day] = [Number(d[1]), Number(d[2]), Number(d[3])]
  const [hour, minute] = [Number(t[1]), Number(t[2])]
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59) return ''
  const instant = new Date(Date.UTC(year, month - 1, day, hour, minute))
  if (instant.getUTCDate() !== day) return ''
  return wallClock(instant)
}

/**
 * A local date and time as people write them: "2026-12-17 20:15", "2026/12/17T20:15",
 * "2026年12月17日 20:15:00"; `fallbackDate` (YYYY-MM-DD) serves a time alone ("20:15").
 */
export function localTime(text: string, fallbackDate = ''): string {
  const value = clean(text)
  const full = /^(\d{4})\s*[-/.年]\s*(\d{1,2})\s*[-/.月]\s*(\d{1,2})\s*日?(?:[T\s]+(\d{1,2})[:：](\d{2})(?::\d{2})?)?$/.exec(value)
  if (full) return checked(Number(full[1]), Number(full[2]), Number(full[3]), Number(full[4] ?? 0), Number(full[5] ?? 0))
  const clock = /^(\d{1,2})[:：](\d{2})(?::\d{2})?$/.exec(value)
  const day = /^(\d{4})-(\d{2})-(\d{2})$/.exec(fallbackDate)
  if (clock && day) return checked(Number(day[1]), Number(day[2]), Number(day[3]), Number(clock[1]), Number(clock[2]))
  if (day && value === '') return checked(Number(day[1]), Number(day[2]), Number(day[3]), 0, 0)
  return ''
}

function checked(year: number, month: number, day: number, hour: number, minute: number): string {
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59) return ''
  const date = new Date(year, month - 1, day, hour, minute)
  if (date.getDate() !== day) return ''
  return wallClock(date)
}

/** The first date (YYYY-MM-DD) written in a text, or ''. */
export function dateIn(text: string): string {
  const m = /(\d{4})\s*[-/.年]\s*(\d{1,2})\s*[-/.月]\s*(\d{1,2})/.exec(text)
  if (!m) return ''
  return `${m[1]}-${pad(Number(m[2]))}-${pad(Number(m[3]))}`
}

/**
 * A stored time as a number to compare by: records' local wall clock, the base library's
 * "YYYY年MM月DD日 HH:MM:SS", or anything Date can read; -Infinity when unknown.
 */
export function timeValue(text: string): number {
  const value = clean(text)
  if (value === '') return Number.NEGATIVE_INFINITY
  const m = /^(\d{4})\s*[-/.年]\s*(\d{1,2})\s*[-/.月]\s*(\d{1,2})\s*日?(?:[T\s]+(\d{1,2}):(\d{2})(?::(\d{2}))?)?$/.exec(value)
  if (m) {
    return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(m[4] ?? 0), Number(m[5] ?? 0), Number(m[6] ?? 0)).getTime()
  }
  const parsed = Date.parse(value)
  return Number.isFinite(parsed) ? parsed : Number.NEGATIVE_INFINITY
}

// The net log as an ADIF 3.1.6 file (ADI form): one QSO per check-in,
// between the checked-in station and the control station.
import { callsignText } from '../log/callsign'
import { logOrder, parseRecordTime, toSerial } from '../log/records'
import { DISPLAY_VERSION } from '../log/shell/product'
import type { ActivityInfo, CheckinRecord } from '../log/types'
import { exportTitle } from './fileName'

export const ADIF_MEDIA_TYPE = 'application/octet-stream;charset=utf-8'
export const ADIF_VERSION = '3.1.6'
export const PROGRAM_ID = 'Corvane'
export const PROGRAM_VERSION = DISPLAY_VERSION

export interface AdifContext {
  /** Time of writing; also stands in for a record time that cannot be read. */
  now: Date
  /** The default activity name of this moment, written when the activity has no name. */
  defaultName: string
  programVersion?: string
}

/** Line breaks and angle brackets would break the tagged format; they become blanks. */
export function cleanAdifValue(value: unknown): string {
  const textValue = value === undefined || value === null ? '' : String(value)
  return textValue.replace(/[\r\n<>]/gu, ' ').trim()
}

/** Lengths count code points, as logging programs reading UTF-8 ADI expect. */
export function adifLength(value: string): number {
  let count = 0
  for (const _ of value) count++
  return count
}

/** One `<NAME:len>value` field, or empty text when the cleaned value is empty. */
export function adifField(name: string, value: unknown): string {
  const cleaned = cleanAdifValue(value)
  return cleaned === '' ? '' : `<${name}:${adifLength(cleaned)}>${cleaned}`
}

const pad = (value: number, width = 2): string => String(value).padStart(width, '0')

export function utcDate(at: Date): string {
  return `${pad(at.getUTCFullYear(), 4)}${pad(at.getUTCMonth() + 1)}${pad(at.getUTCDate())}`
}

export function utcTime(at: Date): string {
  return `${pad(at.getUTCHours())}${pad(at.getUTCMinutes())}${pad(at.getUTCSeconds())}`
}

/**
 * The instant of a record's time: the stored YYYY-MM-DDTHH:MM[:SS] is local wall-clock time;
 * other texts are read as a date-time where possible; anything else is the moment of writing.
 */
export function recordInstant(time: unknown, now: Date): Date {
  const textValue = typeof time === 'string' ? time.trim() : ''
  if (textValue === '') return now
  const stored = parseRecordTime(textValue)
  if (!Number.isNaN(stored)) return new Date(stored)
  const parsed = Date.parse(textValue)
  return Number.isNaN(parsed) ? now : new Date(parsed)
}

/**
 * The header's free text: program, version and the UTC time of writing. A file whose first
 * character is "<" has no header by the ADIF rules, so strict readers would take the header
 * fields and <EOH> for part of the first contact; this line is what makes the header a header.
 */
export function adifHeaderText(now: Date, programVersion = PROGRAM_VERSION): string {
  const day = `${pad(now.getUTCFullYear(), 4)}-${pad(now.getUTCMonth() + 1)}-${pad(now.getUTCDate())}`
  const time = `${pad(now.getUTCHours())}:${pad(now.getUTCMinutes())}:${pad(now.getUTCSeconds())}`
  return cleanAdifValue(`${PROGRAM_ID} ${programVersion} ADIF export, created ${day} ${time} UTC`)
}

export function adifHeader(now: Date, programVersion = PROGRAM_VERSION): string[] {
  return [
    adifHeaderText(now, programVersion),
    adifField('ADIF_VER', ADIF_VERSION),
    adifField('PROGRAMID', PROGRAM_ID),
    adifField('PROGRAMVERSION', programVersion),
    adifField('CREATED_TIMESTAMP', `${utcDate(now)} ${utcTime(now)}`),
    '<EOH>',
  ]
}

function recordLine(record: CheckinRecord, activity: ActivityInfo, title: string, now: Date): string {
  const at = recordInstant(record.time, now)
  const report = cleanAdifValue(record.signal) || '59'
  const serial = toSerial(record.serial)
  const fields = [
    adifField('CALL', callsignText(String(record.callsign ?? ''), true)),
    adifField('STATION_CALLSIGN', callsignText(String(activity.controlCallsign ?? ''), true)),
    adifField('QSO_DATE', utcDate(at)),
    adifField('TIME_ON', utcTime(at)),
    adifField('MODE', cleanAdifValue(record.mode) || 'FM'),
    adifField('RST_SENT', report),
    adifField('RST_RCVD', report),
    adifField('COMMENT', 'via Corvane'),
    adifField('QTH', record.qth),
    adifField('MY_QTH', activity.controlQth),
    adifField('APP_CORVANE_LOGID', serial === null ? '' : String(serial)),
    adifField('APP_CORVANE_ACTIVITY', title),
    adifField('APP_CORVANE_DEVICE', record.device),
    adifField('APP_CORVANE_MY_DEVICE', activity.controlDevice),
    adifField('APP_CORVANE_ANTENNA', record.antenna),
    adifField('APP_CORVANE_MY_ANTENNA', activity.controlAntenna),
    adifField('APP_CORVANE_POWER', record.power),
    adifField('APP_CORVANE_MY_POWER', activity.controlPower),
    adifField('APP_CORVANE_COMMENT_UTF8', record.remarks),
  ].filter((field) => field !== '')
  return [...fields, '<EOR>'].join(' ')
}

/** The whole ADI text: header, then one line per check-in in log order, each line ending in LF. */
export function buildAdif(records: readonly CheckinRecord[], activity: ActivityInfo, context: AdifContext): string {
  const title = exportTitle(String(activity.name ?? ''), context.defaultName)
  const lines = [
    ...adifHeader(context.now, context.programVersion),
    ...logOrder(records).map((record) => recordLine(record, activity, title, context.now)),
  ]
  return `${lines.join('\n')}\n`
}

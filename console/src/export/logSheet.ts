// The contents of the net-log worksheet, row by row, before any styling.
import { callsignText } from '../log/callsign'
import { logOrder, toSerial } from '../log/records'
import type { ActivityInfo, CheckinRecord } from '../log/types'
import { exportTitle } from './fileName'
import { selectedColumns, type ExcelColumn, type ExcelColumnKey, type ExcelColumnOptions } from './columns'

export type SheetValue = string | number

export interface LogSheetContext {
  /** The default activity name of this moment, written when the activity has no name. */
  defaultName: string
  /** Who the footer names for support. */
  supportContact?: string
  /** Absent: every column. */
  options?: ExcelColumnOptions | null
}

/** Named in the footer unless the installation names someone else. */
export const DEFAULT_SUPPORT_CONTACT = 'Corvane 开发组'

export interface LogSheet {
  columns: ExcelColumn[]
  /** Row i is spreadsheet row i + 1; every row holds one value per column. */
  rows: SheetValue[][]
  /** Spreadsheet row numbers (1-based). */
  headerRow: number
  controlRow: number
  footerRow: number
}

export const CONTROL_ROW_LABEL = '主控'

export function footerText(supportContact: string): string {
  const base = '本日志由 Corvane 自动生成'
  return supportContact.trim() === '' ? base : `${base}，技术支持${supportContact}`
}

/** HH:MM of a stored wall-clock time, without any zone conversion; "-" when there is none. */
export function clockText(time: string | undefined | null): string {
  const text = (time ?? '').trim()
  const iso = /^\d{4}-\d{2}-\d{2}[T ](\d{2}):(\d{2})/u.exec(text)
  if (iso) return `${iso[1]}:${iso[2]}`
  const loose = /(?:^|\D)(\d{1,2}):(\d{2})(?!\d)/u.exec(text)
  if (loose) return `${loose[1]!.padStart(2, '0')}:${loose[2]}`
  return '-'
}

/** First and last check-in time of the log in log order, joined by two hyphens. */
export function timeSpan(ordered: readonly CheckinRecord[]): string {
  const first = ordered[0]
  const last = ordered[ordered.length - 1]
  if (first === undefined || last === undefined) return ''
  return `${clockText(first.time)}--${clockText(last.time)}`
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value)
}

export function summaryLine(activity: ActivityInfo, span: string): string {
  return [
    callsignText(text(activity.controlCallsign), true),
    text(activity.controlQth),
    text(activity.controlDevice),
    text(activity.controlAntenna),
    text(activity.controlPower),
    span,
  ]
    .map((part) => part.trim())
    .filter((part) => part !== '')
    .join('  ')
}

export function recordCell(record: CheckinRecord, key: ExcelColumnKey): SheetValue {
  switch (key) {
    case 'sn':
      return toSerial(record.serial) ?? ''
    case 'callsign':
      return text(record.callsign)
    case 'qth':
    case 'device':
    case 'antenna':
    case 'power':
      return text(record[key])
    case 'mode': {
      const mode = text(record.mode)
      return mode === '' ? text(record.remarks) : mode
    }
    case 'time':
      return clockText(record.time)
  }
}

function controlCell(activity: ActivityInfo, key: ExcelColumnKey, span: string): SheetValue {
  switch (key) {
    case 'sn':
      return CONTROL_ROW_LABEL
    case 'callsign':
      return callsignText(text(activity.controlCallsign), true)
    case 'qth':
      return text(activity.controlQth)
    case 'device':
      return text(activity.controlDevice)
    case 'antenna':
      return text(activity.controlAntenna)
    case 'power':
      return text(activity.controlPower)
    case 'mode':
      return ''
    case 'time':
      return span
  }
}

export function describeLogSheet(
  records: readonly CheckinRecord[],
  activity: ActivityInfo,
  context: LogSheetContext,
): LogSheet {
  const columns = selectedColumns(context.options)
  const ordered = logOrder(records)
  const span = timeSpan(ordered)
  const title = exportTitle(text(activity.name), context.defaultName)
  const spanning = (value: string): SheetValue[] => columns.map((_, i) => (i === 0 ? value : ''))
  const rows: SheetValue[][] = [
    spanning(title),
    spanning(summaryLine(activity, span)),
    columns.map((column) => column.header),
    columns.map((column) => controlCell(activity, column.key, span)),
    ...ordered.map((record) => columns.map((column) => recordCell(record, column.key))),
    spanning(footerText(context.supportContact ?? DEFAULT_SUPPORT_CONTACT)),
  ]
  return { columns, rows, headerRow: 3, controlRow: 4, footerRow: rows.length }
}

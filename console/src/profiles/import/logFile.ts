// One picked file to contacts: which kind of log it is, its text encoding, and its reader.
import type * as ExcelJsTypes from 'exceljs'
import { readAdif } from './adifReader'
import { importTexts } from './importTexts'
import { wallClock, type FileReading } from './contact'
import { readCsv, readRows, type TableRow } from './tableReader'

export type ExcelJs = typeof ExcelJsTypes

export interface LogFile {
  name: string
  bytes: Uint8Array
  /** The file's modification time (ms): the date of a workbook whose rows carry only times. */
  lastModified: number
}

export const MAX_FILE_BYTES = 200 * 1024 * 1024

type Kind = 'adif' | 'xlsx' | 'csv'

function kindOf(name: string, bytes: Uint8Array): Kind | null {
  const lower = name.toLowerCase()
  if (lower.endsWith('.adi') || lower.endsWith('.adif')) return 'adif'
  if (lower.endsWith('.xlsx')) return 'xlsx'
  if (lower.endsWith('.csv')) return 'csv'
  // no telling extension: a zip is a workbook, text with an ADIF tag is ADIF
  if (bytes[0] === 0x50 && bytes[1] === 0x4b) return 'xlsx'
  return null
}

function decode(bytes: Uint8Array): { text: string; encoding: string } | null {
  for (const encoding of ['utf-8', 'gb18030']) {
    try {
      return { text: new TextDecoder(encoding, { fatal: true }).decode(bytes), encoding }
    } catch {
      // the next encoding
    }
  }
  return null
}

function looksBinary(bytes: Uint8Array): boolean {
  const end = Math.min(bytes.length, 4096)
  for (let i = 0; i < end; i++) if (bytes[i] === 0) return true
  return false
}

function dateOf(ms: number): string {
  return Number.isFinite(ms) && ms > 0 ? wallClock(new Date(ms)).slice(0, 10) : ''
}

function* sheetRows(sheet: ExcelJsTypes.Worksheet): Generator<TableRow> {
  const count = sheet.rowCount
  for (let r = 1; r <= count; r++) {
    const row = sheet.getRow(r)
    const cells: string[] = []
    for (let c = 1; c <= row.cellCount; c++) cells.push(row.getCell(c).text ?? '')
    yield { at: r, cells }
  }
}

async function readXlsx(file: LogFile, excel: () => Promise<ExcelJs>): Promise<FileReading> {
  const ExcelJS = await excel()
  const workbook = new ExcelJS.Workbook()
  try {
    await workbook.xlsx.load(file.bytes.buffer.slice(file.bytes.byteOffset, file.bytes.byteOffset + file.bytes.byteLength) as ArrayBuffer)
  } catch (error) {
    return { ok: false, reason: importTexts.notWorkbook((error instanceof Error ? error.message : String(error)).slice(0, 80)) }
  }
  let refusal: FileReading | null = null
  for (const sheet of workbook.worksheets) {
    const reading = readRows(file.name, 'row', sheetRows(sheet), dateOf(file.lastModified))
    if (reading.ok) return reading
    refusal ??= reading
  }
  return refusal ?? { ok: false, reason: importTexts.noCallsignColumn }
}

/** Reads one file; a file that is not a log is refused with the reason. */
export async function readLogFile(file: LogFile, excel: () => Promise<ExcelJs>, onRecords?: (count: number) => void): Promise<FileReading> {
  if (file.bytes.length === 0) return { ok: false, reason: importTexts.emptyFile }
  if (file.bytes.length > MAX_FILE_BYTES) return { ok: false, reason: importTexts.tooLarge }
  const kind = kindOf(file.name, file.bytes)
  if (kind === 'xlsx') return readXlsx(file, excel)
  if (looksBinary(file.bytes)) return { ok: false, reason: kind === null ? importTexts.unknownKind : importTexts.binary }
  const decoded = decode(file.bytes)
  if (decoded === null) return { ok: false, reason: importTexts.badEncoding }
  if (kind === 'adif' || (kind === null && /<eor>/i.test(decoded.text))) {
    return readAdif(file.name, decoded.text, file.bytes, decoded.encoding, onRecords)
  }
  if (kind === 'csv') return readCsv(file.name, decoded.text, dateOf(file.lastModified))
  return { ok: false, reason: importTexts.unknownKind }
}

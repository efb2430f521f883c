// Reads the contacts of an ADI file with adif-parser-ts. The parser counts a field's length in
// characters; many loggers count UTF-8 bytes instead. Files with text beyond ASCII are read both
// ways and the reading whose values fit their fields is kept.
import { AdifParser } from 'adif-parser-ts'
import { importTexts } from './importTexts'
import { adifTime, toContact, type FileReading, type ImportProblem, type ImportedContact } from './contact'

type AdifRecord = Record<string, string>

interface Parsed {
  records: AdifRecord[]
  /** The line each record begins on when it was read on its own; 0 in a batch read in one call (then its number serves). */
  lines: number[]
  problems: ImportProblem[]
}

/** Turns the parser's raw values back into text (byte readings hold one byte per character). */
type ValueText = (raw: string) => string

function lineAt(source: string, offset: number, from: { offset: number; line: number }): number {
  let { line } = from
  for (let i = from.offset; i < offset; i++) if (source.charCodeAt(i) === 10) line++
  from.offset = offset
  from.line = line
  return line
}

function errorText(error: unknown): string {
  return (error instanceof Error ? error.message : String(error)).split('\n')[0]?.slice(0, 120) ?? ''
}

const BATCH = 2000

/** The records between two offsets one by one, so that a broken record is reported and the others kept. */
function recordByRecord(source: string, lower: string, from: number, to: number, file: string, cursor: { offset: number; line: number }, out: Parsed): void {
  let start = from
  while (start < to) {
    const end = lower.indexOf('<eor>', start)
    const chunk = source.slice(start, end < 0 || end >= to ? to : end)
    const open = chunk.indexOf('<')
    if (open < 0) break
    const line = lineAt(source, start + open, cursor)
    if (end < 0 || end >= to) {
      out.problems.push({ file, place: { kind: 'line', at: line }, reason: importTexts.noEndOfRecord })
      break
    }
    try {
      const record = AdifParser.parseAdi(`${chunk.slice(open)}<eor>`).records?.[0]
      if (record) {
        out.records.push(record)
        out.lines.push(line)
      } else {
        out.problems.push({ file, place: { kind: 'line', at: line }, reason: importTexts.unreadableRecord('<EOR>') })
      }
    } catch (error) {
      out.problems.push({ file, place: { kind: 'line', at: line }, reason: importTexts.unreadableRecord(errorText(error)) })
    }
    start = end + 5
  }
}

/**
 * Records in batches of a few thousand, each read by the parser in one call; a batch in which
 * the parser does not find one record per <EOR> is read again record by record. `onRecords`
 * hears how many have been read so far.
 */
function parseSource(source: string, file: string, onRecords?: (count: number) => void): Parsed {
  const lower = source.toLowerCase()
  const out: Parsed = { records: [], lines: [], problems: [] }
  const eoh = lower.indexOf('<eoh>')
  const firstEor = lower.indexOf('<eor>')
  const headed = source[0] !== '<' || (eoh >= 0 && (firstEor < 0 || eoh < firstEor))
  let start = headed ? (eoh >= 0 ? eoh + 5 : source.length) : 0
  const cursor = { offset: 0, line: 1 }
  while (start < source.length) {
    let end = start
    let markers = 0
    for (let at = lower.indexOf('<eor>', start); at >= 0 && markers < BATCH; at = lower.indexOf('<eor>', at + 5)) {
      markers++
      end = at + 5
    }
    if (markers === 0) {
      // what follows the last <EOR>: blanks, or a record cut short
      recordByRecord(source, lower, start, source.length, file, cursor, out)
      break
    }
    const open = source.indexOf('<', start)
    let batch: AdifRecord[] | null = null
    try {
      batch = AdifParser.parseAdi(source.slice(open, end)).records ?? []
    } catch {
      batch = null
    }
    if (batch !== null && batch.length === markers) {
      for (const record of batch) {
        out.records.push(record)
        out.lines.push(0)
      }
    } else {
      recordByRecord(source, lower, start, end, file, cursor, out)
    }
    onRecords?.(out.records.length)
    start = end
  }
  return out
}

function misfits(records: readonly AdifRecord[], text: ValueText, sign: (value: string) => boolean): number {
  let count = 0
  for (const record of records) for (const key in record) if (sign(text(record[key] ?? ''))) count++
  return count
}

/** Binary text: one character per byte, so the parser's lengths count bytes. */
function byteString(bytes: Uint8Array): string {
  let out = ''
  const step = 0x2000
  for (let i = 0; i < bytes.length; i += step) out += String.fromCharCode(...bytes.subarray(i, i + step))
  return out
}

function byteDecoder(encoding: string): ValueText {
  const decoder = new TextDecoder(encoding)
  return (raw) => {
    // eslint-disable-next-line no-control-regex
    if (!/[^\x00-\x7f]/.test(raw)) return raw
    const bytes = new Uint8Array(raw.length)
    for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i) & 0xff
    return decoder.decode(bytes)
  }
}

/**
 * ADIF counts characters; the parser counts UTF-16 units. Each character beyond the BMP stands in
 * as one private-use character while parsing and is put back in the values.
 */
function swapAstral(source: string): { text: string; restore: ValueText } {
  if (!/[\uD800-\uDBFF]/.test(source)) return { text: source, restore: (raw) => raw }
  const back = new Map<string, string>()
  const forth = new Map<string, string>()
  let next = 0xf0000
  const text = source.replace(/[\u{10000}-\u{10FFFF}\uE000-\uF8FF]/gu, (ch) => {
    let stand = forth.get(ch)
    if (stand === undefined) {
      // stand-ins from the basic private-use area, so they count once
      stand = String.fromCharCode(0xe000 + (next++ % 0x1900))
      forth.set(ch, stand)
      back.set(stand, ch)
    }
    return stand
  })
  return { text, restore: (raw) => raw.replace(/[\uE000-\uF8FF]/gu, (ch) => back.get(ch) ?? ch) }
}

function first(record: AdifRecord, text: ValueText, ...names: string[]): string {
  for (const name of names) {
    const value = record[name]
    if (value !== undefined && value.trim() !== '') return text(value)
  }
  return ''
}

/** The contacts of an ADI file: `text` is the decoded file, `bytes` the file itself, `encoding` how it was decoded. */
export function readAdif(file: string, text: string, bytes: Uint8Array, encoding: string, onRecords?: (count: number) => void): FileReading {
  const source = text.replace(/^\uFEFF/, '')
  const swapped = swapAstral(source)
  let parsed = parseSource(swapped.text, file, onRecords)
  let valueText = swapped.restore
  // eslint-disable-next-line no-control-regex
  if (/[^\x00-\x7f]/.test(source)) {
    // read by characters, a byte-counted value runs into the next field: it holds a "<"
    const charMisfits = misfits(parsed.records, valueText, (v) => v.includes('<')) + parsed.problems.length
    if (charMisfits > 0) {
      const start = bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf ? 3 : 0
      const byBytes = parseSource(byteString(bytes.subarray(start)), file)
      const decode = byteDecoder(encoding)
      // read by bytes, a character-counted value is cut inside a character
      const byteMisfits = misfits(byBytes.records, decode, (v) => v.includes('\uFFFD') || v.includes('<')) + byBytes.problems.length
      if (byteMisfits < charMisfits) {
        parsed = byBytes
        valueText = decode
      }
    }
  }
  if (parsed.records.length === 0 && parsed.problems.length === 0) return { ok: false, reason: importTexts.noAdifRecords }
  const contacts: ImportedContact[] = []
  const problems = parsed.problems
  parsed.records.forEach((record, i) => {
    const contact = toContact({
      callsign: first(record, valueText, 'call'),
      qth: first(record, valueText, 'qth'),
      grid: first(record, valueText, 'gridsquare'),
      device: first(record, valueText, 'rig', 'app_corvane_device'),
      antenna: first(record, valueText, 'antenna', 'ant', 'app_corvane_antenna'),
      power: first(record, valueText, 'rx_pwr', 'app_corvane_power'),
      time: adifTime(record['qso_date'], record['time_on']),
    })
    if ('reason' in contact) {
      const line = parsed.lines[i] ?? 0
      problems.push({ file, place: line > 0 ? { kind: 'line', at: line } : { kind: 'record', at: i + 1 }, reason: contact.reason })
    } else {
      contacts.push(contact)
    }
  })
  return { ok: true, contacts, problems }
}

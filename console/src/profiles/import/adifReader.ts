// Reads the contacts of an ADI file with adif-parser-ts. The parser counts a field's length in
// characters; many loggers count UTF-8 bytes instead. Files with text beyond ASCII are read both
// ways and the reading whose values fit their fields is kept.
import { AdifParser } from 'adif-parser-ts'
import { importTexts } from './importTexts'
import { adifTime, toContact, type FileReading, type ImportProblem, type ImportedContact } from './contact'

type AdifRecord = Record<string, string>

interface Parsed {
  records: AdifRecord[]
  /** Where each record begins in the source (line number), when read record by record. */
  lines: number[] | null
  problems: ImportProblem[]
}

/** Turns the parser's raw values back into text (byte readings hold one byte per character). */
type ValueText = (raw: string) => string

function countMarkers(lower: string, marker: string): number {
  let count = 0
  for (let at = lower.indexOf(marker); at >= 0; at = lower.indexOf(marker, at + marker.length)) count++
  return count
}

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

/**
 * The whole file in one pass when the parser reads one record per <EOR>; otherwise record by
 * record, so that one broken record is reported and the others are kept.
 */
function parseSource(source: string, file: string): Parsed {
  const lower = source.toLowerCase()
  const markers = countMarkers(lower, '<eor>')
  try {
    const whole = AdifParser.parseAdi(source)
    const records = whole.records ?? []
    if (records.length === markers) return { records, lines: null, problems: [] }
  } catch {
    // read record by record below
  }
  const problems: ImportProblem[] = []
  const records: AdifRecord[] = []
  const lines: number[] = []
  const eoh = lower.indexOf('<eoh>')
  const firstEor = lower.indexOf('<eor>')
  let start = source[0] !== '<' || (eoh >= 0 && (firstEor < 0 || eoh < firstEor)) ? (eoh >= 0 ? eoh + 5 : 0) : 0
  const cursor = { offset: 0, line: 1 }
  let number = 0
  while (start < source.length) {
    const end = lower.indexOf('<eor>', start)
    const chunk = source.slice(start, end < 0 ? source.length : end)
    const open = chunk.indexOf('<')
    if (open < 0) break
    number++
    const line = lineAt(source, start + open, cursor)
    if (end < 0) {
      problems.push({ file, place: { kind: 'line', at: line }, reason: importTexts.noEndOfRecord })
      break
    }
    try {
      const record = AdifParser.parseAdi(`${chunk.slice(open)}<eor>`).records?.[0]
      if (record) {
        records.push(record)
        lines.push(line)
      } else {
        problems.push({ file, place: { kind: 'line', at: line }, reason: importTexts.unreadableRecord('<EOR>') })
      }
    } catch (error) {
      problems.push({ file, place: { kind: 'line', at: line }, reason: importTexts.unreadableRecord(errorText(error)) })
    }
    start = end + 5
  }
  return { records, lines, problems }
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
export function readAdif(file: string, text: string, bytes: Uint8Array, encoding: string): FileReading {
  const source = text.replace(/^\uFEFF/, '')
  const swapped = swapAstral(source)
  let parsed = parseSource(swapped.text, file)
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
      const line = parsed.lines?.[i]
      problems.push({ file, place: line !== undefined ? { kind: 'line', at: line } : { kind: 'record', at: i + 1 }, reason: contact.reason })
    } else {
      contacts.push(contact)
    }
  })
  return { ok: true, contacts, problems }
}

// Reads contacts from a table with a heading row: a CSV file, or a workbook such as the ones this
// program exports (title rows above the headings, the control station's row and a footer line).
import { importTexts } from './importTexts'
import {
  adifTime,
  clean,
  dateIn,
  localTime,
  toContact,
  type FileReading,
  type ImportProblem,
  type ImportedContact,
} from './contact'

type Column = 'callsign' | 'qth' | 'grid' | 'device' | 'antenna' | 'power' | 'rxPower' | 'time' | 'date' | 'adifDate' | 'adifTime' | 'serial'

// Headings in both languages, compared folded (lower case, no blanks or punctuation).
const HEADINGS: Record<string, Column> = {
  呼号: 'callsign', callsign: 'callsign', call: 'callsign',
  qth: 'qth', 位置: 'qth',
  gridsquare: 'grid', grid: 'grid', 网格: 'grid',
  设备: 'device', device: 'device', rig: 'device',
  天线: 'antenna', antenna: 'antenna', ant: 'antenna',
  功率: 'power', power: 'power', rxpwr: 'rxPower',
  通联时间bjt: 'time', 通联时间: 'time', 时间: 'time', time: 'time', timebjt: 'time', datetime: 'time',
  日期: 'date', date: 'date',
  qsodate: 'adifDate', timeon: 'adifTime',
  序号: 'serial', no: 'serial', sn: 'serial', serial: 'serial',
}

function headingKey(text: string): string {
  return text.toLowerCase().replace(/[\s_().（）:：.#-]+/gu, '')
}

export function columnsOf(cells: readonly string[]): Map<Column, number> | null {
  const columns = new Map<Column, number>()
  cells.forEach((cell, i) => {
    const key = headingKey(cell)
    const column = Object.hasOwn(HEADINGS, key) ? HEADINGS[key] : undefined
    if (column !== undefined && !columns.has(column)) columns.set(column, i)
  })
  return columns.has('callsign') ? columns : null
}

// The control station's row of our workbook and its footer line are not contacts.
const CONTROL_ROW = '主控'
const FOOTER = /^本日志由/

export interface TableRow {
  /** Line or row number as the operator sees it. */
  at: number
  cells: readonly string[]
}

/** Contacts of the rows below the heading row. `defaultDate` (YYYY-MM-DD) serves times without a date. */
export function readRows(
  file: string,
  kind: 'line' | 'row',
  rows: Iterable<TableRow>,
  defaultDate: string,
): FileReading {
  let columns: Map<Column, number> | null = null
  let titleDate = ''
  const contacts: ImportedContact[] = []
  const problems: ImportProblem[] = []
  let seen = 0
  for (const row of rows) {
    if (columns === null) {
      columns = columnsOf(row.cells)
      // a title above the headings may carry the net's date (our workbook's first row does)
      if (columns === null && titleDate === '') titleDate = dateIn(row.cells.join(' '))
      if (columns === null && ++seen >= 20) break
      continue
    }
    const cell = (column: Column): string => {
      const at = columns?.get(column)
      return at === undefined ? '' : clean(row.cells[at])
    }
    if (row.cells.every((c) => clean(c) === '')) continue
    if (cell('serial') === CONTROL_ROW || FOOTER.test(clean(row.cells[0]))) continue
    const date = dateIn(cell('date')) || titleDate || defaultDate
    const time =
      cell('adifDate') !== '' ? adifTime(cell('adifDate'), cell('adifTime')) : localTime(cell('time'), date) || localTime('', dateIn(cell('date')))
    const contact = toContact({
      callsign: cell('callsign'),
      qth: cell('qth'),
      grid: cell('grid'),
      device: cell('device'),
      antenna: cell('antenna'),
      power: cell('power') || cell('rxPower'),
      time,
    })
    if ('reason' in contact) problems.push({ file, place: { kind, at: row.at }, reason: contact.reason })
    else contacts.push(contact)
  }
  if (columns === null) return { ok: false, reason: importTexts.noCallsignColumn }
  return { ok: true, contacts, problems }
}

/** The records of a CSV text (RFC 4180 quoting; comma, semicolon or tab, as the heading line uses). */
export function csvRows(text: string, onUnclosed: (line: number) => void): TableRow[] {
  const source = text.replace(/^\uFEFF/, '')
  const firstLine = source.slice(0, source.search(/\r?\n|$/))
  const counts = [',', ';', '\t'].map((d) => [d, firstLine.split(d).length] as const)
  const delimiter = counts.reduce((a, b) => (b[1] > a[1] ? b : a))[0]
  const rows: TableRow[] = []
  let cells: string[] = []
  let cell = ''
  let line = 1
  let rowLine = 1
  let quoted = false
  for (let i = 0; i < source.length; i++) {
    const ch = source[i] as string
    if (quoted) {
      if (ch === '"') {
        if (source[i + 1] === '"') {
          cell += '"'
          i++
        } else quoted = false
      } else {
        if (ch === '\n') line++
        cell += ch
      }
    } else if (ch === '"' && cell.trim() === '') {
      quoted = true
      cell = ''
    } else if (ch === delimiter) {
      cells.push(cell)
      cell = ''
    } else if (ch === '\n' || ch === '\r') {
      if (ch === '\r' && source[i + 1] === '\n') i++
      cells.push(cell)
      rows.push({ at: rowLine, cells })
      cells = []
      cell = ''
      line++
      rowLine = line
    } else {
      cell += ch
    }
  }
  if (quoted) onUnclosed(rowLine)
  else if (cell !== '' || cells.length > 0) {
    cells.push(cell)
    rows.push({ at: rowLine, cells })
  }
  return rows
}

export function readCsv(file: string, text: string, defaultDate: string): FileReading {
  let unclosed = 0
  const rows = csvRows(text, (line) => (unclosed = line))
  const reading = readRows(file, 'line', rows, defaultDate)
  if (reading.ok && unclosed > 0) reading.problems.push({ file, place: { kind: 'line', at: unclosed }, reason: importTexts.unclosedQuote })
  return reading
}

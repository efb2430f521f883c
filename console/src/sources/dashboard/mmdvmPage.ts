// The last-heard page of an MMDVM hotspot ("/mmdvmhost/lh.php"). Dashboards differ in layout and
// language, so columns are found by what their headers say, and the page is read with the
// browser's HTML parser rather than by matching markup.
import { extractCallsign } from '../../profiles/callsignParsing'

/** What one table row of the page yields. */
export interface MmdvmRow {
  callsign: string
  timeText: string
  target: string
  mode: string
  timeslot: string
  duration: string
  /** The texts of all cells of the row joined by " | ". */
  rawText: string
}

export type Timeslot = '' | 'TS1' | 'TS2'

export const MMDVM_ROW_LIMIT = 20
export const DEFAULT_MMDVM_MODE = 'MMDVM'

type Field = 'callsign' | 'timeText' | 'target' | 'mode' | 'timeslot' | 'duration'

// Chinese headers are matched as they stand; the others in any case.
const COLUMN_PATTERNS: Record<Field, readonly RegExp[]> = {
  callsign: [/呼号/, /call\s*sign/i, /callsign/i, /^call$/i],
  timeText: [/时间/, /time/i, /date/i],
  target: [/目标/, /target/i, /reflector/i, /talk\s*group/i],
  mode: [/模式/, /mode/i],
  timeslot: [/时隙/, /^ts$/i, /time\s*slot/i, /slot/i],
  duration: [/时长/, /dur/i, /duration/i],
}
const FIELDS = Object.keys(COLUMN_PATTERNS) as Field[]

/** A table lists stations when one of its headers mentions a callsign. */
const STATION_LIST_HEADER = /呼号|call\s*sign|callsign|call/i

const SLOT_IN_MODE = /\bTS ?([12])\b/i

// Browsers cap spans at these; a page cannot make the reader build a huge grid.
const MAX_COLSPAN = 1000
const MAX_ROWSPAN = 65534

const BLOCK_TAGS = new Set(['P', 'DIV', 'LI', 'TR', 'TD', 'TH', 'TABLE', 'UL', 'OL', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6'])
const SKIPPED_TAGS = new Set(['SCRIPT', 'STYLE', 'TEMPLATE'])

/** "TS1", "TS2" or "" from whatever a dashboard writes in its slot column. */
export function normalizeTimeslot(text: string | null | undefined): Timeslot {
  const compact = (text ?? '').toUpperCase().replace(/\s+/g, '')
  if (compact === '') return ''
  if (['T1', 'TS1', '时隙1'].some((mark) => compact.includes(mark))) return 'TS1'
  if (['T2', 'TS2', '时隙2'].some((mark) => compact.includes(mark))) return 'TS2'
  if (compact.includes('1')) return 'TS1'
  if (compact.includes('2')) return 'TS2'
  return ''
}

/** The slot named by a mode text such as "DMR TS2" or "DMR TS 1"; "" when it names none. */
export function timeslotFromMode(mode: string): Timeslot {
  const found = SLOT_IN_MODE.exec(mode)
  if (found === null) return ''
  return found[1] === '1' ? 'TS1' : 'TS2'
}

/** A cell's text as the page shows it: line breaks and block edges become blanks, runs of white space one blank. */
export function cellText(element: Element): string {
  const parts: string[] = []
  // Iterative, so that deeply nested markup cannot exhaust the stack.
  const stack: Array<Node | string> = [element]
  while (stack.length > 0) {
    const item = stack.pop()!
    if (typeof item === 'string') {
      parts.push(item)
      continue
    }
    if (item.nodeType === 3) {
      parts.push(item.nodeValue ?? '')
      continue
    }
    if (item.nodeType !== 1) continue
    const tag = (item as Element).tagName.toUpperCase()
    if (SKIPPED_TAGS.has(tag)) continue
    if (tag === 'BR') {
      parts.push(' ')
      continue
    }
    const block = item !== element && BLOCK_TAGS.has(tag)
    if (block) stack.push(' ')
    const children = item.childNodes
    for (let i = children.length - 1; i >= 0; i -= 1) stack.push(children[i]!)
    if (block) stack.push(' ')
  }
  return parts.join('').replace(/\s+/g, ' ').trim()
}

interface PlacedCell {
  text: string
  /** The first column the cell covers. */
  column: number
}

interface LaidOutRow {
  /** The row's own cells, left to right. */
  own: PlacedCell[]
  /** Which cell covers each column, cells reaching down from rows above included. */
  at: Map<number, PlacedCell>
}

function spanOf(element: Element, name: 'colspan' | 'rowspan', max: number): number {
  const value = Number.parseInt(element.getAttribute(name) ?? '', 10)
  if (!Number.isFinite(value) || value < 1) return name === 'rowspan' && value === 0 ? max : 1
  return Math.min(value, max)
}

function ownCells(row: Element): Element[] {
  return Array.from(row.children).filter((child) => child.tagName === 'TD' || child.tagName === 'TH')
}

/** Places every cell on the columns it covers, so that spanning cells do not shift the columns after them. */
function layOut(rows: readonly Element[]): LaidOutRow[] {
  const reaching = new Map<number, { cell: PlacedCell; rowsLeft: number }>()
  return rows.map((row) => {
    const at = new Map<number, PlacedCell>()
    for (const [column, carried] of reaching) at.set(column, carried.cell)
    const own: PlacedCell[] = []
    const born: Array<{ cell: PlacedCell; columns: number; rows: number }> = []
    let column = 0
    for (const element of ownCells(row)) {
      while (at.has(column)) column += 1
      const cell: PlacedCell = { text: cellText(element), column }
      const columns = spanOf(element, 'colspan', MAX_COLSPAN)
      for (let c = column; c < column + columns; c += 1) at.set(c, cell)
      own.push(cell)
      born.push({ cell, columns, rows: spanOf(element, 'rowspan', MAX_ROWSPAN) })
      column += columns
    }
    for (const [c, carried] of reaching) {
      carried.rowsLeft -= 1
      if (carried.rowsLeft <= 0) reaching.delete(c)
    }
    for (const { cell, columns, rows: span } of born) {
      if (span <= 1) continue
      for (let c = cell.column; c < cell.column + columns; c += 1) reaching.set(c, { cell, rowsLeft: span - 1 })
    }
    return { own, at }
  })
}

function headerCellCount(row: Element): number {
  return ownCells(row).filter((cell) => cell.tagName === 'TH').length
}

/** The column of each field: the first header from the left that matches one of its patterns. */
function columnsOf(headers: readonly PlacedCell[]): Partial<Record<Field, number>> {
  const columns: Partial<Record<Field, number>> = {}
  for (const field of FIELDS) {
    const header = headers.find((cell) => COLUMN_PATTERNS[field].some((pattern) => pattern.test(cell.text)))
    if (header !== undefined) columns[field] = header.column
  }
  return columns
}

/** The rows of a table's own, not those of tables nested in its cells. */
function tableRows(table: Element): Element[] {
  return Array.from(table.querySelectorAll('tr')).filter((row) => row.closest('table') === table)
}

function rowsOfTable(table: Element, limit: number): MmdvmRow[] {
  const elements = tableRows(table)
  const headerIndex = elements.findIndex((row) => headerCellCount(row) >= 2)
  if (headerIndex < 0) return []
  const laidOut = layOut(elements)
  const headers = laidOut[headerIndex]!.own
  if (!headers.some((cell) => STATION_LIST_HEADER.test(cell.text))) return []
  const columns = columnsOf(headers)
  if (columns.callsign === undefined) return []

  const rows: MmdvmRow[] = []
  for (const row of laidOut.slice(headerIndex + 1)) {
    if (rows.length >= limit) break
    if (row.own.length === 0) continue
    const read = (field: Field): string => {
      const column = columns[field]
      return column === undefined ? '' : (row.at.get(column)?.text ?? '')
    }
    const callsign = extractCallsign(read('callsign').split(' ')[0] ?? '')
    if (callsign === '') continue
    const modeText = read('mode')
    const slotText = read('timeslot')
    rows.push({
      callsign,
      timeText: read('timeText'),
      target: read('target'),
      mode: modeText === '' ? DEFAULT_MMDVM_MODE : modeText,
      timeslot: slotText !== '' ? slotText : timeslotFromMode(modeText),
      duration: read('duration'),
      rawText: row.own.map((cell) => cell.text).join(' | '),
    })
  }
  return rows
}

/** The station rows of every station-list table of the page, in page order, at most `limit`. */
export function readMmdvmRows(page: Document, limit = MMDVM_ROW_LIMIT): MmdvmRow[] {
  const rows: MmdvmRow[] = []
  for (const table of Array.from(page.querySelectorAll('table'))) {
    if (rows.length >= limit) break
    rows.push(...rowsOfTable(table, limit - rows.length))
  }
  return rows
}

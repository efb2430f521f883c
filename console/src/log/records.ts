// The check-in log: serial numbering, the two orders, and the operations on the list.
// Every function is pure: it returns a new list and never changes the one it was given.

import { baseCallsign, callsignText } from './callsign'
import type { ActivityInfo, Bilingual, CheckinRecord } from './types'

// ---- serials ----

const DECIMAL_SERIAL = /^\s*[0-9]+\s*$/

/**
 * A serial as a number, or null when the value is no serial: a whole number of at least 1, given as
 * a number or as a text of decimal digits with optional surrounding blanks. Numbers beyond the safe
 * integer range are refused too, since adding one to them would give the same number again.
 */
export function toSerial(value: unknown): number | null {
  let n: number
  if (typeof value === 'number') n = value
  else if (typeof value === 'string' && DECIMAL_SERIAL.test(value)) n = Number(value)
  else return null
  return Number.isSafeInteger(n) && n >= 1 ? n : null
}

export function isValidSerial(value: unknown): boolean {
  return toSerial(value) !== null
}

function highestSerial(records: readonly CheckinRecord[]): number {
  let highest = 0
  for (const record of records) {
    const serial = toSerial(record.serial)
    if (serial !== null && serial > highest) highest = serial
  }
  return highest
}

/** The serial the next added record receives. */
export function currentSerial(records: readonly CheckinRecord[], nextSerial: unknown): number {
  return toSerial(nextSerial) ?? highestSerial(records) + 1
}

/**
 * The next serial of a restored log. Every change keeps it above the highest serial in the log, so
 * one at or below it can only come from a store that lost part of a write; the next record would
 * repeat a serial, so it moves up to the highest serial plus one.
 */
export function reconciledNextSerial(records: readonly CheckinRecord[], nextSerial: number | null): number | null {
  if (nextSerial === null) return null
  const highest = highestSerial(records)
  return nextSerial <= highest ? highest + 1 : nextSerial
}

/** What the record counter shows as logged: deleted records keep counting. */
export function loggedCount(records: readonly CheckinRecord[], nextSerial: unknown): number {
  return Math.max(records.length, currentSerial(records, nextSerial) - 1)
}

// ---- times ----

const LOCAL_TIME = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,3})\d*)?)?$/
const ZONED_TIME = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?(?:Z|[+-]\d{2}:\d{2})$/

/** Milliseconds of a record time; a time without a zone is local. NaN when it cannot be read. */
export function parseRecordTime(text: unknown): number {
  if (typeof text !== 'string') return Number.NaN
  const trimmed = text.trim()
  const local = LOCAL_TIME.exec(trimmed)
  if (local) {
    const [, y, mo, d, h, mi, s, ms] = local
    const month = Number(mo)
    const day = Number(d)
    const hour = Number(h)
    const minute = Number(mi)
    const second = s === undefined ? 0 : Number(s)
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return Number.NaN
    const date = new Date(Number(y), month - 1, day, hour, minute, second, ms === undefined ? 0 : Number(ms.padEnd(3, '0')))
    return date.getTime()
  }
  if (ZONED_TIME.test(trimmed)) return Date.parse(trimmed)
  return Number.NaN
}

function two(n: number): string {
  return String(n).padStart(2, '0')
}

/** The local minute of a moment, as record times are written: YYYY-MM-DDTHH:MM. */
export function localMinute(date: Date): string {
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}T${two(date.getHours())}:${two(date.getMinutes())}`
}

// ---- orders ----

/** Ascending times; a time that cannot be read ties with everything. */
function compareTimes(a: number, b: number): number {
  if (Number.isNaN(a) || Number.isNaN(b)) return 0
  return a - b
}

function sortedBy(records: readonly CheckinRecord[], compare: (a: CheckinRecord, b: CheckinRecord) => number): CheckinRecord[] {
  // Array.prototype.sort is stable, so remaining ties keep list order.
  return [...records].sort(compare)
}

/** Serial ascending (no serial counts as 0), then time ascending, then list order. The order of exports. */
export function logOrder(records: readonly CheckinRecord[]): CheckinRecord[] {
  return sortedBy(records, (a, b) => {
    const bySerial = (toSerial(a.serial) ?? 0) - (toSerial(b.serial) ?? 0)
    if (bySerial !== 0) return bySerial
    return compareTimes(parseRecordTime(a.time), parseRecordTime(b.time))
  })
}

function displayMoment(record: CheckinRecord): number {
  return typeof record.createdAt === 'string' && record.createdAt !== ''
    ? parseRecordTime(record.createdAt)
    : parseRecordTime(record.time)
}

/** Serial descending, then newest first, then list order. The order of the log table. */
export function displayOrder(records: readonly CheckinRecord[]): CheckinRecord[] {
  return sortedBy(records, (a, b) => {
    const bySerial = (toSerial(b.serial) ?? 0) - (toSerial(a.serial) ?? 0)
    if (bySerial !== 0) return bySerial
    return compareTimes(displayMoment(b), displayMoment(a))
  })
}

// ---- operations ----

/** What the entry form hands over when it adds a record. */
export interface RecordFields {
  prefix: string
  callsign: string
  qth: string
  device: string
  antenna: string
  power: string
  mode: string
  signal: string
  remarks: string
}

/** What the edit dialog hands over; `prefix`, serial and header copies are not editable. */
export interface RecordEdit {
  callsign: string
  time: string
  qth: string
  device: string
  antenna: string
  power: string
  mode: string
  signal: string
  remarks: string
}

export interface AddResult {
  records: CheckinRecord[]
  record: CheckinRecord
  nextSerial: number
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : ''
}

/** Appends a record with the current serial; the caller stores `nextSerial` in the header. */
export function addRecord(
  records: readonly CheckinRecord[],
  fields: RecordFields,
  activity: Pick<ActivityInfo, 'name' | 'controlCallsign' | 'controlQth' | 'controlDevice' | 'controlAntenna' | 'nextSerial'>,
  now: Date,
  newId: () => string,
): AddResult {
  const serial = currentSerial(records, activity.nextSerial)
  const stamp = now.toISOString()
  const record: CheckinRecord = {
    id: newId(),
    createdAt: stamp,
    serial,
    prefix: text(fields.prefix),
    callsign: callsignText(text(fields.callsign), true),
    time: localMinute(now),
    qth: text(fields.qth),
    device: text(fields.device),
    antenna: text(fields.antenna),
    power: text(fields.power),
    mode: text(fields.mode),
    signal: text(fields.signal),
    remarks: text(fields.remarks),
    activityName: text(activity.name),
    controlCallsign: callsignText(text(activity.controlCallsign), true),
    controlQth: text(activity.controlQth),
    controlDevice: text(activity.controlDevice),
    controlAntenna: text(activity.controlAntenna),
    updatedAt: stamp,
  }
  return { records: [...records, record], record, nextSerial: serial + 1 }
}

export interface UpdateResult {
  records: CheckinRecord[]
  /** The updated record, or null when no record has that id (the list is then unchanged). */
  record: CheckinRecord | null
}

/** Replaces the editable fields of one record; serial, creation, prefix and header copies stay. */
export function updateRecord(records: readonly CheckinRecord[], id: string, edit: RecordEdit, now: Date): UpdateResult {
  const index = records.findIndex((r) => r.id === id)
  const old = records[index]
  if (index < 0 || old === undefined) return { records: [...records], record: null }
  const record: CheckinRecord = {
    ...old,
    callsign: callsignText(text(edit.callsign), true),
    time: text(edit.time),
    qth: text(edit.qth),
    device: text(edit.device),
    antenna: text(edit.antenna),
    power: text(edit.power),
    mode: text(edit.mode),
    signal: text(edit.signal),
    remarks: text(edit.remarks),
    updatedAt: now.toISOString(),
  }
  const next = [...records]
  next[index] = record
  return { records: next, record }
}

/** Removes the records with these ids; the others keep their serials. */
export function deleteRecords(records: readonly CheckinRecord[], ids: Iterable<string>): CheckinRecord[] {
  const gone = new Set(ids)
  return records.filter((r) => !gone.has(r.id))
}

export interface MoveResult {
  /** The whole list in its new display order, renumbered from the top down. */
  records: CheckinRecord[]
  nextSerial: number
}

/**
 * Drag move on the whole list in display order: the dragged record takes the target's place and
 * every record is renumbered without gaps, the top row keeping the highest number.
 * Null when nothing changes (unknown id, or a record dropped on itself).
 */
export function moveRecord(
  records: readonly CheckinRecord[],
  dragId: string,
  targetId: string,
  nextSerial: unknown,
): MoveResult | null {
  const order = displayOrder(records)
  const from = order.findIndex((r) => r.id === dragId)
  const to = order.findIndex((r) => r.id === targetId)
  if (from < 0 || to < 0 || from === to) return null
  const [dragged] = order.splice(from, 1)
  if (dragged === undefined) return null
  order.splice(to, 0, dragged)

  const belowCurrent = currentSerial(records, nextSerial) - 1
  let top = isValidSerial(belowCurrent) ? belowCurrent : order.length
  if (order.length > top) top = order.length
  const renumbered = order.map((record, i) => ({ ...record, serial: top - i }))
  return { records: renumbered, nextSerial: top + 1 }
}

export type SetLoggedCountResult =
  | { ok: true; nextSerial: number; notice: Bilingual }
  | { ok: false; notice: Bilingual }

export const LOGGED_COUNT_REFUSED: Bilingual = {
  zh: '已记录条数需要填写非负整数',
  en: 'Logged count must be a non-negative integer.',
}

const DECIMAL_COUNT = /^[0-9]+$/

/**
 * The record counter's dialog: the operator says how many are logged, and numbering continues after
 * that, or after the highest serial in the list when that is higher, so no serial is given twice.
 * Only plain decimal digits are accepted; empty counts as 0.
 */
export function setLoggedCount(records: readonly CheckinRecord[], entered: string | number): SetLoggedCountResult {
  let count: number
  if (typeof entered === 'number') {
    count = entered
  } else {
    const trimmed = entered.trim()
    if (trimmed === '') count = 0
    else if (DECIMAL_COUNT.test(trimmed)) count = Number(trimmed)
    else return { ok: false, notice: LOGGED_COUNT_REFUSED }
  }
  if (!Number.isSafeInteger(count) || count < 0) return { ok: false, notice: LOGGED_COUNT_REFUSED }
  const nextSerial = Math.max(count, highestSerial(records)) + 1
  const n = nextSerial - 1
  return {
    ok: true,
    nextSerial,
    notice: {
      zh: `已记录 ${n} 条，当前序号从 ${nextSerial} 开始`,
      en: `${n} logged; current serial starts at ${nextSerial}.`,
    },
  }
}

/** How many other records belong to the same station as `callsign`. */
export function sameStationCount(records: readonly CheckinRecord[], callsign: string, leaveOutId?: string): number {
  const base = baseCallsign(callsign)
  if (base === '') return 0
  let count = 0
  for (const record of records) {
    if (leaveOutId !== undefined && record.id === leaveOutId) continue
    if (recordBase(record) === base) count += 1
  }
  return count
}

// Every Enter checks the whole log for the station, so each record's base callsign is worked out
// once and kept with the record object; the text is compared too, so a changed callsign is never
// answered from the cache.
const recordBases = new WeakMap<CheckinRecord, { callsign: string; base: string }>()
function recordBase(record: CheckinRecord): string {
  const callsign = text(record.callsign)
  const known = recordBases.get(record)
  if (known?.callsign === callsign) return known.base
  const base = baseCallsign(callsign)
  recordBases.set(record, { callsign, base })
  return base
}

// ---- loading ----

const TEXT_FIELDS = [
  'createdAt',
  'prefix',
  'callsign',
  'time',
  'qth',
  'device',
  'antenna',
  'power',
  'mode',
  'signal',
  'remarks',
  'activityName',
  'controlCallsign',
  'controlQth',
  'controlDevice',
  'controlAntenna',
  'updatedAt',
] as const

const OPTIONAL_TEXT_FIELDS = ['operatorName', 'frequency'] as const

/** Stored text that was written as a number or a flag still reads as that text. */
function storedText(value: unknown): string | null {
  if (typeof value === 'string') return value
  if ((typeof value === 'number' && Number.isFinite(value)) || typeof value === 'boolean') return String(value)
  return null
}

function isRecordLike(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

export interface NormaliseResult {
  records: CheckinRecord[]
  /** Entries of the stored array that were not records (null, numbers, texts, arrays) and were left out. */
  skipped: number
  /** Records that had no usable id, or one already taken, and were given a new one. */
  reidentified: number
}

/**
 * A stored list made fit for use: every record gets a valid serial (stored ones kept, texts converted,
 * missing ones given from `serialStart` upwards past the serials in use), missing texts read as empty,
 * and members this console does not know are carried along untouched. Ids must be unique for editing
 * and deleting, so a record without an id, or with one taken by an earlier record, gets a new one.
 */
export function normaliseRecordList(stored: unknown, serialStart: unknown, newId: () => string): NormaliseResult {
  const entries = Array.isArray(stored) ? stored : []
  const candidates = entries.filter(isRecordLike)
  const skipped = entries.length - candidates.length

  const used = new Set<number>()
  for (const raw of candidates) {
    const serial = toSerial(raw.serial)
    if (serial !== null) used.add(serial)
  }
  let next = toSerial(serialStart) ?? 1

  const ids = new Set<string>()
  let reidentified = 0
  const records = candidates.map((raw): CheckinRecord => {
    let serial = toSerial(raw.serial)
    if (serial === null) {
      while (used.has(next)) next += 1
      serial = next
      used.add(next)
      next += 1
    }
    let id = typeof raw.id === 'string' ? raw.id : ''
    if (id === '' || ids.has(id)) {
      id = newId()
      reidentified += 1
    }
    ids.add(id)

    const record = { ...raw, id, serial } as Record<string, unknown>
    for (const field of TEXT_FIELDS) record[field] = storedText(raw[field]) ?? ''
    for (const field of OPTIONAL_TEXT_FIELDS) {
      if (!(field in raw)) continue
      const value = storedText(raw[field])
      if (value === null) delete record[field]
      else record[field] = value
    }
    return record as unknown as CheckinRecord
  })
  return { records, skipped, reidentified }
}

/** `normaliseRecordList` without the counts. */
export function normaliseRecords(stored: unknown, serialStart: unknown, newId: () => string): CheckinRecord[] {
  return normaliseRecordList(stored, serialStart, newId).records
}

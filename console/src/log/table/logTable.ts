// The log table's rules, free of any framework: shown rows, cells, selection,
// drag state and the edit dialog's opening and saving.
import { composeCallsign, splitCallsign } from '../entry/entryForm'
import { localMinute, type RecordEdit } from '../records'
import type { Bilingual, CheckinRecord } from '../types'

/** The fields the search looks through, joined in this order. */
const SEARCH_FIELDS = ['callsign', 'operatorName', 'qth', 'device', 'antenna', 'power', 'frequency', 'mode', 'signal', 'remarks'] as const

export function recordSearchText(record: Partial<CheckinRecord>): string {
  return SEARCH_FIELDS.map((f) => {
    const v = record[f]
    return typeof v === 'string' ? v : v == null ? '' : String(v)
  })
    .join(' ')
    .toLowerCase()
}

/** The rows the table shows for a search text, from the log already in display order. */
export function shownRecords<T extends Partial<CheckinRecord>>(displayOrdered: readonly T[], search: string): T[] {
  const q = search.trim().toLowerCase()
  if (q === '') return displayOrdered.slice()
  return displayOrdered.filter((r) => recordSearchText(r).includes(q))
}

/** Hour and minute of a record time, "-" when it has none. */
export function timeCell(time: string | undefined): string {
  if (!time) return '-'
  return time.replace('T', ' ').slice(11, 16)
}

export function cellText(value: string | undefined): string {
  return value ? value : '-'
}

export function allShownSelected(shownIds: readonly string[], selection: ReadonlySet<string>): boolean {
  return shownIds.length > 0 && shownIds.every((id) => selection.has(id))
}

/** Select All over what is shown; rows the search hides keep their state. */
export function toggleSelectAll(shownIds: readonly string[], selection: ReadonlySet<string>): Set<string> {
  const next = new Set(selection)
  if (allShownSelected(shownIds, selection)) for (const id of shownIds) next.delete(id)
  else for (const id of shownIds) next.add(id)
  return next
}

export function toggleSelected(id: string, selection: ReadonlySet<string>): Set<string> {
  const next = new Set(selection)
  if (next.has(id)) next.delete(id)
  else next.add(id)
  return next
}

export const DELETED_NOTICE: Bilingual = { zh: '已删除选中记录', en: 'Selected records deleted.' }
export const MOVED_NOTICE: Bilingual = { zh: '记录顺序和序号已更新', en: 'Record order and serials updated.' }
export const EDIT_NO_CALLSIGN_NOTICE: Bilingual = { zh: '请填写呼号', en: 'Enter a callsign.' }
export const EDIT_SAVED_NOTICE: Bilingual = { zh: '记录已修改', en: 'Record saved.' }

/** Rows drawn beyond the view on each side, so a quick scroll does not show blanks. */
export const WINDOW_MARGIN_ROWS = 6

/** The rows [start, end) to draw for a scroll position; fixed row height. */
export function visibleWindow(count: number, scrollTop: number, viewHeight: number, rowHeight: number): { start: number; end: number } {
  const first = Math.floor(Math.max(0, scrollTop) / rowHeight)
  const last = Math.ceil((Math.max(0, scrollTop) + Math.max(0, viewHeight)) / rowHeight)
  const start = Math.min(count, Math.max(0, first - WINDOW_MARGIN_ROWS))
  const end = Math.min(count, last + WINDOW_MARGIN_ROWS)
  return { start, end: Math.max(start, end) }
}

export interface DragState {
  dragId: string | null
  dropTargetId: string | null
}

/**
 * The type under which a row's drag carries its record id. Anything else dragged over the rows (a
 * file, an image, text from another program) lacks it and never moves a record.
 */
export const RECORD_DRAG_TYPE = 'application/x-corvane-record'

export function carriesRecord(types: readonly string[] | DOMStringList | null | undefined): boolean {
  if (!types) return false
  return Array.prototype.includes.call(types, RECORD_DRAG_TYPE) as boolean
}

export function idleDrag(): DragState {
  return { dragId: null, dropTargetId: null }
}

const isIdle = (state: DragState): boolean => state.dragId === null && state.dropTargetId === null

export function dragStart(id: string): DragState {
  return { dragId: id, dropTargetId: null }
}

/**
 * A row other than the dragged one becomes the marked drop target; the mark stays until another
 * row takes it. A drag of something else over the rows ends whatever drag state was left behind.
 */
export function dragOver(state: DragState, rowId: string, ownDrag = true): DragState {
  if (!ownDrag) return isIdle(state) ? state : idleDrag()
  if (state.dragId === null || rowId === state.dragId) return state
  return state.dropTargetId === rowId ? state : { dragId: state.dragId, dropTargetId: rowId }
}

/**
 * A drop gives the move to run, if any; the drag state is cleared in every case. `carriedId` is
 * the record id the drop carries under its own type (null when it carries none): only a drop
 * of the drag under way moves anything, so a state left behind by a lost drag end cannot.
 */
export function dropOn(
  state: DragState,
  rowId: string,
  carriedId: string | null,
): { state: DragState; move: { dragId: string; targetId: string } | null } {
  if (state.dragId === null || carriedId !== state.dragId || rowId === state.dragId) return { state: idleDrag(), move: null }
  return { state: idleDrag(), move: { dragId: state.dragId, targetId: rowId } }
}

export interface EditFields {
  prefix: string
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

export function openEditFields(record: Partial<CheckinRecord>, now: Date): EditFields {
  const { prefix, callsign } = splitCallsign(record.callsign ?? '')
  return {
    prefix,
    callsign,
    time: record.time ? record.time : localMinute(now),
    qth: record.qth ?? '',
    device: record.device ?? '',
    antenna: record.antenna ?? '',
    power: record.power ?? '',
    mode: record.mode ? record.mode : 'FM',
    signal: record.signal ?? '',
    remarks: record.remarks ?? '',
  }
}

export type EditUpdate = RecordEdit

export type EditDecision =
  | { kind: 'noCallsign'; notice: Bilingual }
  | { kind: 'gone' }
  | { kind: 'save'; update: EditUpdate; notice: Bilingual }

/** What Save does with the dialog's fields; `former` is the record as the log holds it now, or undefined when it is gone. */
export function decideEditSave(fields: EditFields, former: Partial<CheckinRecord> | undefined, now: Date): EditDecision {
  const callsign = composeCallsign(fields.prefix, fields.callsign)
  if (callsign === '') return { kind: 'noCallsign', notice: EDIT_NO_CALLSIGN_NOTICE }
  if (former === undefined) return { kind: 'gone' }
  const time = fields.time !== '' ? fields.time : former.time ? former.time : localMinute(now)
  return {
    kind: 'save',
    notice: EDIT_SAVED_NOTICE,
    update: {
      callsign,
      time,
      qth: fields.qth,
      device: fields.device,
      antenna: fields.antenna,
      power: fields.power,
      mode: fields.mode,
      signal: fields.signal,
      remarks: fields.remarks,
    },
  }
}

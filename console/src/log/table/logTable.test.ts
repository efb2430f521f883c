import { describe, expect, it } from 'vitest'
import type { CheckinRecord } from '../types'
import {
  allShownSelected,
  cellText,
  decideEditSave,
  carriesRecord,
  dragOver,
  RECORD_DRAG_TYPE,
  dragStart,
  dropOn,
  idleDrag,
  openEditFields,
  recordSearchText,
  shownRecords,
  timeCell,
  toggleSelectAll,
  toggleSelected,
  visibleWindow,
  WINDOW_MARGIN_ROWS,
  type EditFields,
} from './logTable'

function rec(id: string, over: Partial<CheckinRecord> = {}): CheckinRecord {
  return {
    id, createdAt: '2025-03-01T12:00:00.000Z', serial: 1, prefix: '', callsign: id.toUpperCase(), time: '2025-03-01T20:05',
    qth: '', device: '', antenna: '原装', power: 'L', mode: '', signal: '59', remarks: '', activityName: 'net',
    controlCallsign: 'BY1OP', controlQth: 'OPQTH', controlDevice: 'OPDEV', controlAntenna: 'OPANT', updatedAt: '2025-03-01T12:00:00.000Z',
    ...over,
  }
}

describe('search', () => {
  const log = [
    rec('a', { callsign: 'BA1ABC', qth: '北京 海淀', device: 'FT-991A', remarks: '热点' }),
    rec('b', { callsign: 'BG7XYZ', qth: '广州', device: 'IC-705', operatorName: 'Wang', frequency: '439.460' }),
    rec('c', { callsign: 'BH4QQQ', qth: 'Shanghai', mode: 'DMR', signal: '57' }),
  ]

  it('joins the searched fields with single blanks, lower-cased, missing ones empty', () => {
    expect(recordSearchText({ callsign: 'BA1ABC', qth: 'Q', remarks: 'R' })).toBe('ba1abc  q       r')
    expect(recordSearchText(log[1]!)).toBe('bg7xyz wang 广州 ic-705 原装 l 439.460  59 ')
  })

  it.each([
    ['', ['a', 'b', 'c']],
    ['   ', ['a', 'b', 'c']],
    ['ba1', ['a']],
    ['  BA1abc ', ['a']],
    ['shanghai', ['c']],
    ['海淀 ft', ['a']],
    ['wang', ['b']],
    ['439.46', ['b']],
    ['dmr 57', ['c']],
    ['原装', ['a', 'b', 'c']],
    ['nothing', []],
  ])('%j shows %j', (q, ids) => {
    expect(shownRecords(log, q).map((r) => r.id)).toEqual(ids)
  })

  it('keeps the order it is given and returns a new list', () => {
    const reversed = log.slice().reverse()
    const shown = shownRecords(reversed, '')
    expect(shown.map((r) => r.id)).toEqual(['c', 'b', 'a'])
    expect(shown).not.toBe(reversed)
  })
})

describe('cells', () => {
  it.each([
    ['2025-03-01T20:05', '20:05'],
    ['2025-03-01T07:09', '07:09'],
    ['', '-'],
    [undefined, '-'],
  ])('time %j shows %j', (time, shown) => {
    expect(timeCell(time)).toBe(shown)
  })

  it.each([['北京', '北京'], ['', '-'], [undefined, '-']])('text %j shows %j', (v, shown) => {
    expect(cellText(v)).toBe(shown)
  })
})

describe('select all over the shown rows', () => {
  const log = [rec('a', { qth: '北京' }), rec('b', { qth: '北京' }), rec('c', { qth: '上海' }), rec('d', { qth: '上海' })]
  const ids = (q: string) => shownRecords(log, q).map((r) => r.id)

  it('selects only what a search shows; clearing the search leaves the rest unselected', () => {
    const sel = toggleSelectAll(ids('北京'), new Set())
    expect([...sel].sort()).toEqual(['a', 'b'])
    expect(allShownSelected(ids('北京'), sel)).toBe(true)
    expect(allShownSelected(ids(''), sel)).toBe(false)
  })

  it('a second press cancels the shown rows and keeps hidden selected ones', () => {
    let sel = toggleSelected('c', new Set())
    sel = toggleSelectAll(ids('北京'), sel)
    sel = toggleSelectAll(ids('北京'), sel)
    expect([...sel]).toEqual(['c'])
  })

  it('with some shown rows selected it selects the rest', () => {
    const sel = toggleSelectAll(ids(''), new Set(['b']))
    expect([...sel].sort()).toEqual(['a', 'b', 'c', 'd'])
  })

  it('with no row shown there is nothing to select or cancel', () => {
    const sel = toggleSelectAll([], new Set(['a']))
    expect([...sel]).toEqual(['a'])
    expect(allShownSelected([], sel)).toBe(false)
  })

  it('a check box toggles one record and leaves the given set alone', () => {
    const before = new Set(['a'])
    expect([...toggleSelected('b', before)].sort()).toEqual(['a', 'b'])
    expect([...toggleSelected('a', before)]).toEqual([])
    expect([...before]).toEqual(['a'])
  })
})

describe('drag and drop', () => {
  it('marks the row dragged over, not the dragged row, and keeps the mark until another row takes it', () => {
    let s = dragStart('x')
    expect(s).toEqual({ dragId: 'x', dropTargetId: null })
    s = dragOver(s, 'x')
    expect(s.dropTargetId).toBeNull()
    s = dragOver(s, 'y')
    expect(s.dropTargetId).toBe('y')
    s = dragOver(s, 'x')
    expect(s.dropTargetId).toBe('y')
    s = dragOver(s, 'z')
    expect(s.dropTargetId).toBe('z')
  })

  it.each([
    ['a drop on another row moves', dragStart('x'), 'y', 'x', { dragId: 'x', targetId: 'y' }],
    ['a drop on the dragged row does nothing', dragStart('x'), 'x', 'x', null],
    ['a drop without a drag does nothing', idleDrag(), 'y', 'x', null],
    ['a drop carrying no record (a file, an image, text) does nothing', { dragId: 'x', dropTargetId: 'y' }, 'y', null, null],
    ['a drop of another drag than the one left behind does nothing', { dragId: 'x', dropTargetId: 'y' }, 'y', 'z', null],
  ])('%s and clears the drag', (_t, state, row, carried, move) => {
    const r = dropOn(state, row, carried)
    expect(r.move).toEqual(move)
    expect(r.state).toEqual(idleDrag())
  })

  it('dragging over without a drag under way marks nothing', () => {
    expect(dragOver(idleDrag(), 'y')).toEqual(idleDrag())
  })

  it('a drag of something else over a row clears a drag state and mark left behind', () => {
    const left = dragOver(dragStart('x'), 'y')
    expect(dragOver(left, 'z', false)).toEqual(idleDrag())
    const idle = idleDrag()
    expect(dragOver(idle, 'z', false)).toBe(idle)
  })

  it.each([
    [['text/plain', RECORD_DRAG_TYPE], true],
    [['Files'], false],
    [['text/plain', 'text/uri-list'], false],
    [[], false],
  ])('a drag with the types %j carries a record: %s', (types, carries) => {
    expect(carriesRecord(types)).toBe(carries)
  })
})

describe('edit dialog', () => {
  const now = new Date(2025, 2, 2, 9, 7, 30)

  it('opens with the callsign split, mode FM when empty and the current minute when the record has no time', () => {
    const f = openEditFields(rec('a', { callsign: 'B4/BA1ABC', mode: '', time: '', qth: 'Q', power: '' }), now)
    expect(f).toEqual({
      prefix: 'B4', callsign: 'BA1ABC', time: '2025-03-02T09:07', qth: 'Q', device: '', antenna: '原装', power: '', mode: 'FM', signal: '59', remarks: '',
    })
  })

  it('opens with the record values where it has them, empty where they are missing', () => {
    const stored = { id: 'z', callsign: 'BA1ABC', time: '2025-03-01T20:05', mode: 'DMR' } as Partial<CheckinRecord>
    expect(openEditFields(stored, now)).toEqual({
      prefix: '', callsign: 'BA1ABC', time: '2025-03-01T20:05', qth: '', device: '', antenna: '', power: '', mode: 'DMR', signal: '', remarks: '',
    })
  })

  const fields = (over: Partial<EditFields> = {}): EditFields => ({
    prefix: '', callsign: 'BA1ABC', time: '2025-03-01T21:00', qth: ' Q ', device: 'D', antenna: 'A', power: 'P', mode: 'FM', signal: 'S', remarks: 'R', ...over,
  })

  it.each([
    [fields({ callsign: '' })],
    [fields({ prefix: '4', callsign: '' })],
  ])('refuses to save without a callsign (%#)', (f) => {
    expect(decideEditSave(f, rec('a'), now)).toEqual({ kind: 'noCallsign', notice: { zh: '请填写呼号', en: 'Enter a callsign.' } })
  })

  it('closes silently when the record is gone', () => {
    expect(decideEditSave(fields(), undefined, now)).toEqual({ kind: 'gone' })
  })

  it.each([
    ['the dialog time', '2025-03-01T21:00', '2025-03-01T20:05', '2025-03-01T21:00'],
    ['the former time when the field was cleared', '', '2025-03-01T20:05', '2025-03-01T20:05'],
    ['the current minute when both are empty', '', '', '2025-03-02T09:07'],
  ])('saves %s', (_t, dialogTime, formerTime, saved) => {
    const d = decideEditSave(fields({ time: dialogTime }), rec('a', { time: formerTime }), now)
    expect(d.kind === 'save' && d.update.time).toBe(saved)
  })

  it('saves the composed callsign and the other fields as typed', () => {
    expect(decideEditSave(fields({ prefix: '4' }), rec('a'), now)).toEqual({
      kind: 'save',
      notice: { zh: '记录已修改', en: 'Record saved.' },
      update: { callsign: 'B4/BA1ABC', time: '2025-03-01T21:00', qth: ' Q ', device: 'D', antenna: 'A', power: 'P', mode: 'FM', signal: 'S', remarks: 'R' },
    })
  })
})

describe('the drawn window of rows', () => {
  const m = WINDOW_MARGIN_ROWS
  it.each([
    ['an empty log', 0, 0, 400, { start: 0, end: 0 }],
    ['a short log, all drawn', 10, 0, 400, { start: 0, end: 10 }],
    ['the top of a long log', 500, 0, 290, { start: 0, end: 29 + m }],
    ['the middle of a long log', 500, 2900, 290, { start: 290 - m, end: 319 + m }],
    ['a position between rows', 500, 2915, 290, { start: 291 - m, end: 321 + m }],
    ['the bottom of a long log', 500, 5000 - 290, 290, { start: 471 - m, end: 500 }],
    ['a scroll beyond the end', 20, 10_000, 290, { start: 20, end: 20 }],
    ['a negative scroll', 500, -50, 290, { start: 0, end: 29 + m }],
  ])('%s', (_t, count, top, height, expected) => {
    expect(visibleWindow(count, top, height, 10)).toEqual(expected)
  })
})

import { describe, expect, it } from 'vitest'
import { selectedColumns } from './columns'
import { clockText, DEFAULT_SUPPORT_CONTACT, describeLogSheet, footerText, recordCell, summaryLine, timeSpan } from './logSheet'
import { makeActivity, makeRecord, netLog } from './fixtures.testing'

describe('time column', () => {
  it.each([
    ['2024-06-05T20:15', '20:15'],
    ['2024-06-05T07:05:59', '07:05'],
    ['2024-06-05 23:59', '23:59'],
    ['7:05', '07:05'],
    ['', '-'],
    ['   ', '-'],
    ['昨天', '-'],
  ])('%j shows %j', (time, shown) => {
    expect(clockText(time)).toBe(shown)
  })

  it('keeps the stored wall-clock time of a zoned text instead of converting it', () => {
    expect(clockText('2024-06-05T20:15:00Z')).toBe('20:15')
  })

  it('spans from the first to the last record in log order, empty for no records', () => {
    expect(timeSpan([])).toBe('')
    const ordered = describeLogSheet(netLog(), makeActivity(), { defaultName: 'x' }).rows
    expect(ordered[3]![7]).toBe('20:01--20:12')
  })
})

describe('summary line', () => {
  it('leaves out empty parts and joins the rest with two blanks', () => {
    const activity = makeActivity({ controlCallsign: '', controlDevice: '  ', controlAntenna: '' })
    expect(summaryLine(activity, '20:01--20:12')).toBe('江苏南京  25W  20:01--20:12')
    expect(summaryLine(makeActivity({ controlCallsign: 'bg4 xyz' }), '')).toBe('BG4XYZ  江苏南京  MMDVM 热点  GP  25W')
  })
})

describe('record cells', () => {
  it.each([
    [{ mode: 'FM', remarks: '备注' }, 'FM'],
    [{ mode: '', remarks: '备注' }, '备注'],
    [{ mode: '', remarks: '' }, ''],
  ])('the mode column of %j is %j', (fields, shown) => {
    expect(recordCell(makeRecord(fields), 'mode')).toBe(shown)
  })

  it.each([
    [5, 5],
    [0, ''],
    [-3, ''],
    [2.5, ''],
  ])('the serial %j is written as %j', (serial, shown) => {
    expect(recordCell(makeRecord({ serial }), 'sn')).toBe(shown)
  })

  it('writes the stored callsign as logged', () => {
    expect(recordCell(makeRecord({ callsign: 'B4/BG4AAA' }), 'callsign')).toBe('B4/BG4AAA')
  })
})

describe('columns and footer', () => {
  it.each([
    [undefined, 8],
    [null, 8],
    [{}, 8],
    [{ antenna: true, power: true, mode: true }, 8],
    [{ antenna: false, power: false, mode: false }, 5],
  ])('options %j select %i columns', (options, count) => {
    expect(selectedColumns(options)).toHaveLength(count)
  })

  it('names the support contact after the fixed text', () => {
    expect(footerText('某某')).toBe('本日志由 Corvane 自动生成，技术支持某某')
    expect(describeLogSheet([], makeActivity(), { defaultName: 'x' }).rows[4]![0]).toBe(footerText(DEFAULT_SUPPORT_CONTACT))
  })
})

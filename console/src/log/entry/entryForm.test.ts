import { describe, expect, it } from 'vitest'
import {
  FIRST_CHECKIN_NOTE,
  composeCallsign,
  decideAdd,
  defaultEntryFields,
  firstCheckinNote,
  indicatorLine,
  normaliseCallsignInput,
  normalisedCaret,
  prefixRule,
  resetEntryFields,
  splitCallsign,
  type EntryFields,
} from './entryForm'

function form(over: Partial<EntryFields> = {}): EntryFields {
  return { ...defaultEntryFields(), ...over }
}

describe('defaults', () => {
  it('start with power L, report 59, antenna 原装 and everything else empty', () => {
    expect(defaultEntryFields()).toEqual({
      prefix: '', callsign: '', qth: '', device: '', mode: '', power: 'L', signal: '59', antenna: '原装', remarks: '',
    })
  })

  it('reset puts every field back in place and keeps the object', () => {
    const f = form({ prefix: '4', callsign: 'BA1ABC', qth: 'X', device: 'D', mode: 'FM', power: '25W', signal: '57', antenna: 'GP', remarks: 'r' })
    const same = f
    resetEntryFields(f)
    expect(f).toBe(same)
    expect(f).toEqual(defaultEntryFields())
  })
})

describe('callsign input normalisation', () => {
  it.each([
    ['ba1abc', 'BA1ABC'],
    ['ba 1-abc', 'BA1ABC'],
    ['ba1abc/p', 'BA1ABCP'],
    ['ＢＡ１ａｂｃ', 'BA1ABC'],
    ['b\u3000a1', 'BA1'],
    ['中文', ''],
    ['', ''],
  ])('%j becomes %j', (typed, shown) => {
    expect(normaliseCallsignInput(typed)).toBe(shown)
  })

  it.each([
    ['ba-1abc', 3, 2],
    ['ba-1abc', 4, 3],
    ['ba1abc', 6, 6],
    ['  ba', 0, 0],
  ])('caret in %j at %i lands at %i', (text, caret, expected) => {
    expect(normalisedCaret(text, caret)).toBe(expected)
  })
})

describe('prefix rule', () => {
  it.each([
    ['4', 'B4'],
    [' 4 ', 'B4'],
    ['４', 'B4'],
    ['12', 'B12'],
    ['b4', 'B4'],
    ['BY', 'BY'],
    ['', ''],
    ['-', ''],
    ['4/BA1ABC', '4/BA1ABC'],
    ['b4//ba1abc', 'B4/BA1ABC'],
  ])('%j becomes %j', (typed, ruled) => {
    expect(prefixRule(typed)).toBe(ruled)
  })
})

describe('compose callsign', () => {
  it.each([
    ['', 'ba1abc', 'BA1ABC'],
    ['4', 'BA1ABC', 'B4/BA1ABC'],
    ['B4', 'BA1ABC', 'B4/BA1ABC'],
    ['4', '', ''],
    ['4', '/', ''],
    ['B4', '/BA1ABC', 'B4/BA1ABC'],
    ['', '', ''],
    ['', '//', ''],
    ['BA1ABC', 'P', 'BA1ABC/P'],
    ['', 'ＢＡ１ＡＢＣ', 'BA1ABC'],
    ['4/BA1ABC', 'P', '4/BA1ABC/P'],
  ])('prefix %j and callsign %j give %j', (prefix, callsign, full) => {
    expect(composeCallsign(prefix, callsign)).toBe(full)
  })
})

describe('split callsign', () => {
  it.each([
    ['B4/BA1ABC', 'B4', 'BA1ABC'],
    ['BA1ABC/P', 'BA1ABC', 'P'],
    ['BA1ABC', '', 'BA1ABC'],
    ['b4/ba1abc', 'B4', 'BA1ABC'],
    ['B4/BA1ABC/P', 'B4/BA1ABC', 'P'],
    ['/BA1ABC', '', '/BA1ABC'],
    ['', '', ''],
  ])('%j splits into %j and %j', (full, prefix, callsign) => {
    expect(splitCallsign(full)).toEqual({ prefix, callsign })
  })

  it.each(['B4/BA1ABC', 'BA1ABC/P', 'BA1ABC', 'B4/BA1ABC/P', 'BG7XYZ/QRP', 'VK2/BA1ABC/M'])('%j composes back to itself', (full) => {
    const { prefix, callsign } = splitCallsign(full)
    expect(composeCallsign(prefix, callsign)).toBe(full)
  })
})

describe('first-check-in note', () => {
  it.each([
    // callsign, remarks, history, profile -> notes
    ['', FIRST_CHECKIN_NOTE, 0, false, ''],
    ['', '热点', 0, false, '热点'],
    ['BA1ABC', '', 0, false, FIRST_CHECKIN_NOTE],
    ['BA1ABC', '热点', 0, false, '热点'],
    ['BA1ABC', FIRST_CHECKIN_NOTE, 0, false, FIRST_CHECKIN_NOTE],
    ['BA1ABC', '', 0, true, ''],
    ['BA1ABC', FIRST_CHECKIN_NOTE, 0, true, ''],
    ['BA1ABC', FIRST_CHECKIN_NOTE, 2, false, ''],
    ['BA1ABC', '首次参与 热点', 2, true, '首次参与 热点'],
    ['BA1ABC', '', 3, true, ''],
  ] as const)('callsign %j, notes %j, history %i, profile %s gives %j', (callsign, remarks, historyCount, hasProfile, expected) => {
    expect(firstCheckinNote({ callsign, remarks, historyCount, hasProfile })).toBe(expected)
  })
})

describe('indicator line', () => {
  it.each([
    ['BA1ABC', true, 1, true, { zh: '本次已记录 · 历史 x1', en: 'Logged now · History x1' }],
    ['BA1ABC', true, 4, true, { zh: '本次已记录 · 历史 x4', en: 'Logged now · History x4' }],
    ['BA1ABC', false, 3, true, { zh: '历史 x3', en: 'History x3' }],
    ['BA1ABC', false, 0, false, { zh: '首次参与', en: 'First check-in' }],
    ['BA1ABC', false, 0, true, null],
    ['', false, 0, false, null],
  ] as const)('callsign %j, logged %s, history %i, profile %s', (callsign, loggedNow, historyCount, hasProfile, expected) => {
    expect(indicatorLine({ callsign, loggedNow, historyCount, hasProfile })).toEqual(expected)
  })
})

describe('add decision', () => {
  const none = () => 0

  it.each([
    [form()],
    [form({ prefix: '4' })],
    [form({ callsign: '--' })],
  ])('refuses a form without a callsign (%#)', (f) => {
    expect(decideAdd(f, none)).toEqual({ kind: 'noCallsign', notice: { zh: '请先填写呼号', en: 'Enter a callsign first.' } })
  })

  it('refuses a station the log already holds, naming the composed callsign', () => {
    const asked: string[] = []
    const decision = decideAdd(form({ prefix: '4', callsign: 'BA1ABC' }), (c) => {
      asked.push(c)
      return c === 'B4/BA1ABC' ? 1 : 0
    })
    expect(asked).toEqual(['B4/BA1ABC'])
    expect(decision).toEqual({
      kind: 'duplicate',
      callsign: 'B4/BA1ABC',
      notice: { zh: 'B4/BA1ABC 本次已记录，不再重复录入', en: 'B4/BA1ABC is already logged in this activity.' },
    })
  })

  it('adds with the composed callsign and the prefix field as it stands', () => {
    const decision = decideAdd(form({ prefix: '4', callsign: 'BA1ABC', qth: ' 北京 ', mode: 'DMR', remarks: FIRST_CHECKIN_NOTE }), none)
    expect(decision).toEqual({
      kind: 'add',
      notice: { zh: '已加入点名记录', en: 'Record added.' },
      fields: {
        prefix: '4', callsign: 'B4/BA1ABC', qth: ' 北京 ', device: '', antenna: '原装', power: 'L', mode: 'DMR', signal: '59', remarks: FIRST_CHECKIN_NOTE,
      },
    })
  })
})

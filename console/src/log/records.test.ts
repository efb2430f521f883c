import { describe, expect, it } from 'vitest'
import {
  addRecord,
  currentSerial,
  deleteRecords,
  displayOrder,
  isValidSerial,
  localMinute,
  loggedCount,
  logOrder,
  moveRecord,
  normaliseRecordList,
  normaliseRecords,
  parseRecordTime,
  sameStationCount,
  setLoggedCount,
  toSerial,
  updateRecord,
  type RecordFields,
} from './records'
import { makeRecord } from './fixtures.testing'
import type { ActivityInfo, CheckinRecord } from './types'

function rec(partial: Partial<CheckinRecord> & { id: string }): CheckinRecord {
  return makeRecord({ createdAt: '', updatedAt: '', ...partial })
}

/** Records with the given serials, ids r0, r1, ... in list order. */
function withSerials(...serials: unknown[]): CheckinRecord[] {
  return serials.map((serial, i) => rec({ id: `r${i}`, serial: serial as number }))
}

function counter(prefix = 'id'): () => string {
  let n = 0
  return () => `${prefix}-${++n}`
}

const activity: ActivityInfo = {
  name: '周三晚间台网',
  controlCallsign: 'b4/bg4xyz',
  controlQth: '南京',
  controlDevice: 'MMDVM',
  controlAntenna: 'GP',
  controlPower: '50W',
  serialStart: 1,
  nextSerial: null,
}

const fields: RecordFields = {
  prefix: '4',
  callsign: 'B4/BG4ABC',
  qth: '苏州',
  device: '手台',
  antenna: '原装',
  power: 'L',
  mode: 'FM',
  signal: '59',
  remarks: '首次参与',
}

describe('serial validity', () => {
  it.each<[unknown, number | null]>([
    [1, 1],
    [42, 42],
    ['7', 7],
    ['  12 ', 12],
    ['007', 7],
    [0, null],
    ['0', null],
    [-3, null],
    ['-3', null],
    [2.5, null],
    ['2.5', null],
    ['', null],
    ['   ', null],
    ['abc', null],
    ['1e3', null],
    ['0x10', null],
    [Number.NaN, null],
    [Number.POSITIVE_INFINITY, null],
    [2 ** 53, null],
    [null, null],
    [undefined, null],
    [true, null],
    [[5], null],
  ])('%j reads as %j', (value, expected) => {
    expect(toSerial(value)).toBe(expected)
    expect(isValidSerial(value)).toBe(expected !== null)
  })
})

describe('current serial and logged count', () => {
  it.each<[string, unknown[], unknown, number, number]>([
    ['empty log', [], null, 1, 0],
    ['next serial set on an empty log', [], 41, 41, 40],
    ['highest serial plus one', [3, 9, 5], null, 10, 9],
    ['records without a serial are ignored', ['x', 0, 2], null, 3, 3],
    ['next serial wins over the list', [3, 9, 5], 4, 4, 3],
    ['an invalid next serial falls back to the list', [3, 9, 5], 'abc', 10, 9],
    ['more records than serials', [1, 1, 1, 1], null, 2, 4],
    ['deleted newest record keeps counting', [1, 2], 4, 4, 3],
  ])('%s', (_title, serials, nextSerial, current, logged) => {
    const records = withSerials(...serials)
    expect(currentSerial(records, nextSerial)).toBe(current)
    expect(loggedCount(records, nextSerial)).toBe(logged)
  })
})

describe('record times', () => {
  it('reads local minute texts as local time', () => {
    expect(parseRecordTime('2024-05-01T20:05')).toBe(new Date(2024, 4, 1, 20, 5).getTime())
    expect(parseRecordTime('2024-05-01 20:05:30')).toBe(new Date(2024, 4, 1, 20, 5, 30).getTime())
  })
  it('reads zoned times with their zone', () => {
    expect(parseRecordTime('2024-05-01T12:05:00.250Z')).toBe(Date.UTC(2024, 4, 1, 12, 5, 0, 250))
  })
  it.each(['', '20:05', 'yesterday', '2024-13-01T10:00', '2024-05-01T25:00', null, 5])('%j cannot be read', (value) => {
    expect(parseRecordTime(value)).toBeNaN()
  })
  it('writes the local minute of a moment', () => {
    expect(localMinute(new Date(2024, 0, 9, 7, 3, 59))).toBe('2024-01-09T07:03')
  })
})

describe('log order', () => {
  it.each<[string, Array<[string, unknown, string]>, string[]]>([
    ['serial ascending', [['a', 3, ''], ['b', 1, ''], ['c', 2, '']], ['b', 'c', 'a']],
    ['no serial counts as 0', [['a', 2, ''], ['b', 'x', ''], ['c', 1, '']], ['b', 'c', 'a']],
    ['serials stored as text', [['a', '10', ''], ['b', 9, '']], ['b', 'a']],
    [
      'equal serials by time ascending',
      [['a', 5, '2024-05-01T20:10'], ['b', 5, '2024-05-01T20:02'], ['c', 5, '2024-05-01T19:59']],
      ['c', 'b', 'a'],
    ],
    ['equal serial and time keep list order', [['a', 5, '2024-05-01T20:10'], ['b', 5, '2024-05-01T20:10']], ['a', 'b']],
    ['an unreadable time ties', [['a', 5, 'later'], ['b', 5, '2024-05-01T20:10']], ['a', 'b']],
  ])('%s', (_title, rows, expected) => {
    const records = rows.map(([id, serial, time]) => rec({ id, serial: serial as number, time }))
    expect(logOrder(records).map((r) => r.id)).toEqual(expected)
  })

  it('leaves the given list as it was', () => {
    const records = withSerials(2, 1)
    logOrder(records)
    expect(records.map((r) => r.id)).toEqual(['r0', 'r1'])
  })
})

describe('display order', () => {
  it.each<[string, Array<[string, unknown, string, string]>, string[]]>([
    ['serial descending', [['a', 1, '', ''], ['b', 3, '', ''], ['c', 2, '', '']], ['b', 'c', 'a']],
    [
      'equal serials by creation, newest first',
      [['a', 4, '2024-05-01T12:00:00.000Z', ''], ['b', 4, '2024-05-01T12:00:05.000Z', ''], ['c', 4, '2024-05-01T11:00:00.000Z', '']],
      ['b', 'a', 'c'],
    ],
    [
      'time stands in for a missing creation time',
      [['a', 4, '', '2024-05-01T20:00'], ['b', 4, '', '2024-05-01T21:00']],
      ['b', 'a'],
    ],
    ['remaining ties keep list order', [['a', 4, '', ''], ['b', 4, '', ''], ['c', 4, '', '']], ['a', 'b', 'c']],
  ])('%s', (_title, rows, expected) => {
    const records = rows.map(([id, serial, createdAt, time]) => rec({ id, serial: serial as number, createdAt, time }))
    expect(displayOrder(records).map((r) => r.id)).toEqual(expected)
  })
})

describe('add', () => {
  const now = new Date(2024, 4, 1, 20, 15, 42, 123)

  it('gives the first record of an empty log serial 1 and copies the header', () => {
    const { records, record, nextSerial } = addRecord([], fields, activity, now, counter())
    expect(records).toEqual([record])
    expect(nextSerial).toBe(2)
    expect(record).toEqual({
      id: 'id-1',
      createdAt: now.toISOString(),
      updatedAt: now.toISOString(),
      serial: 1,
      prefix: '4',
      callsign: 'B4/BG4ABC',
      time: '2024-05-01T20:15',
      qth: '苏州',
      device: '手台',
      antenna: '原装',
      power: 'L',
      mode: 'FM',
      signal: '59',
      remarks: '首次参与',
      activityName: '周三晚间台网',
      controlCallsign: 'B4/BG4XYZ',
      controlQth: '南京',
      controlDevice: 'MMDVM',
      controlAntenna: 'GP',
    })
    expect(record).not.toHaveProperty('controlPower')
  })

  it('uses the current serial and appends at the end', () => {
    const start = withSerials(3, 1)
    const { records, record, nextSerial } = addRecord(start, fields, { ...activity, nextSerial: 41 }, now, counter())
    expect(record.serial).toBe(41)
    expect(nextSerial).toBe(42)
    expect(records.map((r) => r.id)).toEqual(['r0', 'r1', 'id-1'])
    expect(start).toHaveLength(2)
  })

  it('stores the callsign in ASCII capitals without blanks or hyphens', () => {
    const { record } = addRecord([], { ...fields, callsign: 'ｂｇ４ a-bc' }, activity, now, counter())
    expect(record.callsign).toBe('BG4ABC')
  })
})

describe('update', () => {
  const edit = {
    callsign: 'bg4abd',
    time: '2024-05-01T21:00',
    qth: '无锡',
    device: '车台',
    antenna: 'GP',
    power: '25W',
    mode: 'DMR',
    signal: '57',
    remarks: '',
  }
  const later = new Date(Date.UTC(2024, 4, 2, 1, 0, 0, 0))

  it('replaces the editable fields and keeps id, serial, creation, prefix and header copies', () => {
    const original = addRecord([], fields, activity, new Date(2024, 4, 1, 20, 0), counter()).records
    const { records, record } = updateRecord(original, 'id-1', edit, later)
    expect(record).toEqual({
      ...original[0],
      callsign: 'BG4ABD',
      time: '2024-05-01T21:00',
      qth: '无锡',
      device: '车台',
      antenna: 'GP',
      power: '25W',
      mode: 'DMR',
      signal: '57',
      remarks: '',
      updatedAt: '2024-05-02T01:00:00.000Z',
    })
    expect(records).toEqual([record])
    expect(original[0]?.qth).toBe('苏州')
  })

  it('changes nothing for an unknown id', () => {
    const original = withSerials(1, 2)
    const { records, record } = updateRecord(original, 'nope', edit, later)
    expect(record).toBeNull()
    expect(records).toEqual(original)
  })
})

describe('delete', () => {
  it('removes the given records and leaves the serials and the current serial alone', () => {
    const records = withSerials(1, 2, 3)
    const left = deleteRecords(records, ['r2', 'r0', 'unknown'])
    expect(left.map((r) => [r.id, r.serial])).toEqual([['r1', 2]])
    expect(currentSerial(left, 4)).toBe(4)
    expect(loggedCount(left, 4)).toBe(3)
  })
})

describe('move', () => {
  /** Serials shown top to bottom, ids named by their original serial. */
  function list(...serials: number[]): CheckinRecord[] {
    return serials.map((s) => rec({ id: `s${s}`, serial: s }))
  }
  function shown(records: CheckinRecord[]): Array<[string, number]> {
    return records.map((r) => [r.id, r.serial])
  }

  it.each<[string, CheckinRecord[], unknown, string, string, Array<[string, number]>, number]>([
    [
      'bottom row onto the top row',
      list(4, 3, 2, 1),
      5,
      's1',
      's4',
      [['s1', 4], ['s4', 3], ['s3', 2], ['s2', 1]],
      5,
    ],
    [
      'dragged down lands just below the target',
      list(4, 3, 2, 1),
      5,
      's4',
      's2',
      [['s3', 4], ['s2', 3], ['s4', 2], ['s1', 1]],
      5,
    ],
    [
      'dragged up lands just above the target',
      list(4, 3, 2, 1),
      5,
      's2',
      's3',
      [['s4', 4], ['s2', 3], ['s3', 2], ['s1', 1]],
      5,
    ],
    ['gaps close from the bottom', list(10, 7, 3), 11, 's3', 's7', [['s10', 10], ['s3', 9], ['s7', 8]], 11],
    [
      'more records than current serial minus one raises the top',
      [rec({ id: 'x', serial: 2 }), rec({ id: 'y', serial: 1 }), rec({ id: 'z', serial: 1 })],
      null,
      'x',
      'y',
      [['y', 3], ['x', 2], ['z', 1]],
      4,
    ],
  ])('%s', (_title, records, nextSerial, dragId, targetId, expected, expectedNext) => {
    const result = moveRecord(records, dragId, targetId, nextSerial)
    expect(result).not.toBeNull()
    expect(shown(result?.records ?? [])).toEqual(expected)
    expect(result?.nextSerial).toBe(expectedNext)
  })

  it('works on the whole list in display order, whatever the stored order', () => {
    const records = list(1, 3, 2) // stored order differs from display order
    const result = moveRecord(records, 's1', 's3', 4)
    expect(shown(result?.records ?? [])).toEqual([['s1', 3], ['s3', 2], ['s2', 1]])
  })

  it('numbers 43, 42, 41 after the logged count was set to 40 and three were added', () => {
    const set = setLoggedCount([], '40')
    if (!set.ok) throw new Error('refused')
    let records: CheckinRecord[] = []
    let nextSerial: number = set.nextSerial
    const ids = counter('new')
    for (let i = 0; i < 3; i += 1) {
      const added = addRecord(records, fields, { ...activity, nextSerial }, new Date(2024, 4, 1, 20, i), ids)
      records = added.records
      nextSerial = added.nextSerial
    }
    expect(records.map((r) => r.serial)).toEqual([41, 42, 43])
    const moved = moveRecord(records, 'new-1', 'new-3', nextSerial)
    expect(shown(moved?.records ?? [])).toEqual([['new-1', 43], ['new-3', 42], ['new-2', 41]])
    expect(moved?.nextSerial).toBe(44)
  })

  it.each([
    ['unknown dragged id', 'x', 's1'],
    ['unknown target id', 's1', 'x'],
    ['dropped on itself', 's2', 's2'],
  ])('changes nothing for %s', (_title, dragId, targetId) => {
    expect(moveRecord(list(2, 1), dragId, targetId, 3)).toBeNull()
  })
})

describe('set logged count', () => {
  it.each<[string, number[], string | number, number]>([
    ['40 on an empty log', [], '40', 41],
    ['below the highest serial follows the highest', [25, 3], '10', 26],
    ['equal to the highest serial', [40], '40', 41],
    ['empty text counts as 0', [7, 2], '', 8],
    ['empty text on an empty log', [], '  ', 1],
    ['surrounding blanks', [], ' 12 ', 13],
    ['zero', [], '0', 1],
    ['a number from a numeric field', [], 40, 41],
  ])('%s', (_title, serials, entered, expectedNext) => {
    const result = setLoggedCount(withSerials(...serials), entered)
    expect(result).toEqual({
      ok: true,
      nextSerial: expectedNext,
      notice: {
        zh: `已记录 ${expectedNext - 1} 条，当前序号从 ${expectedNext} 开始`,
        en: `${expectedNext - 1} logged; current serial starts at ${expectedNext}.`,
      },
    })
  })

  it('shows 40 logged and 41 current after 40 on an empty log', () => {
    const result = setLoggedCount([], '40')
    if (!result.ok) throw new Error('refused')
    expect(loggedCount([], result.nextSerial)).toBe(40)
    expect(currentSerial([], result.nextSerial)).toBe(41)
  })

  it.each<[string | number]>([['-1'], ['2.5'], ['abc'], ['4O'], ['1e2'], ['99999999999999999999'], [-1], [2.5], [Number.NaN]])(
    'refuses %j',
    (entered) => {
      expect(setLoggedCount(withSerials(5), entered)).toEqual({
        ok: false,
        notice: { zh: '已记录条数需要填写非负整数', en: 'Logged count must be a non-negative integer.' },
      })
    },
  )
})

describe('normalise', () => {
  const ids = () => counter('fresh')

  it('gives missing serials from the start upwards, past serials in use', () => {
    const stored = [
      { id: 'a', serial: 5 },
      { id: 'b' },
      { id: 'c', serial: 2 },
      { id: 'd', serial: 'none' },
    ]
    expect(normaliseRecords(stored, 1, ids()).map((r) => r.serial)).toEqual([5, 1, 2, 3])
  })

  it.each<[string, unknown[], unknown, unknown[]]>([
    ['serial stored as text becomes a number', [{ id: 'a', serial: '7' }], 1, [7]],
    ['serial start is honoured', [{ id: 'a' }, { id: 'b' }], 40, [40, 41]],
    ['serial start skips used serials', [{ id: 'a' }, { id: 'b', serial: 40 }, { id: 'c' }], 40, [41, 40, 42]],
    ['serial start that is no serial reads as 1', [{ id: 'a' }, { id: 'b' }], 'abc', [1, 2]],
    ['duplicate serials stay', [{ id: 'a', serial: 3 }, { id: 'b', serial: 3 }], 1, [3, 3]],
    ['zero, negative and fractions are no serial', [{ id: 'a', serial: 0 }, { id: 'b', serial: -2 }, { id: 'c', serial: 1.5 }], 1, [1, 2, 3]],
  ])('%s', (_title, stored, serialStart, expected) => {
    expect(normaliseRecords(stored, serialStart, ids()).map((r) => r.serial)).toEqual(expected)
  })

  it('keeps order, ids and every other field, reading missing texts as empty', () => {
    const stored = [
      { id: 'b', serial: 2, callsign: 'BG4ABC', qth: '苏州', operatorName: '老王', extra: { kept: true } },
      { id: 'a', serial: 1, power: 25, frequency: null },
    ]
    const [first, second] = normaliseRecords(stored, 1, ids())
    expect(first).toMatchObject({ id: 'b', serial: 2, callsign: 'BG4ABC', qth: '苏州', operatorName: '老王', device: '', time: '' })
    expect((first as unknown as Record<string, unknown>).extra).toEqual({ kept: true })
    expect(second).toMatchObject({ id: 'a', serial: 1, power: '25', callsign: '' })
    expect(second).not.toHaveProperty('frequency')
    expect(second).not.toHaveProperty('operatorName')
  })

  it('skips entries that are not records and counts them', () => {
    const result = normaliseRecordList([null, 3, { id: 'a' }, 'text', [1], { id: 'b', serial: 1 }], 1, ids())
    expect(result.records.map((r) => [r.id, r.serial])).toEqual([['a', 2], ['b', 1]])
    expect(result.skipped).toBe(4)
  })

  it('gives a new id to records without one or with a taken one', () => {
    const result = normaliseRecordList([{ id: 'a' }, { serial: 4 }, { id: 'a' }, { id: 7 }], 1, ids())
    expect(result.records.map((r) => r.id)).toEqual(['a', 'fresh-1', 'fresh-2', 'fresh-3'])
    expect(result.reidentified).toBe(3)
  })

  it('reads anything but an array as an empty list', () => {
    expect(normaliseRecordList({ id: 'a' }, 1, ids())).toEqual({ records: [], skipped: 0, reidentified: 0 })
  })

  it('leaves every record with a valid serial', () => {
    const stored = [{ serial: 3 }, {}, { serial: '3' }, { serial: 'x' }, {}, { serial: 1 }]
    for (const record of normaliseRecords(stored, 2, ids())) expect(isValidSerial(record.serial)).toBe(true)
  })
})

describe('same-station count', () => {
  const records = [
    rec({ id: 'a', callsign: 'B4/BG4ABC' }),
    rec({ id: 'b', callsign: 'BG4XYZ' }),
    rec({ id: 'c', callsign: 'BG4ABC/P' }),
  ]

  it.each<[string, string, string | undefined, number]>([
    ['plain callsign matches a prefixed record', 'BG4XYZ', undefined, 1],
    ['prefixed and suffixed forms of one station', 'bg4abc', undefined, 2],
    ['leaving one record out', 'BG4ABC', 'a', 1],
    ['another station', 'BG4ABD', undefined, 0],
    ['only slashes', '///', undefined, 0],
    ['no letters or digits', '-- ', undefined, 0],
  ])('%s', (_title, callsign, leaveOut, expected) => {
    expect(sameStationCount(records, callsign, leaveOut)).toBe(expected)
  })

  it('follows a record whose callsign text changed after it was counted', () => {
    const record = rec({ id: 'd', callsign: 'BG4ABC' }) as { callsign?: string }
    const list = [record as ReturnType<typeof rec>]
    expect(sameStationCount(list, 'BG4ABC')).toBe(1)
    record.callsign = 'BG4XYZ'
    expect(sameStationCount(list, 'BG4ABC')).toBe(0)
    expect(sameStationCount(list, 'BG4XYZ/M')).toBe(1)
  })
})

// Record times are local wall-clock times; these checks run in a fixed zone.
const RUNNER_TZ = process.env.TZ
process.env.TZ = 'Asia/Shanghai'

import { afterAll, describe, expect, it } from 'vitest'
import { createMemoryStore } from '../platform/indexedDbStore'
import {
  activityAddress,
  activityOfKey,
  newActivityQuestion,
  recentActivities,
  storedActivityIds,
  summariseStored,
} from './activityHistory'
import { chooseActivityId } from './activity'
import { makeRecord } from './fixtures.testing'

afterAll(() => {
  if (RUNNER_TZ === undefined) delete process.env.TZ
  else process.env.TZ = RUNNER_TZ
})

const A = '6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b'
const B = '0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d'

const header = (name: string): string =>
  JSON.stringify({ name, controlCallsign: '', controlQth: '', controlDevice: '', controlAntenna: '', controlPower: '', serialStart: 1, nextSerial: null })
const log = (...times: string[]): string =>
  JSON.stringify(times.map((time, i) => makeRecord({ serial: i + 1, callsign: `BG7A${String.fromCharCode(65 + i)}A`, time })))

describe('which keys belong to an activity', () => {
  it.each([
    ['corvane-records-v1', { id: null }],
    ['corvane-activity-config-v1', { id: null }],
    [`corvane-records-v1:${A}`, { id: A }],
    [`corvane-activity-config-v1:${A}`, { id: A }],
    ['corvane-records-v1:unreadable-2024-06-05T12:00:00.000Z', null],
    [`corvane-records-v1:${A}:unreadable-2024-06-05T12:00:00.000Z`, null],
    [`corvane-activity-config-v1:${A}:unreadable-2024-06-05T12:00:00.000Z-2`, null],
    ['corvane-records-v1:default', null],
    ['corvane-records-v1:', null],
    ['corvane-profiles-v1', null],
    ['corvane-current-activity-id', null],
    ['corvane-records-v10', null],
  ])('%s', (key, owner) => {
    expect(activityOfKey(key)).toEqual(owner)
  })

  it('lists each activity once, whether it has a log, a header or both', () => {
    const keys = [
      'corvane-language-v1',
      `corvane-activity-config-v1:${B}`,
      'corvane-records-v1',
      `corvane-records-v1:${A}`,
      `corvane-activity-config-v1:${A}`,
      'corvane-records-v1:unreadable-2024-06-05T12:00:00.000Z',
    ]
    expect(storedActivityIds(keys)).toEqual([B, null, A])
  })
})

describe('summary of a stored activity', () => {
  it.each([
    ['name, records and the date of the latest check-in', log('2024-06-05T20:00', '2024-06-05T21:30', '2024-06-04T23:59'), header('周三晚间台网'), { name: '周三晚间台网', records: 3, lastCheckinDate: '2024-06-05' }],
    ['a log without a header: no name', log('2024-05-01T08:00'), null, { name: '', records: 1, lastCheckinDate: '2024-05-01' }],
    ['a header without a log: no records, no date', null, header('空台网'), { name: '空台网', records: 0, lastCheckinDate: '' }],
    ['unreadable texts read as nothing', '{not json', 'also not', { name: '', records: 0, lastCheckinDate: '' }],
    ['entries that are not records are not counted', `[null, 5, ${JSON.stringify(makeRecord({ callsign: 'BG7AAA', time: '2024-06-03T10:00' }))}]`, header('X'), { name: 'X', records: 1, lastCheckinDate: '2024-06-03' }],
  ])('%s', (_title, recordsText, headerText, expected) => {
    expect(summariseStored(A, recordsText, headerText)).toMatchObject({ id: A, current: false, ...expected })
  })

  it('dates a record without a time by when it was created, in local time', () => {
    const text = JSON.stringify([makeRecord({ time: '', createdAt: '2024-06-05T17:00:00.000Z' })])
    expect(summariseStored(A, text, null).lastCheckinDate).toBe('2024-06-06')
  })
})

describe('the list of recent nets', () => {
  const store = createMemoryStore({
    'corvane-records-v1': log('2024-05-01T20:00'),
    'corvane-activity-config-v1': header('五一台网'),
    [`corvane-records-v1:${A}`]: log('2024-06-05T20:00', '2024-06-05T20:05'),
    [`corvane-activity-config-v1:${A}`]: header('周三晚间台网'),
    [`corvane-records-v1:${A}:unreadable-2024-06-05T12:00:00.000Z`]: log('2030-01-01T00:00'),
    [`corvane-activity-config-v1:${B}`]: header('还没开始的台网'),
    'corvane-current-activity-id': B,
  })

  it('shows every stored activity newest check-in first, those without check-ins after, the current one marked', () => {
    const list = recentActivities(store, { id: B, name: '还没开始的台网', records: [] })
    expect(list.map((a) => [a.id, a.name, a.lastCheckinDate, a.records, a.current])).toEqual([
      [A, '周三晚间台网', '2024-06-05', 2, false],
      [null, '五一台网', '2024-05-01', 1, false],
      [B, '还没开始的台网', '', 0, true],
    ])
  })

  it('takes the current activity from the console, before its change is written', () => {
    const records = [makeRecord({ callsign: 'BG7ZZZ', time: '2024-06-06T09:00' })]
    const list = recentActivities(store, { id: B, name: '今晚台网', records })
    expect(list[0]).toMatchObject({ id: B, name: '今晚台网', records: 1, lastCheckinDate: '2024-06-06', current: true })
    expect(list).toHaveLength(3)
  })

  it('lists the current activity even when nothing of it is stored yet', () => {
    const list = recentActivities(createMemoryStore(), { id: null, name: '台网活动 2024-06-05', records: [] })
    expect(list).toEqual([{ id: null, name: '台网活动 2024-06-05', lastCheckinDate: '', lastCheckinAt: null, lastAddedAt: null, records: 0, current: true }])
  })

  it('puts the net whose record was added last first when both last check-ins fall in the same minute', () => {
    const earlier = JSON.stringify([makeRecord({ time: '2024-06-05T20:00', createdAt: '2024-06-05T12:00:10.000Z' })])
    const tied = createMemoryStore({ 'corvane-records-v1': earlier, 'corvane-activity-config-v1': header('第一场') })
    const records = [makeRecord({ time: '2024-06-05T20:00', createdAt: '2024-06-05T12:00:40.000Z' })]
    const list = recentActivities(tied, { id: A, name: '第二场', records })
    expect(list.map((a) => a.name)).toEqual(['第二场', '第一场'])
    const reversed = recentActivities(
      createMemoryStore({ [`corvane-records-v1:${A}`]: JSON.stringify(records), [`corvane-activity-config-v1:${A}`]: header('第二场') }),
      { id: null, name: '第一场', records: JSON.parse(earlier) },
    )
    expect(reversed.map((a) => a.name)).toEqual(['第二场', '第一场'])
  })
})

describe('opening a listed activity', () => {
  const stored = createMemoryStore({ 'corvane-current-activity-id': B })

  it.each([
    [A, `./?activity=${A}`, A],
    [null, './?activity=default', null],
  ])('the address of %s is %s, which the console opens as that activity', (id, address, opened) => {
    expect(activityAddress(id)).toBe(address)
    expect(chooseActivityId(new URL(address, 'http://127.0.0.1:37175/').toString(), stored)).toBe(opened)
  })
})

describe('the question New asks', () => {
  it.each([
    [0, null],
    [1, { zh: '当前日志有 1 条记录。要新建一份空白日志吗？当前日志会保留，可在“最近活动”中再次打开。', en: 'The current log holds 1 record. Start a new blank log? The current log is kept; reopen it from Recent nets.' }],
    [42, { zh: '当前日志有 42 条记录。要新建一份空白日志吗？当前日志会保留，可在“最近活动”中再次打开。', en: 'The current log holds 42 records. Start a new blank log? The current log is kept; reopen it from Recent nets.' }],
  ])('with %i records: %j', (records, question) => {
    expect(newActivityQuestion(records)).toEqual(question)
  })
})

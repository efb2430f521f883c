import { describe, expect, it } from 'vitest'
import { createMemoryStore } from '../platform/indexedDbStore'
import {
  activityKey,
  chooseActivityId,
  CURRENT_ACTIVITY_ID_KEY,
  defaultActivity,
  defaultActivityName,
  isOwnServer,
  keepAside,
  recordsKey,
  restoreActivity,
  restoreRecords,
  serialiseActivity,
  withActivityParam,
} from './activity'

function counter(): () => string {
  let n = 0
  return () => `new-${++n}`
}

describe('default activity', () => {
  it.each([
    ['zh', new Date(2024, 4, 1, 23, 59), '台网活动 2024-05-01'],
    ['en', new Date(2024, 0, 9, 0, 0), 'Net Activity 2024-01-09'],
  ] as const)('in %s on %s is named %j', (language, date, name) => {
    expect(defaultActivityName(language, date)).toBe(name)
    expect(defaultActivity(language, date)).toEqual({
      name,
      controlCallsign: '',
      controlQth: '',
      controlDevice: '',
      controlAntenna: '',
      controlPower: '',
      serialStart: 1,
      nextSerial: null,
    })
  })
})

describe('per-activity keys', () => {
  it.each([
    [null, 'corvane-records-v1', 'corvane-activity-config-v1'],
    ['', 'corvane-records-v1', 'corvane-activity-config-v1'],
    ['3f1c', 'corvane-records-v1:3f1c', 'corvane-activity-config-v1:3f1c'],
  ])('activity %j uses %j and %j', (id, records, header) => {
    expect(recordsKey(id)).toBe(records)
    expect(activityKey(id)).toBe(header)
  })
})

describe('restoring the header', () => {
  const fallback = '台网活动 2024-05-01'

  it('takes every stored field', () => {
    const stored = serialiseActivity({
      name: '周三晚间台网',
      controlCallsign: 'BG4XYZ',
      controlQth: '南京',
      controlDevice: 'MMDVM',
      controlAntenna: 'GP',
      controlPower: '50W',
      serialStart: 5,
      nextSerial: 41,
    })
    expect(restoreActivity(stored, fallback)).toEqual({
      activity: {
        name: '周三晚间台网',
        controlCallsign: 'BG4XYZ',
        controlQth: '南京',
        controlDevice: 'MMDVM',
        controlAntenna: 'GP',
        controlPower: '50W',
        serialStart: 5,
        nextSerial: 41,
      },
      unreadable: false,
    })
  })

  it.each<[string, string | null, Partial<ReturnType<typeof restoreActivity>['activity']>, boolean]>([
    ['nothing stored gives defaults', null, { name: fallback, serialStart: 1, nextSerial: null }, false],
    ['missing name gives the default name', '{"controlQth":"南京"}', { name: fallback, controlQth: '南京' }, false],
    ['empty name gives the default name', '{"name":""}', { name: fallback }, false],
    ['serial start of letters becomes 1', '{"serialStart":"abc","nextSerial":"x"}', { serialStart: 1, nextSerial: null }, false],
    ['serials stored as text are read', '{"serialStart":"3","nextSerial":"12"}', { serialStart: 3, nextSerial: 12 }, false],
    ['zero and fractions are no serial', '{"serialStart":0,"nextSerial":2.5}', { serialStart: 1, nextSerial: null }, false],
    ['non-text control fields read as empty', '{"controlQth":null,"controlDevice":{}}', { controlQth: '', controlDevice: '' }, false],
    ['unreadable JSON keeps defaults', '{name: oops', { name: fallback, controlCallsign: '', serialStart: 1 }, true],
    ['a JSON array is no header', '["x"]', { name: fallback }, true],
    ['JSON null is no header', 'null', { name: fallback }, true],
  ])('%s', (_title, stored, expected, unreadable) => {
    const result = restoreActivity(stored, fallback)
    expect(result.activity).toMatchObject(expected)
    expect(result.unreadable).toBe(unreadable)
  })
})

describe('restoring the log', () => {
  it('normalises a stored array with the serial start', () => {
    const result = restoreRecords('[{"id":"a","serial":5},{"id":"b"},{"id":"c","serial":"2"},{"id":"d"}]', 1, counter())
    expect(result.records.map((r) => r.serial)).toEqual([5, 1, 2, 3])
    expect(result).toMatchObject({ unreadable: false, skipped: 0 })
  })

  it.each<[string, string | null, boolean, number, number]>([
    ['nothing stored', null, false, 0, 0],
    ['not JSON', '[{"id":"a"', true, 0, 0],
    ['JSON but not an array', '{"id":"a"}', true, 0, 0],
    ['entries that are not records', '[null,{"id":"a"},7]', false, 2, 1],
  ])('%s', (_title, stored, unreadable, skipped, count) => {
    const result = restoreRecords(stored, 1, counter())
    expect(result.unreadable).toBe(unreadable)
    expect(result.skipped).toBe(skipped)
    expect(result.records).toHaveLength(count)
  })
})

describe('keeping unreadable text aside', () => {
  it('copies the text to a key of its own, leaving the original key alone', () => {
    const store = createMemoryStore({ 'corvane-records-v1': 'not json' })
    const now = new Date(Date.UTC(2024, 4, 1, 12, 0, 0, 0))
    const aside = keepAside(store, 'corvane-records-v1', 'not json', now)
    expect(aside).toBe('corvane-records-v1:unreadable-2024-05-01T12:00:00.000Z')
    expect(store.get(aside)).toBe('not json')
    expect(store.get('corvane-records-v1')).toBe('not json')
  })

  it('never writes over text kept earlier', () => {
    const store = createMemoryStore()
    const now = new Date(Date.UTC(2024, 4, 1, 12, 0, 0, 0))
    const keys = ['one', 'two', 'three'].map((text) => keepAside(store, 'k', text, now))
    expect(new Set(keys).size).toBe(3)
    expect(keys.map((k) => store.get(k))).toEqual(['one', 'two', 'three'])
  })
})

describe('choosing the activity', () => {
  const stored = createMemoryStore({ [CURRENT_ACTIVITY_ID_KEY]: 'stored-id' })
  const empty = createMemoryStore()

  it.each([
    ['the address parameter first', 'http://127.0.0.1:37175/?activity=from-url', stored, 'from-url'],
    ['the stored id on the own server', 'http://127.0.0.1:37175/', stored, 'stored-id'],
    ['the stored id on localhost', 'http://localhost:37175/index.html', stored, 'stored-id'],
    ['an empty parameter counts as none', 'http://127.0.0.1:37175/?activity=', stored, 'stored-id'],
    ['no stored id gives the default activity', 'http://127.0.0.1:37175/', empty, null],
    ['another port ignores the stored id', 'http://127.0.0.1:5173/', stored, null],
    ['another host ignores the stored id', 'http://192.168.1.5:37175/', stored, null],
    ['another host still honours the parameter', 'http://example.test/?activity=x', stored, 'x'],
    ['"default" opens the default activity over a stored id', 'http://127.0.0.1:37175/?activity=default', stored, null],
    ['"default" opens the default activity elsewhere too', 'http://example.test/?activity=default', stored, null],
  ])('%s', (_title, href, store, expected) => {
    expect(chooseActivityId(href, store)).toBe(expected)
  })

  it.each([
    ['http://127.0.0.1:37175/', true],
    ['http://localhost:37175/', true],
    ['http://127.0.0.1/', false],
    ['https://127.0.0.2:37175/', false],
    ['not a url', false],
  ])('%s is the own server: %s', (href, expected) => {
    expect(isOwnServer(href)).toBe(expected)
  })

  it('puts a new id into the address, keeping the rest', () => {
    expect(withActivityParam('http://host:8080/app/?lang=en&activity=old#top', 'new')).toBe(
      'http://host:8080/app/?lang=en&activity=new#top',
    )
  })
})

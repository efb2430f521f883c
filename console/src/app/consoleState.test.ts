import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { RecordFields } from '../log/records'
import type { Bilingual, Language } from '../log/types'
import { createMemoryStore, type WriteHealthListener } from '../platform/indexedDbStore'
import type { KeyValueStore } from '../platform/keyValueStore'
import { createConsoleState, type ConsoleStateDeps } from './consoleState'

const OWN = 'http://127.0.0.1:37175/'

interface Harness {
  state: ReturnType<typeof createConsoleState>
  store: ReturnType<typeof createMemoryStore>
  writes: Array<[string, string]>
  notices: Bilingual[]
  address: { href: string; replace: ReturnType<typeof vi.fn> }
  setLanguage(language: Language): void
}

/** A console on a memory store that records every write, with a fixed clock and counted ids. */
function start(initial: Record<string, string> = {}, href = OWN, extra: Partial<ConsoleStateDeps> = {}): Harness {
  const store = createMemoryStore(initial)
  const writes: Array<[string, string]> = []
  const set = store.set
  store.set = (k, v) => {
    writes.push([k, v])
    set(k, v)
  }
  const notices: Bilingual[] = []
  let language: Language = 'zh'
  let n = 0
  const address = {
    href,
    replace: vi.fn((next: string) => {
      address.href = next
    }),
  }
  const state = createConsoleState({
    store,
    notify: (message) => notices.push(message),
    language: () => language,
    clock: { now: () => new Date() },
    location: address,
    newId: () => `00000000-0000-4000-8000-${String(++n).padStart(12, '0')}`,
    ...extra,
  })
  return {
    state,
    store,
    writes,
    notices,
    address,
    setLanguage: (l) => {
      language = l
    },
  }
}

const fields: RecordFields = {
  prefix: '',
  callsign: 'BG4ABC',
  qth: '苏州',
  device: '手台',
  antenna: '原装',
  power: 'L',
  mode: '',
  signal: '59',
  remarks: '',
}

beforeEach(() => {
  vi.useFakeTimers()
  vi.setSystemTime(new Date(2024, 4, 1, 20, 30, 0))
})
afterEach(() => {
  vi.useRealTimers()
})

describe('first start', () => {
  it.each([
    ['zh', '台网活动 2024-05-01'],
    ['en', 'Net Activity 2024-05-01'],
  ] as const)('in %s opens the default activity with an empty log named %j', (language, name) => {
    const store = createMemoryStore()
    const state = createConsoleState({
      store,
      notify: () => {},
      language: () => language,
      location: { href: OWN, replace: () => {} },
    })
    state.restore()
    expect(state.activityId.value).toBeNull()
    expect(state.activityWireId.value).toBe('default')
    expect(state.records.value).toEqual([])
    expect(state.activity.name).toBe(name)
    expect(state.currentSerial.value).toBe(1)
    expect(state.loggedCount.value).toBe(0)
  })
})

describe('debounced persistence', () => {
  it('stores ten name changes within 100 ms once, 140 ms after the last', () => {
    const h = start()
    h.state.restore()
    vi.advanceTimersByTime(1000)
    h.writes.length = 0
    for (let i = 1; i <= 10; i += 1) {
      h.state.activity.name = `周三台网 ${i}`
      vi.advanceTimersByTime(10)
    }
    vi.advanceTimersByTime(129)
    expect(h.writes).toEqual([])
    vi.advanceTimersByTime(1)
    expect(h.writes).toHaveLength(1)
    const [key, text] = h.writes[0] ?? []
    expect(key).toBe('corvane-activity-config-v1')
    expect(JSON.parse(text ?? '')).toEqual({
      name: '周三台网 10',
      controlCallsign: '',
      controlQth: '',
      controlDevice: '',
      controlAntenna: '',
      controlPower: '',
      serialStart: 1,
      nextSerial: null,
    })
  })

  it('writes the log and the header together, as whole documents', () => {
    const h = start()
    h.state.addRecord(fields)
    h.state.addRecord({ ...fields, callsign: 'BG4XYZ' })
    vi.advanceTimersByTime(140)
    const keys = h.writes.map(([k]) => k).sort()
    expect(keys).toEqual(['corvane-activity-config-v1', 'corvane-records-v1'])
    expect(JSON.parse(h.store.get('corvane-records-v1') ?? '').map((r: { serial: number }) => r.serial)).toEqual([1, 2])
    expect(JSON.parse(h.store.get('corvane-activity-config-v1') ?? '').nextSerial).toBe(3)
  })

  // Every moment the store holds a log and a header that were in memory together: a program
  // ended between two writes never leaves a next serial that a stored record already has.
  it.each<[string, Array<[number, (h: Harness) => void]>]>([
    ['a header edit just after an add', [[0, (h) => void h.state.addRecord(fields)], [100, (h) => void (h.state.activity.name = '周三台网')]]],
    ['an add just after a header edit', [[0, (h) => void (h.state.activity.controlQth = '南京')], [100, (h) => void h.state.addRecord(fields)]]],
    ['a record edit just after an add', [[0, (h) => void h.state.addRecord(fields)], [100, (h) => void h.state.updateRecord(h.state.records.value[0]!.id, { ...fields, time: '2024-05-01T20:30', remarks: '补' })]]],
    ['a logged count just after an add', [[0, (h) => void h.state.addRecord(fields)], [60, (h) => void h.state.setLoggedCount('10')], [130, (h) => void h.state.addRecord({ ...fields, callsign: 'BG4XYZ' })]]],
  ])('the stored log and header always belong together: %s', (_title, steps) => {
    const h = start({
      'corvane-records-v1': JSON.stringify([{ id: 'old', serial: 1, callsign: 'BA1AA' }]),
      'corvane-activity-config-v1': JSON.stringify({ name: '台网', nextSerial: 2 }),
    })
    h.state.restore()
    vi.advanceTimersByTime(1000)
    const pair = (records: string | null, header: string | null): string => `${records}|${header}`
    const stored = (): string => pair(h.store.get('corvane-records-v1'), h.store.get('corvane-activity-config-v1'))
    const together = new Set([stored()])
    const remember = (): void => {
      together.add(pair(JSON.stringify(h.state.records.value), JSON.stringify(h.state.activity)))
    }
    remember()
    for (let t = 0; t <= 600; t += 1) {
      for (const [at, step] of steps) {
        if (at === t) {
          step(h)
          remember()
        }
      }
      expect(together, `at ${t} ms`).toContain(stored())
      vi.advanceTimersByTime(1)
    }
    expect(stored()).toBe(pair(JSON.stringify(h.state.records.value), JSON.stringify(h.state.activity)))
  })

  it('flush writes pending changes at once', () => {
    const h = start()
    h.state.setLoggedCount('40')
    h.state.flush()
    expect(JSON.parse(h.store.get('corvane-activity-config-v1') ?? '').nextSerial).toBe(41)
  })
})

describe('restore', () => {
  it('brings back header and log, normalised, and stores the normalised form again', () => {
    const h = start({
      'corvane-activity-config-v1': JSON.stringify({ name: '周三台网', controlCallsign: 'BG4XYZ', serialStart: 10, nextSerial: null }),
      'corvane-records-v1': JSON.stringify([{ id: 'a', serial: 12 }, { id: 'b' }, { id: 'c', serial: '7' }]),
    })
    h.state.restore()
    expect(h.state.activity).toMatchObject({ name: '周三台网', controlCallsign: 'BG4XYZ', serialStart: 10 })
    expect(h.state.records.value.map((r) => [r.id, r.serial])).toEqual([['a', 12], ['b', 10], ['c', 7]])
    expect(h.state.currentSerial.value).toBe(13)
    expect(h.notices).toEqual([])
    vi.advanceTimersByTime(140)
    expect(JSON.parse(h.store.get('corvane-records-v1') ?? '').map((r: { serial: unknown }) => r.serial)).toEqual([12, 10, 7])
  })

  // Only a store that lost part of a write holds a next serial at or below a serial in its log.
  it.each([
    ['below the highest serial as the highest plus one', 2, 4],
    ['at the highest serial as the highest plus one', 3, 4],
    ['above it as it is', 7, 7],
    ['of none as none', null, null],
  ])('restores a stored next serial %s', (_title, stored, expected) => {
    const h = start({
      'corvane-records-v1': JSON.stringify([1, 2, 3].map((serial) => ({ id: `r${serial}`, serial, callsign: `BA${serial}AA` }))),
      'corvane-activity-config-v1': JSON.stringify({ name: '台网', nextSerial: stored }),
    })
    h.state.restore()
    expect(h.state.activity.nextSerial).toBe(expected)
    expect(h.state.currentSerial.value).toBe(expected ?? 4)
    vi.advanceTimersByTime(140)
    expect(JSON.parse(h.store.get('corvane-activity-config-v1') ?? '').nextSerial).toBe(expected)
    h.state.addRecord(fields)
    expect(h.state.records.value.map((r) => r.serial)).toEqual([1, 2, 3, expected ?? 4])
  })

  it.each([
    ['a serial start of letters restores 1', { serialStart: 'abc', name: 'x' }, { serialStart: 1, name: 'x' }],
    ['a missing name gives the default name', { controlQth: '南京' }, { name: '台网活动 2024-05-01', controlQth: '南京' }],
    ['an empty name gives the default name', { name: '' }, { name: '台网活动 2024-05-01' }],
  ])('%s', (_title, stored, expected) => {
    const h = start({ 'corvane-activity-config-v1': JSON.stringify(stored) })
    h.state.restore()
    expect(h.state.activity).toMatchObject(expected)
  })

  it('keeps an unreadable log aside before anything writes, starts empty and says where', () => {
    const broken = '[{"id":"a","callsign":"BG4ABC"'
    const h = start({ 'corvane-records-v1': broken })
    h.state.restore()
    const aside = 'corvane-records-v1:unreadable-' + new Date().toISOString()
    expect(h.writes[0]).toEqual([aside, broken])
    expect(h.state.records.value).toEqual([])
    expect(h.notices).toHaveLength(1)
    expect(h.notices[0]?.zh).toContain(aside)
    expect(h.notices[0]?.en).toContain(aside)
    vi.advanceTimersByTime(140)
    expect(h.store.get('corvane-records-v1')).toBe('[]')
    expect(h.store.get(aside)).toBe(broken)
  })

  it('keeps a log that is JSON but not an array aside', () => {
    const h = start({ 'corvane-records-v1': '{"records":[]}' })
    h.state.restore()
    expect(h.store.keys().filter((k) => k.includes(':unreadable-'))).toHaveLength(1)
  })

  it('skips entries that are not records, keeping the whole text aside', () => {
    const text = '[null,{"id":"a","serial":1,"callsign":"BG4ABC"},42]'
    const h = start({ 'corvane-records-v1': text })
    h.state.restore()
    expect(h.state.records.value.map((r) => r.id)).toEqual(['a'])
    const asideKeys = h.store.keys().filter((k) => k.startsWith('corvane-records-v1:unreadable-'))
    expect(asideKeys).toHaveLength(1)
    expect(h.store.get(asideKeys[0] ?? '')).toBe(text)
    expect(h.notices[0]?.en).toMatch(/^2 unreadable entries .* kept under corvane-records-v1:unreadable-/)
  })

  it('keeps an unreadable header aside, keeps its defaults and reports both in one notice', () => {
    const h = start({ 'corvane-activity-config-v1': '{oops', 'corvane-records-v1': 'nope' })
    h.state.restore()
    expect(h.state.activity).toMatchObject({ name: '台网活动 2024-05-01', serialStart: 1, nextSerial: null })
    expect(h.store.keys().filter((k) => k.includes(':unreadable-')).sort()).toEqual([
      'corvane-activity-config-v1:unreadable-' + new Date().toISOString(),
      'corvane-records-v1:unreadable-' + new Date().toISOString(),
    ])
    expect(h.notices).toHaveLength(1)
    expect(h.notices[0]?.en).toContain('net header')
    expect(h.notices[0]?.en).toContain('check-in log')
  })

  it('opens the activity named in the address', () => {
    const h = start(
      {
        'corvane-current-activity-id': 'other',
        'corvane-records-v1:abc': JSON.stringify([{ id: 'x', serial: 3 }]),
        'corvane-activity-config-v1:abc': JSON.stringify({ name: 'Net abc' }),
      },
      `${OWN}?activity=abc`,
    )
    h.state.restore()
    expect(h.state.activityId.value).toBe('abc')
    expect(h.state.activity.name).toBe('Net abc')
    expect(h.state.records.value.map((r) => r.id)).toEqual(['x'])
  })

  it('opens the stored current activity on the own server', () => {
    const h = start({ 'corvane-current-activity-id': 'abc', 'corvane-activity-config-v1:abc': '{"name":"Net abc"}' })
    h.state.restore()
    expect(h.state.activity.name).toBe('Net abc')
  })
})

describe('new activity', () => {
  function withLog(href = OWN): Harness {
    const h = start({}, href)
    h.state.restore()
    Object.assign(h.state.activity, { name: '周三台网', controlCallsign: 'BG4XYZ', controlQth: '南京', controlPower: '50W' })
    h.state.setLoggedCount('40')
    h.state.addRecord(fields)
    h.notices.length = 0
    return h
  }

  it('stores the old activity at once, then starts a blank one that keeps the control fields', () => {
    const h = withLog()
    h.setLanguage('en')
    const onNew = vi.fn()
    h.state.onNewActivity(onNew)
    h.state.newActivity()

    // the old activity, written at once and left in place
    expect(JSON.parse(h.store.get('corvane-records-v1') ?? '')).toHaveLength(1)
    expect(JSON.parse(h.store.get('corvane-activity-config-v1') ?? '')).toMatchObject({ name: '周三台网', nextSerial: 42 })

    const id = h.state.activityId.value
    expect(id).toMatch(/^00000000-0000-4000-8000-/)
    expect(h.store.get('corvane-current-activity-id')).toBe(id)
    expect(h.address.replace).not.toHaveBeenCalled()
    expect(h.state.records.value).toEqual([])
    expect(h.state.currentSerial.value).toBe(1)
    expect(h.state.activity).toEqual({
      name: 'Net Activity 2024-05-01',
      controlCallsign: 'BG4XYZ',
      controlQth: '南京',
      controlDevice: '',
      controlAntenna: '',
      controlPower: '50W',
      serialStart: 1,
      nextSerial: null,
    })
    // the new activity, written at once
    expect(h.store.get(`corvane-records-v1:${id}`)).toBe('[]')
    expect(JSON.parse(h.store.get(`corvane-activity-config-v1:${id}`) ?? '')).toMatchObject({ controlCallsign: 'BG4XYZ', nextSerial: null })
    expect(onNew).toHaveBeenCalledWith(id)
    expect(h.notices).toEqual([{ zh: '已新建空白点名日志', en: 'New blank check-in log created.' }])

    // nothing more to write afterwards: New wrote it all
    const count = h.writes.length
    vi.advanceTimersByTime(1000)
    expect(h.writes).toHaveLength(count)
  })

  it('puts the id into the address when the page comes from elsewhere', () => {
    const h = withLog('http://localhost:5173/?lang=en')
    h.state.newActivity()
    const id = h.state.activityId.value ?? ''
    expect(h.address.replace).toHaveBeenCalledWith(`http://localhost:5173/?lang=en&activity=${id}`)
    expect(h.store.get('corvane-current-activity-id')).toBeNull()
  })

  it('on the own server, replaces an address that names the old activity', () => {
    const h = withLog(`${OWN}?activity=old`)
    h.state.newActivity()
    const id = h.state.activityId.value ?? ''
    expect(h.store.get('corvane-current-activity-id')).toBe(id)
    expect(h.address.href).toBe(`${OWN}?activity=${id}`)
  })

  it('comes back after a restart', () => {
    const h = withLog()
    h.state.newActivity()
    h.state.addRecord({ ...fields, callsign: 'BG4NEW' })
    vi.advanceTimersByTime(140)
    const again = createConsoleState({
      store: h.store,
      notify: () => {},
      language: () => 'zh',
      location: { href: OWN, replace: () => {} },
    })
    again.restore()
    expect(again.activityId.value).toBe(h.state.activityId.value)
    expect(again.records.value.map((r) => r.callsign)).toEqual(['BG4NEW'])
  })
})

describe('actions', () => {
  it('add takes the current serial, copies the header and tells the listeners', () => {
    const h = start()
    Object.assign(h.state.activity, { name: '周三台网', controlCallsign: 'b4/bg4xyz' })
    const saved = vi.fn()
    const changed = vi.fn()
    h.state.onRecordSaved(saved)
    h.state.onLogChanged(changed)
    h.state.setLoggedCount('40')
    const record = h.state.addRecord(fields)
    expect(record).toMatchObject({ serial: 41, callsign: 'BG4ABC', activityName: '周三台网', controlCallsign: 'B4/BG4XYZ', time: '2024-05-01T20:30' })
    expect(h.state.currentSerial.value).toBe(42)
    expect(h.state.loggedCount.value).toBe(41)
    expect(saved).toHaveBeenCalledWith(record)
    expect(changed).toHaveBeenCalledWith('log')
    expect(changed).toHaveBeenCalledWith('header')
  })

  it('update changes the record and tells the listeners; an unknown id changes nothing', () => {
    const h = start()
    const record = h.state.addRecord(fields)
    const saved = vi.fn()
    h.state.onRecordSaved(saved)
    vi.advanceTimersByTime(60_000)
    const edit = { ...fields, time: '2024-05-01T20:45', qth: '无锡' }
    const updated = h.state.updateRecord(record.id, edit)
    expect(updated).toMatchObject({ id: record.id, serial: 1, qth: '无锡', time: '2024-05-01T20:45', createdAt: record.createdAt })
    expect(updated?.updatedAt).not.toBe(record.createdAt)
    expect(h.state.updateRecord('missing', edit)).toBeNull()
    expect(saved).toHaveBeenCalledTimes(1)
  })

  it('delete keeps the current serial; move renumbers from the top', () => {
    const h = start()
    const ids = ['BG4AAA', 'BG4BBB', 'BG4CCC', 'BG4DDD'].map((callsign) => h.state.addRecord({ ...fields, callsign }).id)
    h.state.deleteRecords([ids[3] ?? ''])
    expect(h.state.currentSerial.value).toBe(5)
    expect(h.state.loggedCount.value).toBe(4)
    expect(h.state.moveRecord(ids[0] ?? '', ids[2] ?? '')).toBe(true)
    expect(h.state.displayOrderRecords.value.map((r) => [r.callsign, r.serial])).toEqual([
      ['BG4AAA', 4],
      ['BG4CCC', 3],
      ['BG4BBB', 2],
    ])
    expect(h.state.logOrderRecords.value.map((r) => r.callsign)).toEqual(['BG4BBB', 'BG4CCC', 'BG4AAA'])
    expect(h.state.currentSerial.value).toBe(5)
    expect(h.state.moveRecord(ids[0] ?? '', ids[0] ?? '')).toBe(false)
  })

  it('set logged count shows its notice and changes nothing when refused', () => {
    const h = start()
    expect(h.state.setLoggedCount('-1').ok).toBe(false)
    expect(h.state.currentSerial.value).toBe(1)
    expect(h.state.setLoggedCount('40').ok).toBe(true)
    expect(h.notices).toEqual([
      { zh: '已记录条数需要填写非负整数', en: 'Logged count must be a non-negative integer.' },
      { zh: '已记录 40 条，当前序号从 41 开始', en: '40 logged; current serial starts at 41.' },
    ])
    expect(h.state.loggedCount.value).toBe(40)
    expect(h.state.currentSerial.value).toBe(41)
  })

  it('counts the same station under a district prefix', () => {
    const h = start()
    const record = h.state.addRecord({ ...fields, prefix: 'B4', callsign: 'B4/BG4ABC' })
    expect(h.state.sameStationCount('BG4ABC')).toBe(1)
    expect(h.state.sameStationCount('BG4ABC', record.id)).toBe(0)
  })
})

describe('refused writes', () => {
  it('tells the operator once per run of refusals reported by the store', () => {
    let listener: WriteHealthListener = {}
    const h = start({}, OWN, {
      storeHealth: {
        watchWrites: (l) => {
          listener = l
          return () => {}
        },
      },
    })
    const error = new DOMException('full', 'QuotaExceededError')
    vi.spyOn(console, 'error').mockImplementation(() => {})
    listener.onWriteError?.(error)
    listener.onWriteError?.(error)
    expect(h.notices).toHaveLength(1)
    expect(h.notices[0]?.en).toMatch(/refused a write/)
    listener.onWriteRecovered?.()
    listener.onWriteError?.(error)
    expect(h.notices).toHaveLength(2)
  })

  it('keeps the state when a plain store throws, tells once, and writes it all with the next change', () => {
    const inner = createMemoryStore()
    let refuse = true
    const store: KeyValueStore = {
      ...inner,
      set: (k, v) => {
        if (refuse) throw new DOMException('full', 'QuotaExceededError')
        inner.set(k, v)
      },
    }
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const notices: Bilingual[] = []
    const state = createConsoleState({
      store,
      notify: (m) => notices.push(m),
      language: () => 'zh',
      location: { href: OWN, replace: () => {} },
    })
    state.addRecord(fields)
    state.addRecord({ ...fields, callsign: 'BG4XYZ' })
    vi.advanceTimersByTime(140)
    expect(state.records.value).toHaveLength(2)
    expect(notices).toHaveLength(1)
    refuse = false
    state.activity.controlQth = '南京'
    state.addRecord({ ...fields, callsign: 'BG4NEW' })
    vi.advanceTimersByTime(140)
    expect(JSON.parse(inner.get('corvane-records-v1') ?? '')).toHaveLength(3)
    expect(JSON.parse(inner.get('corvane-activity-config-v1') ?? '').controlQth).toBe('南京')
  })
})

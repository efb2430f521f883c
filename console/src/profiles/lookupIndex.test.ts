import { describe, expect, it } from 'vitest'
import { addRecord, logOrder, updateRecord, type RecordFields } from '../log/records'
import type { CheckinRecord } from '../log/types'
import { buildLookupIndex, entryProfile, historyCount, indexGet, loggedNow, type EntryCallsign } from './lookupIndex'
import { addRecordToStore, storeFromItems, type ProfileStore } from './profileStore'

const NOW = '2025-03-01T08:00:00.000Z'
const when = new Date('2025-03-01T08:00:00.000Z')

const header = { name: 'Net', controlCallsign: 'BA1NET', controlQth: '', controlDevice: '', controlAntenna: '', nextSerial: null }

let ids = 0
function fields(callsign: string, extra: Partial<RecordFields> = {}): RecordFields {
  return { prefix: '', callsign, qth: '', device: '', antenna: '原装', power: 'L', mode: '', signal: '59', remarks: '', ...extra }
}

/** A tiny console: the log of the current activity and the store, wired the way the entry form does it. */
function consoleWith(items: unknown[] = []) {
  const store: ProfileStore = storeFromItems(items, NOW)
  let records: CheckinRecord[] = []
  let nextSerial: number | null = null
  return {
    store,
    get records() {
      return records
    },
    add(callsign: string, extra: Partial<RecordFields> = {}): CheckinRecord {
      const result = addRecord(records, fields(callsign, extra), { ...header, nextSerial }, when, () => `id-${++ids}`)
      records = result.records
      nextSerial = result.nextSerial
      addRecordToStore(store, result.record, true, NOW)
      return result.record
    },
    edit(record: CheckinRecord, change: Partial<CheckinRecord>): void {
      const result = updateRecord(records, record.id, { ...record, ...change }, when)
      records = result.records
      if (result.record) addRecordToStore(store, result.record, false, NOW)
    },
    newActivity(): void {
      records = []
      nextSerial = null
    },
    index() {
      return buildLookupIndex(store.profiles, logOrder(records), NOW)
    },
  }
}

const plain = (callsign: string): EntryCallsign => ({ composed: callsign, callsign })
const prefixed = (prefix: string, callsign: string): EntryCallsign => ({ composed: `${prefix}/${callsign}`, callsign })

describe('a first check-in and what follows', () => {
  it('counts 1 and is logged now right after adding; after New the count stays and it is no longer logged', () => {
    const c = consoleWith()
    c.add('BG7ABC', { qth: '广州' })
    const entry = plain('BG7ABC')
    const profile = entryProfile(c.index(), entry, NOW)
    expect(profile?.checkinCount).toBe(1)
    expect(historyCount(c.records, entry, profile)).toBe(1)
    expect(loggedNow(c.records, entry)).toBe(true)

    c.newActivity()
    const later = entryProfile(c.index(), entry, NOW)
    expect(historyCount(c.records, entry, later)).toBe(1)
    expect(loggedNow(c.records, entry)).toBe(false)
  })

  it('takes an edited QTH as current, keeps the old one second and the count at 1', () => {
    const c = consoleWith()
    const record = c.add('BG7ABC', { qth: '广州' })
    c.edit(record, { qth: '佛山' })
    const profile = entryProfile(c.index(), plain('BG7ABC'), NOW)
    expect(profile?.qth).toBe('佛山')
    expect(profile?.history.qth).toEqual(['佛山', '广州'])
    expect(profile?.checkinCount).toBe(1)
  })

  it('counts the log when the store knows less than the log (a log restored without its profiles)', () => {
    const c = consoleWith()
    c.add('BG7ABC')
    c.store.profiles.length = 0
    c.store.positions.clear()
    const entry = prefixed('B4', 'BG7ABC')
    const profile = entryProfile(c.index(), entry, NOW)
    expect(profile?.checkinCount).toBe(0)
    expect(historyCount(c.records, entry, profile)).toBe(1)
  })
})

describe('the entry profile of one station under two callsigns', () => {
  it('finds the plain profile for a prefixed callsign and carries the prefixed callsign', () => {
    const c = consoleWith([{ callsign: 'BG7ABC', qth: '广州', device: 'UV-5R', checkinCount: 3 }])
    const profile = entryProfile(c.index(), prefixed('B4', 'BG7ABC'), NOW)
    expect(profile).toMatchObject({ callsign: 'B4/BG7ABC', qth: '广州', device: 'UV-5R', checkinCount: 3 })
  })

  it('takes the values from the exact entry and the count from the larger of the two', () => {
    const c = consoleWith([
      { callsign: 'BG7ABC', qth: '广州', device: 'UV-5R', mode: 'FM', checkinCount: 5 },
      { callsign: 'B4/BG7ABC', qth: '青岛', device: '', checkinCount: 2 },
    ])
    const portable = entryProfile(c.index(), prefixed('B4', 'BG7ABC'), NOW)
    expect(portable).toMatchObject({ callsign: 'B4/BG7ABC', qth: '青岛', device: 'UV-5R', mode: 'FM', checkinCount: 5 })
    expect(portable?.history.qth).toEqual(['青岛', '广州'])

    const home = entryProfile(c.index(), plain('BG7ABC'), NOW)
    expect(home).toMatchObject({ callsign: 'BG7ABC', qth: '广州', checkinCount: 5 })
    expect(home?.history.qth).toEqual(['广州', '青岛'])
  })

  it('falls back to the callsign field alone when the composed callsign is unknown', () => {
    const c = consoleWith([{ callsign: 'BG7ABC', qth: '广州' }, { callsign: 'BG7ABD', qth: '其他' }])
    expect(indexGet(c.index(), 'B4/BG7ABC')).toBeUndefined()
    const profile = entryProfile(c.index(), prefixed('B4', 'BG7ABC'), NOW)
    expect(profile?.qth).toBe('广州')
  })

  it.each([
    ['an unknown station', plain('BH1XYZ')],
    ['an empty form', plain('')],
    ['a callsign of slashes only', { composed: '//', callsign: '' }],
  ])('gives none for %s', (_what, entry) => {
    const c = consoleWith([{ callsign: 'BG7ABC', qth: '广州' }])
    expect(entryProfile(c.index(), entry, NOW)).toBeNull()
    expect(historyCount(c.records, entry, null)).toBe(0)
    expect(loggedNow(c.records, entry)).toBe(false)
  })

  it('sees the log through the overlay: a record of the current log updates the index, not the count', () => {
    const c = consoleWith([{ callsign: 'BA1AA', qth: 'stored', checkinCount: 4 }])
    const records = [...c.records]
    // A log that the store has not seen (for example restored from another installation).
    const extra = addRecord(records, fields('BA1AA', { qth: 'logged' }), { ...header }, when, () => 'x').record
    const index = buildLookupIndex(c.store.profiles, [extra], NOW)
    expect(indexGet(index, 'BA1AA')).toMatchObject({ qth: 'logged', checkinCount: 4 })
    expect(indexGet(index, 'BA1AA')?.history.qth).toEqual(['logged', 'stored'])
    expect(c.store.profiles[0]?.qth).toBe('stored')
  })

  it('knows a logged station under a district prefix when the plain callsign is typed', () => {
    const c = consoleWith()
    c.add('B4/BG7ABC')
    expect(loggedNow(c.records, plain('BG7ABC'))).toBe(true)
    expect(historyCount(c.records, plain('BG7ABC'), entryProfile(c.index(), plain('BG7ABC'), NOW))).toBe(1)
  })
})

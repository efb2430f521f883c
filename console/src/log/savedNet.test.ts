import { describe, expect, it } from 'vitest'
import { createMemoryStore } from '../platform/indexedDbStore'
import { activityKey, recordsKey } from './activity'
import { makeRecord } from './fixtures.testing'
import { activityFromSave, keepSavedNet, newActivityIdFor, savedNetTexts } from './savedNet'

const SAVED_ID = '7c9e6679-7425-40de-944b-e07fc1f90ae7'
const OTHER_ID = '16fd2706-8baf-433b-82eb-8c7fada847da'

function ids(...list: string[]): () => string {
  return () => {
    const next = list.shift()
    if (next === undefined) throw new Error('no more ids')
    return next
  }
}

const header = {
  name: '周三晚间台网',
  controlCallsign: 'BG4XYZ',
  controlQth: '南京',
  controlDevice: 'MMDVM',
  controlAntenna: 'GP',
  controlPower: '25W',
  serialStart: 1,
  nextSerial: 4,
}
const records = [makeRecord({ id: 'r1', serial: 1, callsign: 'BG4AAA', qth: '苏州' }), makeRecord({ id: 'r2', serial: 2, callsign: 'BD4BBB' })]

describe('a save read as an activity', () => {
  it('keeps the header and every record as they were sent', () => {
    const read = activityFromSave({ activityId: SAVED_ID, activityConfig: header, records }, '台网活动 2024-06-05', ids())
    expect(read.activity).toEqual(header)
    expect(read.records).toEqual(records)
    expect(read.skipped).toBe(0)
  })

  it('reads an untrusted save as a stored one: defaults for what is missing, entries that are no records left out, serials given', () => {
    const read = activityFromSave(
      { activityId: 'default', activityConfig: { name: '', serialStart: 'x', nextSerial: 1, extra: true }, records: [null, { callsign: 'BG4AAA' }, 5, { serial: 3, callsign: 7 }] },
      'Net Activity 2024-06-05',
      ids('new-1', 'new-2'),
    )
    expect(read.activity).toEqual({ name: 'Net Activity 2024-06-05', controlCallsign: '', controlQth: '', controlDevice: '', controlAntenna: '', controlPower: '', serialStart: 1, nextSerial: 4 })
    expect(read.records.map((r) => [r.serial, r.callsign])).toEqual([[1, 'BG4AAA'], [3, '7']])
    expect(read.skipped).toBe(2)
  })
})

describe('the id a net from the server is kept under', () => {
  it.each([
    ['its own UUID when nothing is stored under it', SAVED_ID, {}, null, SAVED_ID],
    ['its own UUID in capitals, written small', SAVED_ID.toUpperCase(), {}, null, SAVED_ID],
    ['a new one for "default"', 'default', {}, null, OTHER_ID],
    ['a new one for an id that is no UUID', 'a:b', {}, null, OTHER_ID],
    ['a new one when a log is stored under it', SAVED_ID, { [recordsKey(SAVED_ID)]: '[]' }, null, OTHER_ID],
    ['a new one when a header is stored under it', SAVED_ID, { [activityKey(SAVED_ID)]: '{}' }, null, OTHER_ID],
    ['a new one when it is the current activity, stored or not', SAVED_ID, {}, SAVED_ID, OTHER_ID],
  ])('%s', (_what, savedId, stored: Record<string, string>, current, expected) => {
    expect(newActivityIdFor(createMemoryStore(stored), savedId, ids(OTHER_ID), current)).toBe(expected)
  })

  it('passes over new ids that are taken', () => {
    const store = createMemoryStore({ [recordsKey(OTHER_ID)]: '[]' })
    expect(newActivityIdFor(store, 'default', ids(OTHER_ID, SAVED_ID), null)).toBe(SAVED_ID)
  })
})

describe('keeping a net from the server', () => {
  it('stores its log and header under a new activity and leaves every stored text as it was', () => {
    const before = {
      [recordsKey(null)]: JSON.stringify([makeRecord({ id: 'd1', callsign: 'BH1DEF' })]),
      [activityKey(null)]: JSON.stringify({ name: 'default net' }),
      [recordsKey(SAVED_ID)]: JSON.stringify([makeRecord({ id: 'x1', callsign: 'BG4AAA' })]),
      [activityKey(SAVED_ID)]: JSON.stringify({ name: 'local copy' }),
    }
    const store = createMemoryStore(before)
    const kept = keepSavedNet(store, { activityId: SAVED_ID, activityConfig: header, records }, '台网活动', ids(OTHER_ID), null)
    expect(kept).toEqual({ ok: true, id: OTHER_ID, records: 2, skipped: 0 })
    expect(store.entries()).toEqual({
      ...before,
      [recordsKey(OTHER_ID)]: JSON.stringify(records),
      [activityKey(OTHER_ID)]: JSON.stringify(header),
    })
  })

  it('a store that refuses the write keeps nothing of it and says so', () => {
    const inner = createMemoryStore({ [recordsKey(null)]: '[]' })
    let writes = 0
    const store = {
      ...inner,
      set(key: string, value: string) {
        writes += 1
        if (writes === 2) throw new Error('QuotaExceededError')
        inner.set(key, value)
      },
    }
    const kept = keepSavedNet(store, { activityId: SAVED_ID, activityConfig: header, records }, '台网活动', ids(), null)
    expect(kept).toEqual({ ok: false, error: savedNetTexts.storeRefused })
    expect(inner.entries()).toEqual({ [recordsKey(null)]: '[]' })
  })
})

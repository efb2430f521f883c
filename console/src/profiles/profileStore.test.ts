import { describe, expect, it } from 'vitest'
import {
  addRecordToStore,
  createStoreWriter,
  getProfile,
  storeCallsignCandidates,
  storeCallsignsOfBase,
  mergeProfilesIntoStore,
  profileStats,
  restoreProfileStore,
  serialiseProfileStore,
  storeFromItems,
} from './profileStore'
import { normaliseProfile } from './stationProfile'

const NOW = '2025-03-01T08:00:00.000Z'
const LATER = '2025-03-02T08:00:00.000Z'

function rec(callsign: string, fields: Record<string, string> = {}): Record<string, string> {
  return { callsign, time: '2025-03-01T20:00', antenna: '原装', power: 'L', signal: '59', ...fields }
}

describe('restoring the store', () => {
  it.each([
    ['nothing stored', null],
    ['text that is not JSON', '[{"callsign":'],
    ['JSON that is not an array', '{"callsign":"BA1AA"}'],
  ])('starts empty from %s', (_what, text) => {
    expect(restoreProfileStore(text, NOW).profiles).toEqual([])
  })

  it('normalises items, drops those without a callsign and lets a later duplicate take the earlier place', () => {
    const text = JSON.stringify([
      { callsign: 'ba1aa', qth: 'one' },
      { qth: 'no callsign' },
      { callsign: 'BA2BB', qth: 'two' },
      { callsign: 'BA1AA', qth: 'one again', count: 4 },
      'junk',
    ])
    const store = restoreProfileStore(text, NOW)
    expect(store.profiles.map((p) => [p.callsign, p.qth, p.checkinCount])).toEqual([
      ['BA1AA', 'one again', 4],
      ['BA2BB', 'two', 0],
    ])
    expect(getProfile(store, 'BA2BB')?.qth).toBe('two')
  })

  it('reads back exactly what it wrote, in the member order of a profile', () => {
    const store = storeFromItems([{ callsign: 'BA1AA', qth: 'a "quoted" place\n', remarks: '备注', count: 2 }], NOW)
    addRecordToStore(store, rec('BG7ABC', { qth: '广州', device: 'UV-5R' }), true, LATER)
    const text = serialiseProfileStore(store)
    expect(text).toBe(JSON.stringify(store.profiles))
    expect(Object.keys(JSON.parse(text)[0])).toEqual([
      'callsign', 'qth', 'device', 'antenna', 'power', 'mode', 'signal', 'remarks',
      'checkinCount', 'lastCheckinAt', 'updatedAt', 'history',
    ])
    expect(restoreProfileStore(text, LATER)).toEqual(store)
  })

  it('serialises a merged profile afresh rather than from a stale cache', () => {
    const store = storeFromItems([{ callsign: 'BA1AA', qth: 'old' }], NOW)
    serialiseProfileStore(store)
    addRecordToStore(store, rec('BA1AA', { qth: 'new' }), false, LATER)
    expect(JSON.parse(serialiseProfileStore(store))[0]).toMatchObject({ qth: 'new', updatedAt: LATER })
  })
})

describe('the remembering writer', () => {
  const awkward = ['say "hi"', 'back\\slash', 'tab\tand\nnewline', '\u0001', '📻 radio', 'lone \ud800', '中文 QTH', '']

  it('writes what JSON.stringify writes, through a series of changes', () => {
    const writer = createStoreWriter()
    const store = storeFromItems(
      awkward.map((text, i) => ({ callsign: `BA${i}AA`, qth: text, remarks: text, history: { device: [text, 'x'] } })),
      NOW,
    )
    expect(writer.serialise(store)).toBe(JSON.stringify(store.profiles))
    mergeProfilesIntoStore(store, [{ callsign: 'BA1AA', qth: 'new place' }, { callsign: 'BA2AA' }, { callsign: 'BA9ZZ', qth: '"q"' }], LATER)
    expect(writer.serialise(store)).toBe(JSON.stringify(store.profiles))
    addRecordToStore(store, rec('BA3AA', { qth: 'tab\there' }), true, LATER)
    addRecordToStore(store, rec('BA4AA', { remarks: 'note' }), false, '2025-03-03T00:00:00.000Z')
    expect(writer.serialise(store)).toBe(JSON.stringify(store.profiles))
    const again = JSON.parse(writer.serialise(store))
    expect(again).toEqual(JSON.parse(JSON.stringify(store.profiles)))
  })
})

describe('callsign tables kept with the store', () => {
  it('follow appended callsigns once built', () => {
    const store = storeFromItems([{ callsign: 'BG7ABC' }, { callsign: 'B4/BG7ABC' }, { callsign: 'BA1ZZ' }], NOW)
    expect(storeCallsignsOfBase(store, 'BG7ABC')).toEqual(['BG7ABC', 'B4/BG7ABC'])
    expect(storeCallsignCandidates(store).sorted).toEqual(['BA1ZZ', 'BG7ABC'])
    addRecordToStore(store, rec('BG7ABC/P'), true, NOW)
    addRecordToStore(store, rec('BA0AA'), true, NOW)
    addRecordToStore(store, rec('BG7ABC'), true, NOW)
    mergeProfilesIntoStore(store, [{ callsign: 'BD5XY' }], NOW)
    expect(storeCallsignsOfBase(store, 'BG7ABC')).toEqual(['BG7ABC', 'B4/BG7ABC', 'BG7ABC/P'])
    expect(storeCallsignCandidates(store)).toEqual({
      ordered: ['BG7ABC', 'BA1ZZ', 'BA0AA', 'BD5XY'],
      sorted: ['BA0AA', 'BA1ZZ', 'BD5XY', 'BG7ABC'],
      set: new Set(['BG7ABC', 'BA1ZZ', 'BA0AA', 'BD5XY']),
    })
  })
})

describe('counts after add, edit and a new activity', () => {
  it('counts an add once and an edit not at all', () => {
    const store = storeFromItems([], NOW)
    addRecordToStore(store, rec('BG7ABC', { qth: '广州' }), true, NOW)
    expect(getProfile(store, 'BG7ABC')).toMatchObject({ checkinCount: 1, qth: '广州' })

    addRecordToStore(store, rec('BG7ABC', { qth: '深圳' }), false, LATER)
    const edited = getProfile(store, 'BG7ABC')
    expect(edited?.checkinCount).toBe(1)
    expect(edited?.qth).toBe('深圳')
    expect(edited?.history.qth).toEqual(['深圳', '广州'])

    // A second activity logging the station again.
    addRecordToStore(store, rec('BG7ABC', { qth: '深圳' }), true, LATER)
    expect(getProfile(store, 'BG7ABC')?.checkinCount).toBe(2)
  })

  it('keeps existing callsigns in place and appends new ones', () => {
    const store = storeFromItems([{ callsign: 'BA1AA' }, { callsign: 'BA2BB' }], NOW)
    addRecordToStore(store, rec('BA9ZZ'), true, NOW)
    addRecordToStore(store, rec('BA1AA', { qth: 'x' }), true, NOW)
    expect(store.profiles.map((p) => p.callsign)).toEqual(['BA1AA', 'BA2BB', 'BA9ZZ'])
  })

  it('ignores a record without a callsign', () => {
    const store = storeFromItems([], NOW)
    expect(addRecordToStore(store, rec('  -- '), true, NOW)).toBeNull()
    expect(store.profiles).toEqual([])
  })

  it('keeps the spelling of the record when it differs from a stored antenna only in case or width', () => {
    const store = storeFromItems([{ callsign: 'BA1AA', antenna: 'Yagi', history: { antenna: ['Yagi', 'GP'] } }], NOW)
    addRecordToStore(store, rec('BA1AA', { antenna: 'ＹＡＧＩ' }), true, NOW)
    expect(getProfile(store, 'BA1AA')?.history.antenna).toEqual(['ＹＡＧＩ', 'GP'])
    expect(getProfile(store, 'BA1AA')?.antenna).toBe('ＹＡＧＩ')
  })
})

describe('merging the base library', () => {
  const base = [
    { callsign: 'BA1AA', qth: '北京市', device: 'IC-705', signal: 'RX 59 / TX 59', history: { qth: ['北京市', '天津市'] } },
    { callsign: '', qth: 'skipped' },
    { callsign: 'BA3CC', qth: '上海市', lastCheckinAt: '2024年05月06日 07:08:09' },
  ]

  it('adds history behind local values and keeps the local count', () => {
    const store = storeFromItems([], NOW)
    addRecordToStore(store, rec('BA1AA', { qth: '河北' }), true, NOW)
    expect(mergeProfilesIntoStore(store, base, LATER)).toEqual({ merged: 2, added: 1, changed: 2 })
    const local = getProfile(store, 'BA1AA')
    expect(local).toMatchObject({ qth: '河北', device: 'IC-705', antenna: '原装', signal: '59', checkinCount: 1 })
    expect(local?.history.qth).toEqual(['河北', '北京市', '天津市'])
    expect(local?.history.signal).toEqual(['59', 'RX 59 / TX 59'])
    expect(getProfile(store, 'BA3CC')).toMatchObject({ qth: '上海市', checkinCount: 0, lastCheckinAt: '2024年05月06日 07:08:09' })
    expect(store.profiles.map((p) => p.callsign)).toEqual(['BA1AA', 'BA3CC'])
  })

  it('changes nothing but the update time when merged a second time', () => {
    const store = storeFromItems([], NOW)
    mergeProfilesIntoStore(store, base, NOW)
    const first = JSON.parse(serialiseProfileStore(store))
    expect(mergeProfilesIntoStore(store, base, LATER)).toEqual({ merged: 2, added: 0, changed: 0 })
    const second = JSON.parse(serialiseProfileStore(store))
    expect(second.map((p: { updatedAt: string }) => p.updatedAt)).toEqual([LATER, LATER])
    for (const p of first) p.updatedAt = LATER
    expect(second).toEqual(first)
  })

  it('lets a later item of the same callsign only add behind the first', () => {
    const store = storeFromItems([], NOW)
    mergeProfilesIntoStore(store, [{ callsign: 'BA1AA', qth: 'A' }, { callsign: 'ba1aa', qth: 'B' }], NOW)
    expect(store.profiles).toHaveLength(1)
    expect(getProfile(store, 'BA1AA')?.history.qth).toEqual(['A', 'B'])
  })
})

describe('profile statistics', () => {
  it('counts entries per field list and distinct QTH and device texts', () => {
    const store = storeFromItems(
      [
        { callsign: 'BA1AA', qth: '北京', device: 'IC-705', history: { qth: ['北京', '天津'], mode: ['FM', 'DMR'] } },
        { callsign: 'BA2BB', qth: '天津', device: 'ic-705', history: { signal: ['59'] } },
      ],
      NOW,
    )
    expect(profileStats(store, LATER)).toEqual({ entries: 8, callsigns: 2, qths: 2, devices: 2, capturedAt: LATER })
  })

  it('counts an empty store as zero', () => {
    expect(profileStats(storeFromItems([], NOW), LATER)).toEqual({
      entries: 0,
      callsigns: 0,
      qths: 0,
      devices: 0,
      capturedAt: LATER,
    })
  })

  it('is computed from normalised profiles', () => {
    const p = normaliseProfile({ callsign: 'BA1AA', qth: ' x ', history: { qth: ['X', 'y'] } }, NOW)
    expect(profileStats(storeFromItems([p], NOW), NOW).entries).toBe(2)
  })
})

import { describe, expect, it } from 'vitest'
import { addRecordToStore, createProfileStore, getProfile } from '../profileStore'
import { loggedRecord } from '../records.testing'
import type { ImportedContact } from './contact'
import { commitImport, importBasis } from './importCommit'
import { changedBy, foldContacts, mergeStation } from './importMerge'

const NOW = '2026-12-20T00:00:00.000Z'
const contact = (fields: Partial<ImportedContact>): ImportedContact => ({
  callsign: 'BG4ABC', qth: '', device: '', antenna: '', power: '', time: '', ...fields,
})

describe('contacts of one station fold into one profile, the newest values leading', () => {
  it('orders by time whatever the file order, and counts a contact read twice once', () => {
    const stations = foldContacts(
      [
        contact({ qth: '南京', device: 'FT-60R', time: '2026-06-01T20:00' }),
        contact({ qth: '苏州', time: '2026-12-01T20:00' }),
        contact({ qth: '无锡', device: 'IC-705', time: '2026-09-01T20:00' }),
        contact({ qth: '苏州', time: '2026-12-01T20:00' }),
      ],
      NOW,
    )
    const station = stations.get('BG4ABC')
    expect(station?.contacts).toBe(3)
    expect(station?.profile).toMatchObject({
      qth: '苏州',
      device: 'IC-705',
      checkinCount: 3,
      lastCheckinAt: '2026-12-01T20:00',
      history: { qth: ['苏州', '无锡', '南京'], device: ['IC-705', 'FT-60R'] },
    })
  })
})

describe('an import meets the stored profiles by the store merge rules', () => {
  const imported = (time: string) =>
    foldContacts([contact({ qth: '上海', device: 'IC-705', antenna: 'GP', time })], NOW).get('BG4ABC')!.profile

  it.each([
    ['an older import never beats a newer entry', '2026-01-05T20:00', { qth: '南京', device: 'FT-60R', antenna: 'GP' }, ['南京', '上海']],
    ['a newer import wins over an older entry', '2027-02-05T20:00', { qth: '上海', device: 'IC-705', antenna: 'GP' }, ['上海', '南京']],
  ])('%s', (_rule, time, current, qthHistory) => {
    const store = createProfileStore()
    addRecordToStore(store, loggedRecord('BG4ABC', { qth: '南京', device: 'FT-60R', antenna: '' }, new Date('2026-12-10T12:00:00Z')), true, NOW)
    const stored = getProfile(store, 'BG4ABC')
    const merged = mergeStation(stored, imported(time), NOW)
    expect(merged).toMatchObject({ ...current, history: { qth: qthHistory } })
    expect(merged.checkinCount).toBe(1)
    expect(changedBy(stored, merged)).toBe(true)
  })

  it('a base-library time (YYYY年MM月DD日) is compared as a time too', () => {
    const stored = { ...imported('2020-01-01T00:00'), qth: '北京市', history: { ...imported('2020-01-01T00:00').history, qth: ['北京市'] }, lastCheckinAt: '2026年12月01日 20:00:00' }
    expect(mergeStation(stored, imported('2026-11-30T20:00'), NOW).qth).toBe('北京市')
    expect(mergeStation(stored, imported('2026-12-02T20:00'), NOW).qth).toBe('上海')
  })

  it('importing the same log again changes nothing', () => {
    const store = createProfileStore()
    const profile = imported('2026-01-05T20:00')
    commitImport(store, [{ imported: profile, merged: profile }], new Map(), NOW)
    const again = mergeStation(getProfile(store, 'BG4ABC'), structuredClone(profile), NOW)
    expect(changedBy(getProfile(store, 'BG4ABC'), again)).toBe(false)
  })

  it('a station logged while the import ran is merged again from its new profile', () => {
    const store = createProfileStore()
    const basis = importBasis(store, ['BG4ABC'])
    const profile = imported('2026-01-05T20:00')
    addRecordToStore(store, loggedRecord('BG4ABC', { qth: '南京' }, new Date('2026-12-10T12:00:00Z')), true, NOW)
    commitImport(store, [{ imported: profile, merged: profile }], basis, NOW)
    expect(getProfile(store, 'BG4ABC')).toMatchObject({ qth: '南京', device: 'IC-705', checkinCount: 1 })
  })
})

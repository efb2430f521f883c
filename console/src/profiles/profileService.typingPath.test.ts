// What an add leaves for the frame that shows it: the lookup index and the menu lists are rebuilt
// after that frame, never by the entry form asking about an empty form or an open menu.
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryStore } from '../platform/indexedDbStore'
import * as lookup from './lookupIndex'
import { createProfileService } from './profileService'
import { loggedRecord } from './records.testing'
import * as suggestions from './suggestions'

vi.mock('./lookupIndex', async (original) => {
  const actual = await original<typeof import('./lookupIndex')>()
  return { ...actual, overlayIndex: vi.fn(actual.overlayIndex) }
})
vi.mock('./suggestions', async (original) => {
  const actual = await original<typeof import('./suggestions')>()
  return { ...actual, buildLocalValues: vi.fn(actual.buildLocalValues) }
})

const library = {
  profiles: [
    { callsign: 'BD4XYZ', qth: '江苏省南京市', history: { qth: ['江苏省南京市'] } },
    { callsign: 'BG7ABC', qth: '广东省广州市', history: { qth: ['广东省广州市', '广东省佛山市'] } },
  ],
}

const record = loggedRecord

beforeEach(() => {
  vi.useFakeTimers()
  vi.mocked(lookup.overlayIndex).mockClear()
  vi.mocked(suggestions.buildLocalValues).mockClear()
})

describe('the turn of an add', () => {
  it('answers an empty form and an open menu without rebuilding the index or the list', async () => {
    const service = createProfileService({
      store: createMemoryStore(),
      clock: { now: () => new Date('2025-03-01T08:00:00Z') },
      fetchText: async () => ({ status: 200, text: JSON.stringify(library) }),
    })
    service.restore()
    await service.mergeBaseLibrary()
    const empty = { composed: '', callsign: '' }
    const station = { composed: 'BD4XYZ', callsign: 'BD4XYZ' }
    // the menu was open and the station looked up before Enter
    expect(service.fieldSuggestions('qth', '南京', station)).toEqual(['江苏省南京市'])
    const indexBuilds = vi.mocked(lookup.overlayIndex).mock.calls.length
    const listBuilds = vi.mocked(suggestions.buildLocalValues).mock.calls.length
    expect(indexBuilds).toBeGreaterThan(0)
    expect(listBuilds).toBeGreaterThan(0)

    // Enter: the log and the store change, the form is empty again and the QTH menu still open
    const added = record('BH1NEW', { qth: '南京江宁' })
    service.setRecords([added])
    service.addRecord(added, true)
    expect(service.entryProfile(empty)).toBeNull()
    expect(service.fieldSuggestions('qth', '', empty)).toEqual(['江苏省南京市', '广东省广州市', '广东省佛山市'])
    expect(vi.mocked(lookup.overlayIndex).mock.calls.length).toBe(indexBuilds)
    expect(vi.mocked(suggestions.buildLocalValues).mock.calls.length).toBe(listBuilds)

    // after the frame: the menu asks again and gets the list with the new QTH
    vi.advanceTimersByTime(0)
    expect(service.fieldSuggestions('qth', '', empty)).toEqual(['南京江宁', '江苏省南京市', '广东省广州市', '广东省佛山市'])
    expect(service.entryProfile({ composed: 'BH1NEW', callsign: 'BH1NEW' })).toMatchObject({ qth: '南京江宁' })
    expect(vi.mocked(lookup.overlayIndex).mock.calls.length).toBe(indexBuilds + 1)
  })
})

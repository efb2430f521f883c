// After a change the lists a keystroke reads are made between tasks, in slices; the keystroke
// that comes after them reads them as they are instead of going through the store.
import { describe, expect, it, vi } from 'vitest'
import { createMemoryStore } from '../platform/indexedDbStore'
import { createProfileService } from './profileService'
import { loggedRecord } from './records.testing'
import * as suggestions from './suggestions'

vi.mock('./suggestions', async (original) => {
  const actual = await original<typeof import('./suggestions')>()
  return { ...actual, buildLocalValues: vi.fn(actual.buildLocalValues) }
})

const library = {
  profiles: Array.from({ length: 3000 }, (_, i) => ({
    callsign: `BG${i % 10}${String.fromCharCode(65 + (i % 26))}${String.fromCharCode(65 + (Math.floor(i / 26) % 26))}${String.fromCharCode(65 + (Math.floor(i / 676) % 26))}`,
    qth: `城市${i % 700}`,
    device: `机型${i % 50}`,
    history: { qth: [`城市${i % 700}`, `旧址${i % 300}`] },
  })),
}

function service() {
  let ticks = 0
  return createProfileService({
    store: createMemoryStore(),
    clock: { now: () => new Date('2025-03-01T08:00:00Z') },
    fetchText: async () => ({ status: 200, text: JSON.stringify(library) }),
    // every slice as short as can be: many turns of the page in between
    slices: { budgetMs: 0, clock: () => ticks++, yieldToPage: () => new Promise((r) => setTimeout(r, 0)) },
  })
}

describe('lists made between tasks', () => {
  it('give what a keystroke would have built, and the keystroke builds nothing', async () => {
    const profiles = service()
    profiles.restore()
    await profiles.mergeBaseLibrary()
    const record = loggedRecord('BH1NEW', { qth: '城市9999', device: '新机型' })
    profiles.setRecords([record])
    profiles.addRecord(record, true)
    await profiles.listsPrepared()
    const built = vi.mocked(suggestions.buildLocalValues).mock.calls.length
    const empty = { composed: '', callsign: '' }
    const expected = (field: 'qth' | 'device', query: string) =>
      suggestions
        .filterKeyed(suggestions.buildLocalValues(field, [record], [...profiles.profiles()]), query, 24)
        .filter((t) => t !== query)
        .slice(0, 12)
    const asked = {
      qth: ['', '城市9', '旧址1', '城市9999'].map((q) => profiles.fieldSuggestions('qth', q, empty)),
      device: ['', '机型4'].map((q) => profiles.fieldSuggestions('device', q, empty)),
    }
    expect(vi.mocked(suggestions.buildLocalValues).mock.calls.length).toBe(built)
    expect(asked).toEqual({
      qth: ['', '城市9', '旧址1', '城市9999'].map((q) => expected('qth', q)),
      device: ['', '机型4'].map((q) => expected('device', q)),
    })
    expect(profiles.callsignCompletions('NEW')).toEqual(['BH1NEW'])
  })

  it('a change in the middle of them is not lost: the lists that follow it hold it', async () => {
    const profiles = service()
    profiles.restore()
    await profiles.mergeBaseLibrary()
    const first = loggedRecord('BH1ONE', { qth: '第一处' })
    profiles.setRecords([first])
    profiles.addRecord(first, true)
    await new Promise((r) => setTimeout(r, 5))
    const second = loggedRecord('BH1TWO', { qth: '第二处' })
    profiles.setRecords([first, second])
    profiles.addRecord(second, true)
    await profiles.listsPrepared()
    expect(profiles.fieldSuggestions('qth', '处', { composed: '', callsign: '' })).toEqual(['第一处', '第二处'])
    expect(profiles.callsignCompletions('BH1')).toEqual(['BH1ONE', 'BH1TWO'])
  })
})

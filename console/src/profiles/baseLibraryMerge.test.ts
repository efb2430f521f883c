import { describe, expect, it } from 'vitest'
import { generateSyntheticLibrary } from '../../../scripts/gen-synthetic-library'
import { startLibraryLoad } from './baseLibraryLoad'
import { createStagedLibrary, prepareInSlices, stagedProfilesOf, type StagedLibrary } from './baseLibraryMerge'
import type { LibraryPart } from './baseLibrarySource'
import { memoBaseCallsign } from './callsignCandidates'
import {
  addRecordToStore,
  createProfileStore,
  getProfile,
  mergeProfilesIntoStore,
  storeCallsignCandidates,
  storeCallsignsOfBase,
  storeFromItems,
  type ProfileStore,
} from './profileStore'
import { loggedRecord } from './records.testing'

const NOW = '2025-03-01T08:00:00.000Z'
const library = generateSyntheticLibrary(900)
// one station listed twice, a portable form of a library station, and an item without a callsign
const items: unknown[] = [
  ...library.profiles,
  { ...library.profiles[10], qth: '第二个地方', device: 'FT-818', history: { qth: ['第二个地方'] } },
  { callsign: `B4/${library.profiles[20]!.callsign}`, qth: '外地' },
  { qth: 'no callsign' },
]
const text = JSON.stringify({ ...library, profiles: items })

/** The library's parts as a load sends them, for a store that holds `stored`. */
async function partsFor(stored: readonly string[]): Promise<LibraryPart[]> {
  const messages: LibraryPart[] = []
  await new Promise<void>((resolve) => {
    const load = startLibraryLoad(async () => ({ status: 200, text }), 'x', (message) => {
      if (message.kind === 'end') resolve()
      else messages.push(message)
    })
    load.plan({ stored, now: NOW })
  })
  return messages
}

/** A store of some of the library's stations, with the operator's own values and counts. */
function storeHolding(every: number): ProfileStore {
  const own = library.profiles
    .filter((_, i) => i % every === 0)
    .map((p, i) => ({ callsign: p.callsign, qth: `本地 ${i}`, device: 'IC-705', checkinCount: 1 + (i % 3), history: { qth: [`本地 ${i}`] } }))
  return storeFromItems([{ callsign: 'BH9OWN', qth: '只在本地' }, ...own], NOW)
}

/** Slices as small as they get: every `more()` says stop. */
async function mergeInSlices(staged: StagedLibrary, store: ProfileStore, between: (slice: number) => void = () => {}): Promise<number> {
  let slice = 0
  await prepareInSlices(staged, () => store, {
    budgetMs: 0,
    clock: () => 0,
    yieldToPage: async () => between(++slice),
  })
  return slice
}

function expectSameStore(actual: ProfileStore, expected: ProfileStore): void {
  expect(actual.profiles).toEqual(expected.profiles)
  expect([...actual.positions]).toEqual([...expected.positions])
}

describe('the library merged in slices', () => {
  it.each<[string, () => ProfileStore, boolean]>([
    ['into an empty store', createProfileStore, true],
    ['into an empty store, merging every profile in the page', createProfileStore, false],
    ['into a store that holds some of its stations', () => storeHolding(7), true],
    ['into a store that holds all of them already', () => storeFromItems(library.profiles, NOW), true],
  ])('%s gives the store the merge all at once gives', async (_title, initial, withMergedResults) => {
    const expected = initial()
    const summary = mergeProfilesIntoStore(expected, items, NOW)

    const store = initial()
    const staged = createStagedLibrary(NOW)
    for (const part of await partsFor([...store.positions.keys()])) {
      if (part.kind === 'chunk') staged.receive(part)
      else if (withMergedResults) staged.receiveMerged(part)
    }
    const slices = await mergeInSlices(staged, store)
    expect(slices).toBeGreaterThan(10)
    const revision = store.revision
    const result = staged.commit(store)
    expect(store.revision).toBeGreaterThan(revision)
    expectSameStore(store, expected)
    expect(result.merged).toBe(summary.merged)
    expect(result.added).toBe(summary.added)
    expect(result.changed > 0).toBe(summary.changed > 0)
    // the callsign tables of the new store are right, whether carried over or built again
    for (const profile of store.profiles) expect(storeCallsignsOfBase(store, memoBaseCallsign(profile.callsign))).toContain(profile.callsign)
    expect(storeCallsignCandidates(store).ordered).toHaveLength(new Set(store.profiles.map((p) => memoBaseCallsign(p.callsign))).size)
  })

  it.each<[string, number]>([
    ['a station of the library', 300],
    ['a station new to both', -1],
    ['the station the library lists twice', 10],
  ])('takes an add of %s made between two slices, as if the add came first', async (_title, index) => {
    const callsign = index < 0 ? 'BY1NEW' : library.profiles[index]!.callsign
    const record = loggedRecord(callsign, { qth: '刚刚记录' })
    const expected = storeHolding(5)
    addRecordToStore(expected, record, true, NOW)
    mergeProfilesIntoStore(expected, items, NOW)

    const store = storeHolding(5)
    const staged = createStagedLibrary(NOW)
    for (const part of await partsFor([...store.positions.keys()])) {
      if (part.kind === 'chunk') staged.receive(part)
      else staged.receiveMerged(part)
    }
    // half-way through putting the next contents together
    await mergeInSlices(staged, store, (slice) => {
      if (slice === 40) addRecordToStore(store, record, true, NOW)
    })
    staged.commit(store)
    expectSameStore(store, expected)
    expect(getProfile(store, callsign)).toMatchObject({ qth: '刚刚记录' })
  })

  it('is seen by the lookups as merged already, from its first piece on', async () => {
    const store = storeHolding(4)
    const staged = createStagedLibrary(NOW)
    const parts = await partsFor([...store.positions.keys()])
    const [first] = parts
    if (first?.kind !== 'chunk') throw new Error('the first part is a piece')
    staged.receive(first)
    const seenEarly = stagedProfilesOf(store, staged).get(first.callsigns[5] as string)

    for (const part of parts.slice(1)) {
      if (part.kind === 'chunk') staged.receive(part)
      else staged.receiveMerged(part)
    }
    const view = stagedProfilesOf(store, staged)
    const probes = [first.callsigns[5] as string, library.profiles[9]!.callsign, library.profiles[10]!.callsign, library.profiles[20]!.callsign, 'BH9OWN']
    const before = probes.map((callsign) => view.get(callsign))
    const groups = probes.map((callsign) => [...view.callsignsOfBase(memoBaseCallsign(callsign))])
    expect(getProfile(store, probes[1]!)).toBeUndefined()

    await mergeInSlices(staged, store)
    staged.commit(store)
    expect(seenEarly).toEqual(getProfile(store, first.callsigns[5] as string))
    expect(before).toEqual(probes.map((callsign) => getProfile(store, callsign)))
    expect(groups).toEqual(probes.map((callsign) => [...storeCallsignsOfBase(store, memoBaseCallsign(callsign))]))
    // the portable form shares its station's group
    expect(groups[3]).toEqual([library.profiles[20]!.callsign, `B4/${library.profiles[20]!.callsign}`])
  })
})

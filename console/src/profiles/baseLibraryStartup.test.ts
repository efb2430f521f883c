import { describe, expect, it, vi } from 'vitest'
import { generateSyntheticLibrary } from '../../../scripts/gen-synthetic-library'
import { createMemoryStore } from '../platform/indexedDbStore'
import type { TextReply } from './baseLibrary'
import { createProfileService } from './profileService'

const library = generateSyntheticLibrary(1200)
const text = JSON.stringify(library)

function service(reply: () => Promise<TextReply>, slices?: { yieldToPage(): Promise<void> }) {
  return createProfileService({
    store: createMemoryStore(),
    clock: { now: () => new Date('2025-03-01T08:00:00.000Z') },
    fetchText: reply,
    ...(slices ? { slices: { budgetMs: 0, clock: () => 0, yieldToPage: slices.yieldToPage } } : {}),
  })
}

describe('the base library at start-up', () => {
  it('fills a station from the library as soon as its pieces are in, while the store takes it only at the end', async () => {
    let resume: () => void = () => {}
    const paused = { yieldToPage: () => new Promise<void>((resolve) => (resume = resolve)) }
    const profiles = service(async () => ({ status: 200, text }), paused)
    profiles.restore()
    const station = library.profiles[700]!
    const entry = { composed: station.callsign, callsign: station.callsign }
    const seen: number[] = []
    profiles.subscribe(() => seen.push(profiles.version))

    const merged = profiles.mergeBaseLibrary()
    await vi.waitFor(() => expect(profiles.entryProfile(entry)).not.toBeNull())
    const early = profiles.entryProfile(entry)
    expect(early).toMatchObject({ callsign: station.callsign, qth: station.qth })
    expect(profiles.indexGet(station.callsign)).toEqual(early)
    expect(profiles.profiles()).toEqual([])
    expect(seen.length).toBeGreaterThan(0)

    for (let turn = 0; turn < 10_000; turn++) {
      resume()
      const done = await Promise.race([merged.then(() => true), new Promise<boolean>((r) => setTimeout(() => r(false), 0))])
      if (done) break
    }
    expect(await merged).toEqual({ kind: 'loaded', count: 1200 })
    expect(profiles.profiles()).toHaveLength(1200)
    expect(profiles.entryProfile(entry)).toEqual(early)
  })

  it('merges before a sync cycle that asks meanwhile reloads the library, and says when it has merged', async () => {
    const events: string[] = []
    const replies: Array<() => void> = []
    const profiles = service(
      () =>
        new Promise<TextReply>((resolve) => {
          events.push(`fetch over ${profiles.profiles().length} profiles`)
          replies.push(() => resolve({ status: 200, text }))
        }),
    )
    profiles.restore()
    void profiles.baseLibraryMerged().then(() => events.push('merged'))
    const startup = profiles.mergeBaseLibrary()
    const cycle = profiles.loadBaseLibrary()
    await vi.waitFor(() => expect(replies).toHaveLength(1))
    await new Promise((r) => setTimeout(r, 0))
    expect(events).toEqual(['fetch over 0 profiles'])
    replies[0]!()
    expect(await startup).toEqual({ kind: 'loaded', count: 1200 })
    await vi.waitFor(() => expect(replies).toHaveLength(2))
    // the cycle's reload went out only once the start-up merge was in the store
    expect(events).toEqual(['fetch over 0 profiles', 'fetch over 1200 profiles', 'merged'])
    replies[1]!()
    expect(await cycle).toEqual({ kind: 'loaded', count: 1200 })
    expect(profiles.profiles()).toHaveLength(1200)
  })
})

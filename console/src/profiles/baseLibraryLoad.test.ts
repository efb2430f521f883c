import { describe, expect, it } from 'vitest'
import { generateSyntheticLibrary } from '../../../scripts/gen-synthetic-library'
import type { TextReply } from './baseLibrary'
import { LIBRARY_CHUNK_SIZE, profileSpans, startLibraryLoad, type LibraryMessage } from './baseLibraryLoad'
import { createProfileStore, getProfile, mergeProfilesIntoStore } from './profileStore'

const NOW = '2025-03-01T08:00:00.000Z'

function profilesOf(text: string): unknown[] {
  const parsed = JSON.parse(text) as unknown
  const list = parsed !== null && typeof parsed === 'object' ? (parsed as Record<string, unknown>)['profiles'] : undefined
  return Array.isArray(list) ? list : []
}

describe('finding the profiles in the file text', () => {
  const small = generateSyntheticLibrary(30)
  it.each<[string, string]>([
    ['a compact file', JSON.stringify(small)],
    ['a file written with indentation', JSON.stringify(small, null, 2)],
    [
      'brackets, commas and quotes inside texts, and "profiles" members elsewhere',
      '{"note": "profiles [\\"x\\"], {", "nested": {"profiles": [1, 2]}, "profiles": [ {"callsign": "BA1AA", "qth": "a ] , \\\\\\" {"} ,\n "text" , 3, null, [1, [2, {"profiles": [9]}]], {} ], "after": {"profiles": "no"}}',
    ],
    ['a member name written with an escape', '{"prof\\u0069les": [{"callsign": "BA1AA"}, {"callsign": "BA2BB"}]}'],
    ['the member twice: the last one counts', '{"profiles": [1], "count": 1, "profiles": [{"callsign": "BG7ABC"}, 2]}'],
    ['an empty list', '{"profiles": []}'],
    ['no profiles member', '{"count": 0}'],
    ['a list at the top', '[{"profiles": [1]}]'],
    ['profiles that are not a list', '{"profiles": {"a": [1]}}'],
  ])('%s: each span is one element of the list', (_title, text) => {
    const spans = profileSpans(text)
    const elements: unknown[] = []
    for (let i = 0; i < spans.length; i += 2) elements.push(JSON.parse(text.slice(spans[i], spans[i + 1])))
    expect(elements).toEqual(profilesOf(text))
  })
})

interface Run {
  messages: LibraryMessage[]
  plan(stored: readonly string[]): void
  ended: Promise<void>
}

function run(reply: () => Promise<TextReply>): Run {
  const messages: LibraryMessage[] = []
  let ended: () => void = () => {}
  const done = new Promise<void>((resolve) => (ended = resolve))
  const load = startLibraryLoad(reply, 'http://127.0.0.1:37175/data/profiles/base-profiles.json', (message) => {
    messages.push(message)
    if (message.kind === 'end') ended()
  })
  return { messages, plan: (stored) => load.plan({ stored, now: NOW }), ended: done }
}

describe('a load', () => {
  // a station listed twice and one without a usable callsign, as a real file might have
  const library = generateSyntheticLibrary(LIBRARY_CHUNK_SIZE * 2 + 37)
  const items: Array<Record<string, unknown>> = library.profiles.map((p) => ({ ...p }))
  items.splice(5, 0, { callsign: '—', qth: 'nowhere' })
  items.push({ ...library.profiles[3], qth: '另一个地方', history: { qth: ['另一个地方'] } })
  const text = JSON.stringify({ ...library, profiles: items })

  it.each<[string, string]>([
    ['compact', text],
    ['indented', JSON.stringify({ ...library, profiles: items }, null, 1)],
  ])('of a %s file sends every profile with a callsign in order, in pieces, before anything is planned', async (_title, body) => {
    const load = run(async () => ({ status: 200, text: body }))
    await new Promise((r) => setTimeout(r, 0))
    const chunks = load.messages.filter((m) => m.kind === 'chunk')
    expect(chunks).toHaveLength(3)
    expect(load.messages.every((m) => m.kind === 'chunk')).toBe(true)
    const sent: unknown[] = []
    const callsigns: string[] = []
    for (const chunk of chunks) {
      expect(chunk.callsigns.length).toBeLessThanOrEqual(LIBRARY_CHUNK_SIZE)
      callsigns.push(...chunk.callsigns)
      for (let i = 0; i < chunk.spans.length; i += 2) sent.push(JSON.parse(chunk.source.slice(chunk.spans[i], chunk.spans[i + 1])))
    }
    const withCallsign = items.filter((p) => p.callsign !== '—')
    expect(sent).toEqual(withCallsign)
    expect(callsigns).toEqual(withCallsign.map((p) => p.callsign))
  })

  it('then sends, for every callsign the store does not hold, the profile merged into nothing, and its count', async () => {
    const stored = [library.profiles[0]!.callsign, library.profiles[LIBRARY_CHUNK_SIZE + 17]!.callsign]
    const load = run(async () => ({ status: 200, text }))
    load.plan(stored)
    await load.ended
    const merged = load.messages.flatMap((m) => (m.kind === 'merged' ? m.lines.split('\n').map((line) => JSON.parse(line) as { callsign: string }) : []))
    // what the merge into an empty store gives, the last of a station listed twice holding both
    const expected = createProfileStore()
    mergeProfilesIntoStore(expected, items, NOW)
    const last = new Map(merged.map((p) => [p.callsign, p]))
    expect(last.size).toBe(expected.profiles.length - stored.length)
    for (const [callsign, profile] of last) expect(profile).toEqual(getProfile(expected, callsign))
    for (const callsign of stored) expect(last.has(callsign)).toBe(false)
    expect(load.messages.at(-1)).toEqual({ kind: 'end', ok: true, count: items.length })
  })

  it.each<[string, () => Promise<TextReply>, RegExp]>([
    ['a failing status', async () => ({ status: 503, text: '{"profiles": []}' }), /^Local base library failed: HTTP 503$/],
    ['a body that is not JSON', async () => ({ status: 200, text: '{"profiles": [{"callsign": "BA1' }), /JSON/],
    ['a network failure', async () => Promise.reject(new TypeError('Failed to fetch')), /^Failed to fetch$/],
  ])('after %s sends only its failure', async (_title, reply, english) => {
    const load = run(reply)
    load.plan([])
    await load.ended
    expect(load.messages).toHaveLength(1)
    const [end] = load.messages
    expect(end?.kind === 'end' && !end.ok && end.message.en).toMatch(english)
  })
})

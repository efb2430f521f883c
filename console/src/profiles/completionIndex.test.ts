import { describe, expect, it } from 'vitest'
import { appendCallsignCandidate, buildCallsignCandidates, compareLocale } from './callsignCandidates'
import { indexCandidatesInSlices } from './completionIndex'
import { callsignCompletions } from './suggestions'

/** The completion rule written plainly: every candidate looked at. */
function reference(text: string, log: string[], store: string[]): string[] {
  const candidates = [...new Set([...log, ...store])]
  const query = text.toUpperCase().replace(/\s+/g, '')
  if (query === '') return candidates.slice(0, 24)
  const starting = candidates.filter((c) => c.startsWith(query)).sort(compareLocale)
  const containing = candidates.filter((c) => c.indexOf(query) > 0).sort(compareLocale)
  return [...starting, ...containing].slice(0, 24)
}

function random(seed: number): () => number {
  let s = seed
  return () => ((s = (s * 1103515245 + 12345) % 2 ** 31) / 2 ** 31)
}

function callsigns(count: number, next: () => number): string[] {
  const letters = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ'
  const out: string[] = []
  for (let i = 0; i < count; i++) {
    const pick = (from: string): string => from[Math.floor(next() * from.length)] as string
    const tail = Array.from({ length: 1 + Math.floor(next() * 3) }, () => pick(letters)).join('')
    out.push(`${pick('BK')}${pick('GHDIA')}${Math.floor(next() * 10)}${tail}`)
  }
  return out
}

const slices = { budgetMs: 1, clock: () => performance.now(), yieldToPage: () => new Promise<void>((r) => setTimeout(r, 0)) }

describe('the indexed completion gives what the rule gives', () => {
  const next = random(7)
  const store = callsigns(6000, next)
  const log = callsigns(40, next)
  const queries = ['B', 'G', 'BG', 'G4', '4A', 'BG4', 'G4A', 'BG4AB', 'G4ABC', 'ZZ', 'QQQQ', 'A', '9', 'bg 4', 'K', 'XYZ', '/', '北']

  it.each(queries)('query "%s", with the index built and before it is', async (query) => {
    const fromStore = buildCallsignCandidates(store)
    const fromLog = buildCallsignCandidates(log)
    const expected = reference(query, [...fromLog.ordered], [...fromStore.ordered])
    expect(callsignCompletions(query, fromLog, fromStore)).toEqual(expected)
    await indexCandidatesInSlices(fromStore, slices)
    expect(fromStore.index).toBeTruthy()
    expect(callsignCompletions(query, fromLog, fromStore)).toEqual(expected)
  })

  it('keeps up with callsigns appended during the build and after it', async () => {
    const fromStore = buildCallsignCandidates(store.slice(0, 3000))
    const fromLog = buildCallsignCandidates([])
    const building = indexCandidatesInSlices(fromStore, slices)
    for (const c of store.slice(3000, 3100)) appendCallsignCandidate(fromStore, c)
    await building
    for (const c of [...store.slice(3100, 3200), 'BA9QQQ', 'BQQQ1']) appendCallsignCandidate(fromStore, c)
    for (const query of ['QQ', 'QQQ', 'A9Q', 'G4', 'BG1', '1']) {
      expect(callsignCompletions(query, fromLog, fromStore)).toEqual(reference(query, [], [...fromStore.ordered]))
    }
  })
})

// Base callsigns, remembered, and the candidate lists of the callsign completion.
import { baseCallsign } from '../log/callsign'
import { insertBase, type CompletionIndex } from './completionIndex'

// Base callsigns of 13,000 stored callsigns are asked for again and again; they never change.
const BASE_MEMO_LIMIT = 100_000
const baseMemo = new Map<string, string>()

export function memoBaseCallsign(callsign: string): string {
  let base = baseMemo.get(callsign)
  if (base === undefined) {
    base = baseCallsign(callsign)
    if (baseMemo.size >= BASE_MEMO_LIMIT) baseMemo.clear()
    baseMemo.set(callsign, base)
  }
  return base
}

/** Takes a base callsign worked out elsewhere (the library worker), so it is not worked out again here. */
export function rememberBaseCallsign(callsign: string, base: string): void {
  if (baseMemo.has(callsign)) return
  if (baseMemo.size >= BASE_MEMO_LIMIT) baseMemo.clear()
  baseMemo.set(callsign, base)
}

const collator = new Intl.Collator()
export const compareLocale = collator.compare

/**
 * Base callsigns hold only A-Z and 0-9, where locale order is plain character order: the long
 * lists are kept in that order with plain comparisons, which at 100,000 callsigns is the
 * difference between a sort of 150 ms and one of a few.
 */
export function compareBase(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0
}

/** Base callsigns of a sequence of callsigns, distinct, in order, and the same in locale order. */
export interface CallsignCandidates {
  ordered: string[]
  sorted: string[]
  set: Set<string>
  /** Pieces of the callsigns for the "holding" half of the completion; built after the list, off the typing path. */
  index?: CompletionIndex | null
  /** The index is being built: callsigns appended meanwhile go into `pending`. */
  pending?: string[]
}

export function buildCallsignCandidates(callsigns: Iterable<string>): CallsignCandidates {
  const set = new Set<string>()
  const ordered: string[] = []
  for (const callsign of callsigns) {
    const base = memoBaseCallsign(callsign)
    if (base === '' || set.has(base)) continue
    set.add(base)
    ordered.push(base)
  }
  return { ordered, sorted: [...ordered].sort(compareBase), set }
}

/** Adds the base callsign of a callsign appended after the others; keeps the sorted list sorted. */
export function appendCallsignCandidate(candidates: CallsignCandidates, callsign: string): void {
  const base = memoBaseCallsign(callsign)
  if (base === '' || candidates.set.has(base)) return
  candidates.set.add(base)
  candidates.ordered.push(base)
  const { sorted } = candidates
  let low = 0
  let high = sorted.length
  while (low < high) {
    const mid = (low + high) >> 1
    if (compareBase(sorted[mid] as string, base) <= 0) low = mid + 1
    else high = mid
  }
  sorted.splice(low, 0, base)
  if (candidates.index) insertBase(candidates.index, base)
  else candidates.pending?.push(base)
}

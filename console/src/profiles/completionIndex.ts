// The callsign completion without a scan of the store: base callsigns hold only A-Z and 0-9, so
// the locale order of the list is plain character order, those beginning with a query are one run
// of it found by binary search, and those holding it further in come from lists of the one- to
// three-character pieces found past the first character, each list in that same order.
// the order of the candidate lists (see compareBase in callsignCandidates)
const compareBase = (a: string, b: string): number => (a < b ? -1 : a > b ? 1 : 0)

export const GRAM_MAX = 3

export interface CompletionIndex {
  /** Piece → the base callsigns that hold it at a position past the first, in locale order. */
  grams: Map<string, string[]>
}

function lowerBound(sorted: readonly string[], value: string): number {
  let low = 0
  let high = sorted.length
  while (low < high) {
    const mid = (low + high) >> 1
    if (compareBase(sorted[mid] as string, value) < 0) low = mid + 1
    else high = mid
  }
  return low
}

function piecesOf(base: string): Set<string> {
  const pieces = new Set<string>()
  for (let at = 1; at < base.length; at++) {
    for (let length = 1; length <= GRAM_MAX && at + length <= base.length; length++) pieces.add(base.slice(at, at + length))
  }
  return pieces
}

export function createCompletionIndex(): CompletionIndex {
  return { grams: new Map() }
}

/** Adds base callsigns that come in locale order after every one the index holds (a build from the sorted list). */
export function appendInOrder(index: CompletionIndex, sorted: readonly string[], from: number, to: number): void {
  for (let i = from; i < to; i++) {
    const base = sorted[i] as string
    for (const piece of piecesOf(base)) {
      const list = index.grams.get(piece)
      if (list) list.push(base)
      else index.grams.set(piece, [base])
    }
  }
}

/** Adds one base callsign wherever it falls in the order. */
export function insertBase(index: CompletionIndex, base: string): void {
  for (const piece of piecesOf(base)) {
    const list = index.grams.get(piece)
    if (!list) index.grams.set(piece, [base])
    else list.splice(lowerBound(list, base), 0, base)
  }
}

/** The first `cap` of the sorted list that begin with the query, those in `skip` left out. */
export function beginningWith(sorted: readonly string[], query: string, cap: number, skip: ReadonlySet<string> | null): string[] {
  const hits: string[] = []
  for (let i = lowerBound(sorted, query); i < sorted.length && hits.length < cap; i++) {
    const base = sorted[i] as string
    if (!base.startsWith(query)) break
    if (!skip?.has(base)) hits.push(base)
  }
  return hits
}

/** The first `cap`, in locale order, that hold the query but do not begin with it. */
export function holding(index: CompletionIndex, query: string, cap: number, skip: ReadonlySet<string> | null): string[] {
  let list: readonly string[] | undefined
  if (query.length <= GRAM_MAX) {
    list = index.grams.get(query)
  } else {
    // the rarest of the query's three-character pieces
    for (let at = 0; at + GRAM_MAX <= query.length; at++) {
      const candidates = index.grams.get(query.slice(at, at + GRAM_MAX))
      if (!candidates) return []
      if (!list || candidates.length < list.length) list = candidates
    }
  }
  const hits: string[] = []
  if (!list) return hits
  for (const base of list) {
    if (hits.length >= cap) break
    if (base.indexOf(query) > 0 && !skip?.has(base)) hits.push(base)
  }
  return hits
}

/** What a build in slices needs: see `SliceOptions` of the library merge. */
export interface IndexSlices {
  budgetMs: number
  clock(): number
  yieldToPage(): Promise<void>
}

const STEP = 256

/**
 * Builds the index of a candidate list a slice at a time, between which the page answers the
 * operator. Callsigns appended meanwhile wait in `pending` and go in at the end; until then the
 * completion reads the list itself.
 */
export function indexCandidatesInSlices(candidates: CallsignCandidatesLike, slices: IndexSlices): Promise<void> {
  if (candidates.index) return Promise.resolve()
  let build = building.get(candidates)
  if (!build) {
    build = buildInSlices(candidates, slices)
    building.set(candidates, build)
  }
  return build
}

const building = new WeakMap<CallsignCandidatesLike, Promise<void>>()

async function buildInSlices(candidates: CallsignCandidatesLike, slices: IndexSlices): Promise<void> {
  candidates.pending = []
  const sorted = [...candidates.sorted]
  const index = createCompletionIndex()
  let at = 0
  while (at < sorted.length) {
    const start = slices.clock()
    do {
      const end = Math.min(sorted.length, at + STEP)
      appendInOrder(index, sorted, at, end)
      at = end
    } while (at < sorted.length && slices.clock() - start < slices.budgetMs)
    if (at < sorted.length) await slices.yieldToPage()
  }
  for (const base of candidates.pending) insertBase(index, base)
  candidates.pending = undefined
  candidates.index = index
}

/** The members of `CallsignCandidates` the build touches. */
export interface CallsignCandidatesLike {
  sorted: readonly string[]
  index?: CompletionIndex | null
  pending?: string[]
}

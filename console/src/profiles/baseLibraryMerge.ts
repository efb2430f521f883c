// The base library merged a little at a time. Its pieces are read and its profiles merged in short
// slices between which the page answers the operator; the store itself changes only at the end, in
// one step, so every other operation still sees the merge happen all at once. Until then the
// entry form's lookups see the library already merged over the store (`get`, `newOfBase`).
import type { LibraryChunk, LibraryMerged } from './baseLibraryLoad'
import { rememberBaseCallsign } from './callsignCandidates'
import type { StoredProfiles } from './lookupIndex'
import {
  addCallsignToBase,
  adoptContents,
  getProfile,
  putProfiles,
  sameContent,
  storeCallsignsOfBase,
  type MergeSummary,
  type ProfileStore,
} from './profileStore'
import { mergeUnder, type StationProfile } from './stationProfile'

// A profile's place in the library: its piece times this, plus its place in the piece.
const PIECE = 1 << 16

export interface StagedLibrary {
  /** Takes the next piece of the library. */
  receive(chunk: LibraryChunk): void
  /** Takes profiles of a piece already merged into a store without them. */
  receiveMerged(merged: LibraryMerged): void
  /** The library's callsigns, each once, in file order. */
  readonly callsigns: readonly string[]
  /** What the store will hold under `callsign` once the library is merged into what it holds now. */
  get(store: ProfileStore, callsign: string): StationProfile | undefined
  /** The library's callsigns of this base callsign that the store does not hold yet, in file order. */
  newOfBase(store: ProfileStore, base: string): readonly string[]
  /**
   * Works ahead of the commit while `more()` allows: merges each callsign received so far, in file
   * order (`prepared` sees each merged profile, with its JSON text when that came with it), then
   * puts the store's next contents together. True once nothing more can be done ahead.
   */
  prepare(store: ProfileStore, more: () => boolean, prepared?: (profile: StationProfile, text?: string) => void): boolean
  /** Merges the library into the store, stored values preferred, as one step. */
  commit(store: ProfileStore): MergeSummary
}

interface Piece {
  source: string
  spans: readonly number[]
  items: unknown[]
  merged: Map<number, string> | null
}

interface Ahead {
  /** The stored profile it was merged over. */
  over: StationProfile | undefined
  profile: StationProfile
  text?: string
}

/** The store's next contents, put together a slice at a time from the store at one revision. */
interface Assembly {
  revision: number
  profiles: StationProfile[]
  positions: Map<string, number>
  added: string[]
  summary: MergeSummary
  /** Next callsign of the library to put in. */
  cursor: number
  byBase: Map<string, string[]>
  /** Next profile to enter in `byBase`. */
  baseCursor: number
}

export function createStagedLibrary(now: string): StagedLibrary {
  const pieces: Piece[] = []
  const places = new Map<string, number[]>()
  const order: string[] = []
  const byBase = new Map<string, string[]>()
  // A store that has changed under a callsign since gets that callsign merged again.
  const merged = new Map<string, Ahead>()
  let assembly: Assembly | null = null
  let itemCount = 0
  let cursor = 0

  const pieceOf = (place: number): Piece => pieces[Math.floor(place / PIECE)] as Piece
  const item = (place: number): unknown => {
    const piece = pieceOf(place)
    const i = place % PIECE
    if (!(i in piece.items)) piece.items[i] = JSON.parse(piece.source.slice(piece.spans[2 * i], piece.spans[2 * i + 1]))
    return piece.items[i]
  }

  const mergeOver = (callsign: string, stored: StationProfile | undefined, at: readonly number[]): Ahead => {
    const last = at[at.length - 1] as number
    const text = stored === undefined ? pieceOf(last).merged?.get(last % PIECE) : undefined
    // merged where the file was read; the last place holds the whole chain
    if (text !== undefined) return { over: undefined, profile: JSON.parse(text) as StationProfile, text }
    let profile = stored
    for (const place of at) profile = mergeUnder(callsign, profile, item(place), 'stored', false, now) ?? profile
    return { over: stored, profile: profile as StationProfile }
  }

  const ahead = (store: ProfileStore, callsign: string): Ahead => {
    const stored = getProfile(store, callsign)
    const known = merged.get(callsign)
    if (known && known.over === stored) return known
    const next = mergeOver(callsign, stored, places.get(callsign) as number[])
    merged.set(callsign, next)
    return next
  }

  return {
    receive(chunk) {
      const piece = pieces.length
      pieces.push({ source: chunk.source, spans: chunk.spans, items: [], merged: null })
      chunk.callsigns.forEach((callsign, i) => {
        itemCount++
        const at = places.get(callsign)
        if (at) {
          at.push(piece * PIECE + i)
          return
        }
        places.set(callsign, [piece * PIECE + i])
        order.push(callsign)
        const base = chunk.bases[i] as string
        // worked out where the file was read; the lookups group by it
        rememberBaseCallsign(callsign, base)
        if (base === '') return
        const group = byBase.get(base)
        if (group) group.push(callsign)
        else byBase.set(base, [callsign])
      })
    },
    receiveMerged({ piece, places: at, lines }) {
      const target = pieces[piece]
      if (!target) return
      const texts = lines.split('\n')
      target.merged = new Map(at.map((place, i) => [place, texts[i] as string]))
    },
    callsigns: order,
    get(store, callsign) {
      return places.has(callsign) ? ahead(store, callsign).profile : getProfile(store, callsign)
    },
    newOfBase(store, base) {
      const group = byBase.get(base)
      return group ? group.filter((callsign) => !store.positions.has(callsign)) : []
    },
    prepare(store, more, prepared) {
      while (cursor < order.length) {
        const done = ahead(store, order[cursor] as string)
        cursor++
        prepared?.(done.profile, done.text)
        if ((cursor & 15) === 0 && !more()) return false
      }
      if (assembly?.revision !== store.revision) {
        assembly = {
          revision: store.revision,
          profiles: store.profiles.slice(),
          positions: new Map(store.positions),
          added: [],
          summary: { merged: itemCount, added: 0, changed: 0 },
          cursor: 0,
          byBase: new Map(),
          baseCursor: 0,
        }
      }
      const next = assembly
      while (next.cursor < order.length) {
        const callsign = order[next.cursor] as string
        const done = ahead(store, callsign)
        next.cursor++
        const old = getProfile(store, callsign)
        const at = next.positions.get(callsign)
        if (at === undefined) {
          next.positions.set(callsign, next.profiles.length)
          next.profiles.push(done.profile)
          next.added.push(callsign)
          next.summary.added++
        } else {
          next.profiles[at] = done.profile
        }
        if (!old || !sameContent(old, done.profile)) next.summary.changed++
        if ((next.cursor & 63) === 0 && !more()) return false
      }
      while (next.baseCursor < next.profiles.length) {
        addCallsignToBase(next.byBase, (next.profiles[next.baseCursor] as StationProfile).callsign)
        next.baseCursor++
        if ((next.baseCursor & 255) === 0 && !more()) return false
      }
      return true
    },
    commit(store) {
      const next = assembly
      assembly = null
      if (next && next.revision === store.revision && next.cursor === order.length && next.baseCursor === next.profiles.length) {
        adoptContents(store, { profiles: next.profiles, positions: next.positions, byBase: next.byBase, added: next.added })
        return next.summary
      }
      // the store changed after the contents were put together: merged here, in one go
      const summary: MergeSummary = { merged: itemCount, added: 0, changed: 0 }
      const profiles: StationProfile[] = []
      for (const callsign of order) {
        const old = getProfile(store, callsign)
        const done = ahead(store, callsign)
        if (!old) summary.added++
        if (!old || !sameContent(old, done.profile)) summary.changed++
        profiles.push(done.profile)
      }
      putProfiles(store, profiles)
      return summary
    },
  }
}

/** The stored profiles as the lookup index sees them while a library is being merged: already merged. */
export function stagedProfilesOf(store: ProfileStore, staged: StagedLibrary): StoredProfiles {
  return {
    get: (callsign) => staged.get(store, callsign),
    callsignsOfBase(base) {
      const own = storeCallsignsOfBase(store, base)
      const fresh = staged.newOfBase(store, base)
      return fresh.length === 0 ? own : [...own, ...fresh]
    },
  }
}

export interface SliceOptions {
  /** Milliseconds one slice may take before the page gets its turn. */
  budgetMs: number
  clock(): number
  /** Resolves once the page has had its turn (input, frames). */
  yieldToPage(): Promise<void>
}

/** Merges ahead in slices of at most about `budgetMs`, yielding to the page between them. */
export async function prepareInSlices(
  staged: StagedLibrary,
  store: () => ProfileStore,
  options: SliceOptions,
  prepared?: (profile: StationProfile, text?: string) => void,
): Promise<void> {
  for (;;) {
    const until = options.clock() + options.budgetMs
    if (staged.prepare(store(), () => options.clock() < until, prepared)) return
    await options.yieldToPage()
  }
}

interface TaskScheduler {
  yield?: () => Promise<void>
}

/** The page's turn: `scheduler.yield()` where the engine has it, else a message to itself (no timer clamping). */
export function yieldToPage(): Promise<void> {
  const scheduler = (globalThis as { scheduler?: TaskScheduler }).scheduler
  if (typeof scheduler?.yield === 'function') return scheduler.yield()
  if (typeof MessageChannel === 'undefined') return new Promise((resolve) => setTimeout(resolve, 0))
  return new Promise((resolve) => {
    const channel = new MessageChannel()
    channel.port1.onmessage = () => {
      channel.port1.close()
      resolve()
    }
    channel.port2.postMessage(null)
  })
}

// The pieces of the stored profile store as they come from the profile worker. Taking one in costs
// next to nothing (its callsigns go into a table); a station looked up meanwhile is parsed alone,
// from its own line; the pieces are parsed into the store a slice at a time, between which the
// page answers the operator. So a piece arriving never holds up a keystroke or a frame.
import { addCallsignToBase, type ProfileStore } from './profileStore'
import { adoptStoredPiece } from './profileJournal'
import { yieldToPage } from './baseLibraryMerge'
import { rememberBaseCallsign } from './callsignCandidates'
import type { StoredProfiles } from './lookupIndex'
import type { StationProfile } from './stationProfile'
import type { StoredPiece } from './storedProfilesLoad'

interface Held {
  piece: StoredPiece
  lines: string[] | null
  parsed: Map<number, StationProfile>
}

export interface PendingPieces {
  add(piece: StoredPiece): void
  /** Profiles sent ahead of their pieces: looked up until a piece brings them, never put into the store. */
  glimpse(piece: StoredPiece): void
  /** The newest profile under `callsign` in a piece not yet in the store. */
  get(callsign: string): StationProfile | undefined
  /** The store as it will be once every piece so far is in it. */
  view(store: ProfileStore): StoredProfiles
  /**
   * Puts pieces into the store, in order, while `more()` allows (at least one piece a call);
   * `prepared` sees each profile with its JSON text. True once no piece is left.
   */
  adopt(store: ProfileStore, more: () => boolean, prepared?: (profile: StationProfile, text: string) => void): boolean
  readonly waiting: number
}

export function createPendingPieces(): PendingPieces {
  const queue: Held[] = []
  // callsign → the newest piece holding it, and its place there
  const where = new Map<string, { held: Held; at: number }>()
  // every callsign so far by base callsign, in store order (a later piece's callsign keeps its place)
  const byBase = new Map<string, string[]>()
  const seen = new Set<string>()
  const glimpsed = new Map<string, StationProfile>()
  const note = (callsign: string, base: string): void => {
    if (seen.has(callsign)) return
    seen.add(callsign)
    rememberBaseCallsign(callsign, base)
    if (base !== '') addCallsignToBase(byBase, callsign)
  }

  const linesOf = (held: Held): string[] => (held.lines ??= held.piece.lines.split('\n'))
  const get = (callsign: string): StationProfile | undefined => {
    const found = where.get(callsign)
    if (!found) return glimpsed.get(callsign)
    let profile = found.held.parsed.get(found.at)
    if (!profile) {
      profile = JSON.parse(linesOf(found.held)[found.at] as string) as StationProfile
      found.held.parsed.set(found.at, profile)
    }
    return profile
  }

  return {
    add(piece) {
      const held: Held = { piece, lines: null, parsed: new Map() }
      queue.push(held)
      piece.callsigns.forEach((callsign, at) => {
        where.set(callsign, { held, at })
        glimpsed.delete(callsign)
        note(callsign, piece.bases[at] ?? '')
      })
    },
    glimpse(piece) {
      const lines = piece.lines.split('\n')
      piece.callsigns.forEach((callsign, at) => {
        if (where.has(callsign)) return
        glimpsed.set(callsign, JSON.parse(lines[at] as string) as StationProfile)
        note(callsign, piece.bases[at] ?? '')
      })
    },
    get,
    view(store) {
      return {
        get: (callsign) => get(callsign) ?? store.profiles[store.positions.get(callsign) ?? -1],
        callsignsOfBase: (base) => byBase.get(base) ?? [],
      }
    },
    adopt(store, more, prepared) {
      while (queue.length > 0) {
        const held = queue.shift() as Held
        const lines = linesOf(held)
        const profiles = held.piece.callsigns.map(
          (_callsign, at) => held.parsed.get(at) ?? (JSON.parse(lines[at] as string) as StationProfile),
        )
        adoptStoredPiece(store, profiles, held.piece.bases)
        profiles.forEach((profile, at) => {
          const callsign = held.piece.callsigns[at] as string
          if (where.get(callsign)?.held === held) where.delete(callsign)
          prepared?.(profile, lines[at] as string)
        })
        if (queue.length > 0 && !more()) return false
      }
      return true
    },
    get waiting() {
      return queue.length
    },
  }
}

/**
 * After the next frame: work done a slice per frame leaves every frame room. A page that is hidden
 * gets no frames, so the turn comes after 50 ms at the latest.
 */
export function yieldToFrame(): Promise<void> {
  if (typeof requestAnimationFrame !== 'function') return yieldToPage()
  return new Promise((resolve) => {
    let done = false
    const go = (): void => {
      if (done) return
      done = true
      resolve()
    }
    requestAnimationFrame(() => void setTimeout(go, 0))
    setTimeout(go, 50)
  })
}

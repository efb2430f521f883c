// Fetching and reading the base library, and handing its profiles to the page in small pieces.
// Runs in the library worker and, where no worker can run, in the page itself.
//
// As soon as the file is read, each piece goes out with its profiles' own text from the file, so
// the page can look up any station at once. Then, once the page has said which callsigns its store
// holds, every profile the store does not hold is merged here already (it merges into nothing)
// and its result sent, which spares the page that work.
import type { Bilingual } from '../log/types'
import { readBaseLibraryReply, type FetchText, type TextReply } from './baseLibrary'
import { memoBaseCallsign } from './callsignCandidates'
import { mergeUnder, profileCallsign, type StationProfile } from './stationProfile'
import { libraryFingerprint, sameFingerprint, type LibraryFingerprint, type LibraryMark } from './libraryMark'

/**
 * One piece of the library: for each profile that has a callsign (the others are left out; every
 * merge skips them) its callsign text, its base callsign, and its text in the file: `source`
 * holds it from `spans[2i]` to `spans[2i + 1]`.
 */
export interface LibraryChunk {
  callsigns: string[]
  bases: string[]
  source: string
  spans: number[]
}

/**
 * Profiles of piece `piece` (by place in the piece) already merged into a store that does not hold
 * them, as JSON.stringify texts joined by "\n" (such a text never holds a bare line break).
 */
export interface LibraryMerged {
  piece: number
  places: number[]
  lines: string
}

export type LibraryEnd =
  /** `unchanged`: the file is the one the store holds already, and was not read; `mark` names the file read. */
  | { ok: true; count: number; unchanged?: boolean; mark?: LibraryMark }
  | { ok: false; message: Bilingual }

/** What a load hands to the page: every piece in file order, merged results, then the end. */
export type LibraryMessage =
  | ({ kind: 'chunk' } & LibraryChunk)
  | ({ kind: 'merged' } & LibraryMerged)
  | ({ kind: 'end' } & LibraryEnd)

/** How the page wants the library: the callsigns its store holds now, and the merge's update time. */
export interface LibraryPlan {
  stored: readonly string[]
  now: string
  /**
   * The library the store holds already (null: none): a file with this fingerprint is not read
   * again. A plan that says this is also told the mark of the file read, with the end.
   */
  held?: LibraryMark | null
}

/** The library worker's name; the library's address follows it after a blank. */
export const WORKER_NAME = 'corvane-base-library'

/** Small enough that the page reads one piece in a few milliseconds. */
export const LIBRARY_CHUNK_SIZE = 200

export interface LibraryLoad {
  /** The merged results are made once the file is read and the plan is here. */
  plan(plan: LibraryPlan): void
  /** Nothing more is asked of this load. */
  release(): void
}

/**
 * Where each element of the top-level `profiles` array starts and ends in a JSON text that
 * JSON.parse has accepted, as [start, end, start, end, …]; the last such member counts, as for
 * JSON.parse. Empty when there is none.
 */
export function profileSpans(text: string): number[] {
  let found: number[] = []
  let spans: number[] = []
  let depth = 0
  let topObject = false
  let keyNext = false
  let lastKey = ''
  let inProfiles = false
  let start = -1
  let lastEnd = 0
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i)
    // blank, tab, line feed, carriage return
    if (c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09) continue
    if (inProfiles && depth === 2) {
      if (c === 0x2c || c === 0x5d) {
        // "," or "]" of the profiles array itself
        if (start >= 0) spans.push(start, lastEnd)
        start = -1
        if (c === 0x5d) {
          depth = 1
          inProfiles = false
          found = spans
        }
        lastEnd = i + 1
        continue
      }
      if (start < 0) start = i
    }
    if (c === 0x22) {
      const from = i
      for (i++; i < text.length; i++) {
        const d = text.charCodeAt(i)
        if (d === 0x5c) i++
        else if (d === 0x22) break
      }
      if (depth === 1 && topObject && keyNext) {
        lastKey = JSON.parse(text.slice(from, i + 1)) as string
        keyNext = false
      }
    } else if (c === 0x7b || c === 0x5b) {
      if (depth === 0) {
        topObject = c === 0x7b
        keyNext = topObject
      } else if (depth === 1 && topObject && c === 0x5b && lastKey === 'profiles') {
        inProfiles = true
        spans = []
        start = -1
      }
      depth++
    } else if (c === 0x7d || c === 0x5d) {
      depth--
    } else if (c === 0x2c && depth === 1 && topObject) {
      keyNext = true
    }
    lastEnd = i + 1
  }
  return found
}

interface Piece {
  items: unknown[]
  callsigns: string[]
}

/**
 * Fetches the library (bypassing every cache) and posts its pieces, then (once planned) the merged
 * results, then its end. Nothing is posted before the whole file has been read as JSON, so a broken
 * file gives only its failure.
 */
export function startLibraryLoad(fetchText: FetchText, url: string, post: (message: LibraryMessage) => void): LibraryLoad {
  let pieces: Piece[] | null = null
  let plan: LibraryPlan | null = null
  let count = 0
  let over = false
  let fingerprint: LibraryFingerprint | null = null
  let callsigns: string[] = []

  const fail = (error: unknown): void => {
    if (over) return
    over = true
    const text = error instanceof Error ? error.message : String(error)
    post({ kind: 'end', ok: false, message: { zh: text, en: text } })
  }

  const cut = (text: string, profiles: readonly unknown[]): Piece[] => {
    let spans = profileSpans(text)
    // a text this reader could not follow: the profiles are written out again instead
    const own = spans.length === profiles.length * 2
    if (!own) spans = []
    const made: Piece[] = []
    for (let start = 0; start < profiles.length; start += LIBRARY_CHUNK_SIZE) {
      const piece: Piece = { items: [], callsigns: [] }
      const chunk: LibraryChunk = { callsigns: piece.callsigns, bases: [], source: '', spans: [] }
      const written: string[] = []
      let writtenLength = 0
      let from = -1
      let to = -1
      for (let k = start; k < Math.min(profiles.length, start + LIBRARY_CHUNK_SIZE); k++) {
        const item = profiles[k]
        const callsign = profileCallsign(item)
        if (callsign === '') continue
        piece.items.push(item)
        chunk.callsigns.push(callsign)
        chunk.bases.push(memoBaseCallsign(callsign))
        if (own) {
          if (from < 0) from = spans[2 * k] as number
          to = spans[2 * k + 1] as number
          chunk.spans.push((spans[2 * k] as number) - from, (spans[2 * k + 1] as number) - from)
        } else {
          const line = JSON.stringify(item)
          written.push(line)
          chunk.spans.push(writtenLength, writtenLength + line.length)
          writtenLength += line.length + 1
        }
      }
      if (piece.items.length === 0) continue
      chunk.source = own ? text.slice(from, to) : written.join('\n')
      made.push(piece)
      post({ kind: 'chunk', ...chunk })
    }
    return made
  }

  const mergeAhead = (): void => {
    if (over || pieces === null || plan === null) return
    const stored = new Set(plan.stored)
    const { now } = plan
    // the merge of each callsign so far, for a callsign the library lists twice
    const merged = new Map<string, StationProfile>()
    pieces.forEach((piece, index) => {
      const places: number[] = []
      const lines: string[] = []
      piece.items.forEach((item, i) => {
        const callsign = piece.callsigns[i] as string
        if (stored.has(callsign)) return
        const profile = mergeUnder(callsign, merged.get(callsign), item, 'stored', false, now) as StationProfile
        merged.set(callsign, profile)
        places.push(i)
        lines.push(JSON.stringify(profile))
      })
      if (places.length > 0) post({ kind: 'merged', piece: index, places, lines: lines.join('\n') })
    })
    over = true
    pieces = null
    const mark = fingerprint && plan?.held !== undefined ? { ...fingerprint, count, callsigns } : undefined
    post({ kind: 'end', ok: true, count, ...(mark ? { mark } : {}) })
  }

  const read = (reply: TextReply): void => {
    if (over) return
    if (reply.status >= 200 && reply.status <= 299) {
      fingerprint = libraryFingerprint(reply.text)
      const held = plan?.held ?? null
      if (held && sameFingerprint(held, fingerprint)) {
        over = true
        post({ kind: 'end', ok: true, count: held.count, unchanged: true })
        return
      }
    }
    const result = readBaseLibraryReply(reply)
    if (!result.ok) {
      over = true
      post({ kind: 'end', ok: false, message: result.message })
      return
    }
    count = result.profiles.length
    pieces = cut(reply.text, result.profiles)
    callsigns = [...new Set(pieces.flatMap((piece) => piece.callsigns))]
    mergeAhead()
  }

  void fetchText(url)
    // read at once, as the start-up wants it; a reload has planned already and may skip it
    .then(read)
    .catch(fail)

  return {
    plan(next) {
      plan ??= next
      try {
        mergeAhead()
      } catch (error) {
        fail(error)
      }
    },
    release() {
      over = true
      pieces = null
    },
  }
}

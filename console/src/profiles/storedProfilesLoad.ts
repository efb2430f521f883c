// Reading the stored profile store at start-up, and the base library with it, away from the page's
// thread: the stored text (several megabytes) is parsed and normalised here, the library is merged
// here unless it is the very file the store already holds, and the page gets the result in small
// pieces it can take between two frames. Runs in the profile worker and, where no worker can run,
// in the page itself.
import type { Bilingual } from '../log/types'
import { httpFailure, readBaseLibraryReply, type FetchText, type TextReply } from './baseLibrary'
import { memoBaseCallsign } from './callsignCandidates'
import { libraryFingerprint, readLibraryMark, sameFingerprint, type LibraryMark } from './libraryMark'
import { adoptStoredPiece } from './profileJournal'
import { createProfileStore, getProfile, mergeProfilesIntoStore, type ProfileStore } from './profileStore'
import { mergeUnder, normaliseProfile, profileCallsign, type StationProfile } from './stationProfile'

/** The stored texts the read starts from, read together so they belong to one another. */
export interface StoredTexts {
  profiles: string | null
  mark: string | null
}

export interface StoredLoadDeps {
  readStored(): Promise<StoredTexts>
  fetchText: FetchText
  libraryUrl: string
  now(): string
  /**
   * The callsigns the page has asked for since the last call (the station typed in the form):
   * each is looked up ahead of the pieces and posted at once as a glimpse.
   */
  wanted?(): string[]
  /** Lets messages in between two pieces, so a wish is heard while the read goes on. */
  yieldTurn?(): Promise<void>
  /**
   * True while the page is still drawing its form: the pieces wait, so the form has the machine,
   * and only the stations asked for are looked up. `woken` resolves on the next word from the page.
   */
  held?(): boolean
  woken?(): Promise<void>
}

/**
 * Profiles in store order: each one's callsign, base callsign, and JSON text (what the store's
 * writer writes for it), the texts joined by "\n" (a JSON text never holds a bare line break).
 */
export interface StoredPiece {
  callsigns: string[]
  bases: string[]
  lines: string
}

export type LibraryOutcome =
  /** The store holds this library already: nothing was merged. */
  | { kind: 'unchanged'; mark: LibraryMark }
  /** Merged into the store the pieces hold; `changed` profiles differ in more than their update time. */
  | { kind: 'merged'; mark: LibraryMark; changed: number }
  | { kind: 'failed'; message: Bilingual }

export type StoredEnd = { ok: true; library: LibraryOutcome } | { ok: false; message: string }

export type StoredMessage =
  | ({ kind: 'piece' } & StoredPiece)
  /** Profiles a later piece will bring, sent ahead because the page asked for them; for lookups only. */
  | ({ kind: 'glimpse' } & StoredPiece)
  /** The stored text was not a JSON array: the store starts empty, and the text is kept aside by the page. */
  | { kind: 'unreadable'; text: string }
  /** What came so far is void; the read starts again from the beginning (the worker was lost). */
  | { kind: 'restart' }
  | ({ kind: 'end' } & StoredEnd)

/** Small enough that the page parses and takes one piece in a millisecond or two. */
export const STORED_PIECE_SIZE = 250

/** The worker's name; the database name and the library's address follow it, each after a blank. */
export const STORED_WORKER_NAME = 'corvane-stored-profiles'

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error)
}

type Fetched = { ok: true; reply: TextReply } | { ok: false; message: string }

/** What a merge of `reply` would do to a store read from `stored`, and the library's mark. */
function libraryOutcome(fetched: Fetched, storedMark: LibraryMark | null, storeIsWhole: boolean): { outcome: LibraryOutcome; profiles: unknown[] } {
  if (!fetched.ok) return { outcome: { kind: 'failed', message: { zh: fetched.message, en: fetched.message } }, profiles: [] }
  const { reply } = fetched
  if (reply.status < 200 || reply.status > 299) return { outcome: { kind: 'failed', message: httpFailure(reply.status) }, profiles: [] }
  const fingerprint = libraryFingerprint(reply.text)
  if (storeIsWhole && storedMark !== null && sameFingerprint(storedMark, fingerprint)) {
    return { outcome: { kind: 'unchanged', mark: storedMark }, profiles: [] }
  }
  const read = readBaseLibraryReply(reply)
  if (!read.ok) return { outcome: { kind: 'failed', message: read.message }, profiles: [] }
  const callsigns = new Set<string>()
  for (const item of read.profiles) {
    const callsign = profileCallsign(item)
    if (callsign !== '') callsigns.add(callsign)
  }
  const mark: LibraryMark = { ...fingerprint, count: read.profiles.length, callsigns: [...callsigns] }
  return { outcome: { kind: 'merged', mark, changed: 0 }, profiles: read.profiles }
}

export interface ArrayScanner {
  /**
   * Where the next elements (at most `max`) of a top-level JSON array start and end, as
   * [start, end, start, end, …]: empty once the array has ended, null when the text is not shaped
   * as one array (what lies between the marks is left to JSON.parse). Strings are skipped whole,
   * so brackets and commas inside them never count.
   */
  next(max: number): number[] | null
}

export function scanArrayElements(text: string): ArrayScanner {
  const blank = (c: number): boolean => c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09
  let i = 0
  let depth = 0
  let started = false
  let ended = false
  let broken = false
  let count = 0
  return {
    next(max) {
      if (broken) return null
      if (ended) return []
      if (!started) {
        started = true
        while (i < text.length && blank(text.charCodeAt(i))) i++
        if (text.charCodeAt(i) !== 0x5b) return (broken = true), null
        i++
        depth = 1
      }
      const spans: number[] = []
      let start = -1
      let lastEnd = -1
      for (; i < text.length; i++) {
        const c = text.charCodeAt(i)
        if (blank(c)) continue
        if (depth === 1 && (c === 0x2c || c === 0x5d)) {
          // "," or "]" of the array itself
          if (start >= 0) {
            spans.push(start, lastEnd)
            count++
          } else if (c === 0x2c || count > 0) {
            return (broken = true), null // an empty element
          }
          start = -1
          if (c === 0x5d) {
            for (i++; i < text.length; i++) if (!blank(text.charCodeAt(i))) return (broken = true), null
            ended = true
            return spans
          }
          if (spans.length >= 2 * max) {
            i++
            return spans
          }
          continue
        }
        if (depth === 1 && start < 0) start = i
        if (c === 0x22) {
          for (i++; i < text.length; i++) {
            const d = text.charCodeAt(i)
            if (d === 0x5c) i++
            else if (d === 0x22) break
          }
          if (i >= text.length) return (broken = true), null
        } else if (c === 0x7b || c === 0x5b) {
          depth++
        } else if (c === 0x7d || c === 0x5d) {
          depth--
          if (depth < 1) return (broken = true), null
        }
        lastEnd = i + 1
      }
      return (broken = true), null
    },
  }
}

function postPiece(post: (message: StoredMessage) => void, profiles: readonly StationProfile[], kind: 'piece' | 'glimpse' = 'piece'): void {
  post({
    kind,
    callsigns: profiles.map((p) => p.callsign),
    bases: profiles.map((p) => memoBaseCallsign(p.callsign)),
    lines: profiles.map((p) => JSON.stringify(p)).join('\n'),
  })
}

/** Where the element that begins at `start` ends (just past its closing brace), or -1. */
function elementEnd(text: string, start: number): number {
  let depth = 0
  for (let i = start; i < text.length; i++) {
    const c = text.charCodeAt(i)
    if (c === 0x22) {
      for (i++; i < text.length; i++) {
        const d = text.charCodeAt(i)
        if (d === 0x5c) i++
        else if (d === 0x22) break
      }
    } else if (c === 0x7b || c === 0x5b) {
      depth++
    } else if (c === 0x7d || c === 0x5d) {
      depth--
      if (depth === 0) return i + 1
    }
  }
  return -1
}

/**
 * Stored profiles found without reading the text before them: the store's writer begins every
 * profile with its callsign, so `{"callsign":"X",` is where X's profile begins, the last one
 * counting (inside a JSON text a quote within a string is always escaped, so a value cannot fake
 * it). The places are found in one pass over the text, on the first wish. A text written
 * otherwise finds nothing here, and the station comes with its piece.
 */
function storedFinder(text: string, now: string): (callsign: string) => StationProfile | null {
  let starts: Map<string, number> | null = null
  return (callsign) => {
    if (!starts) {
      starts = new Map()
      for (const match of text.matchAll(/\{"callsign":"([A-Z0-9/]+)",/g)) starts.set(match[1] as string, match.index)
    }
    const start = starts.get(callsign)
    if (start === undefined) return null
    const end = elementEnd(text, start)
    if (end < 0) return null
    try {
      const profile = normaliseProfile(JSON.parse(text.slice(start, end)), now)
      return profile.callsign === callsign ? profile : null
    } catch {
      return null
    }
  }
}

/** The page's wishes: each callsign looked up once, by `find`, and posted ahead when found. */
function answerWishes(deps: StoredLoadDeps, asked: Set<string>, find: (callsign: string) => StationProfile | null | undefined, post: (message: StoredMessage) => void): void {
  const found: StationProfile[] = []
  for (const callsign of deps.wanted?.() ?? []) {
    if (asked.has(callsign)) continue
    const profile = find(callsign)
    // not answered yet (undefined): asked again with the next turn
    if (profile === undefined) continue
    asked.add(callsign)
    if (profile) found.push(profile)
  }
  if (found.length > 0) postPiece(post, found, 'glimpse')
}

/**
 * Reads the stored text a piece at a time, posting each piece as soon as it is read, so the page
 * can look stations up long before the whole text is in; between pieces, a station the page asks
 * for is looked up ahead. False when the text is not a readable JSON array: whatever was posted is
 * then void.
 */
async function readPieces(deps: StoredLoadDeps, text: string, store: ProfileStore, now: string, post: (message: StoredMessage) => void): Promise<boolean> {
  const scanner = scanArrayElements(text)
  const asked = new Set<string>()
  const find = storedFinder(text, now)
  while (deps.held?.() && deps.woken) {
    answerWishes(deps, asked, find, post)
    await deps.woken()
  }
  for (;;) {
    if (deps.yieldTurn) await deps.yieldTurn()
    answerWishes(deps, asked, find, post)
    const spans = scanner.next(STORED_PIECE_SIZE)
    if (spans === null) return false
    if (spans.length === 0) return true
    const parts: string[] = []
    for (let k = 0; k < spans.length; k += 2) parts.push(text.slice(spans[k], spans[k + 1]))
    let items: unknown[]
    try {
      items = JSON.parse(`[${parts.join(',')}]`) as unknown[]
    } catch {
      return false
    }
    const profiles: StationProfile[] = []
    for (const item of items) {
      const profile = normaliseProfile(item, now)
      if (profile.callsign !== '') profiles.push(profile)
    }
    if (profiles.length === 0) continue
    // a callsign stored twice: the later profile takes the earlier one's place, here and on the page
    adoptStoredPiece(store, profiles, [])
    postPiece(post, profiles)
  }
}

/**
 * Reads the store, fetches the library (at once when nothing is stored, after the store's pieces otherwise), merges it unless the store holds
 * it already, and posts the store's pieces in order and then the end; a merge posts the merged
 * profiles again, in their places. A read that fails posts only its end; nothing of the store is
 * then known, and the page must not write it.
 */
export async function runStoredLoad(deps: StoredLoadDeps, post: (message: StoredMessage) => void): Promise<void> {
  let fetching: Promise<Fetched> | null = null
  const library = (): Promise<Fetched> =>
    (fetching ??= deps.fetchText(deps.libraryUrl).then(
      (reply) => ({ ok: true, reply }),
      (error: unknown) => ({ ok: false, message: errorText(error) }),
    ))
  try {
    const stored = await deps.readStored()
    // With nothing stored the library is what the page waits for; otherwise it comes after the
    // store, whose pieces are what the page looks stations up in.
    if (stored.profiles === null) void library()
    const now = deps.now()
    let store = createProfileStore()
    let readable = true
    if (stored.profiles !== null && !(await readPieces(deps, stored.profiles, store, now, post))) {
      readable = false
      store = createProfileStore()
      post({ kind: 'restart' })
      post({ kind: 'unreadable', text: stored.profiles })
    }
    // A mark speaks for the store written with it; an unreadable or missing store holds no library.
    const whole = stored.profiles !== null && readable
    const { outcome, profiles } = libraryOutcome(await library(), readLibraryMark(stored.mark), whole)
    let result: LibraryOutcome = outcome
    if (outcome.kind === 'merged') {
      // a piece at a time, each posted as soon as it is merged: a merged profile takes its
      // stored one's place on the page, a new one follows the others, as in the store here
      let changed = 0
      // a station the page asks for: the library's profiles of it merged over the stored one, ahead
      let byCallsign: Map<string, unknown[]> | null = null
      const asked = new Set<string>()
      const ahead = (callsign: string): StationProfile | null => {
        if (!byCallsign) {
          byCallsign = new Map()
          for (const item of profiles) {
            const key = profileCallsign(item)
            if (key === '') continue
            const list = byCallsign.get(key)
            if (list) list.push(item)
            else byCallsign.set(key, [item])
          }
        }
        const items = byCallsign.get(callsign)
        if (!items) return getProfile(store, callsign) ?? null
        let profile = getProfile(store, callsign)
        for (const item of items) profile = mergeUnder(callsign, profile, item, 'stored', false, now) ?? profile
        return profile ?? null
      }
      for (let start = 0; start < profiles.length; start += STORED_PIECE_SIZE) {
        if (deps.yieldTurn) await deps.yieldTurn()
        answerWishes(deps, asked, ahead, post)
        const items = profiles.slice(start, start + STORED_PIECE_SIZE)
        changed += mergeProfilesIntoStore(store, items, now).changed
        const merged = new Map<string, StationProfile>()
        for (const item of items) {
          const callsign = profileCallsign(item)
          const profile = callsign === '' ? undefined : getProfile(store, callsign)
          if (profile) merged.set(callsign, profile)
        }
        if (merged.size > 0) postPiece(post, [...merged.values()])
      }
      result = { ...outcome, changed }
    }
    post({ kind: 'end', ok: true, library: result })
  } catch (error) {
    post({ kind: 'end', ok: false, message: errorText(error) })
  }
}

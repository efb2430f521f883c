// Reading the stored profile store at start-up, and the base library with it, away from the page's
// thread: the stored text (several megabytes) is parsed and normalised here, the library is merged
// here unless it is the very file the store already holds, and the page gets the result in small
// pieces it can take between two frames. Runs in the profile worker and, where no worker can run,
// in the page itself.
import type { Bilingual } from '../log/types'
import { httpFailure, readBaseLibraryReply, type FetchText, type TextReply } from './baseLibrary'
import { memoBaseCallsign } from './callsignCandidates'
import { libraryFingerprint, readLibraryMark, sameFingerprint, type LibraryMark } from './libraryMark'
import { mergeProfilesIntoStore, storeFromItems } from './profileStore'
import { profileCallsign } from './stationProfile'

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

/**
 * Reads the store, fetches the library (at once, beside the read), merges it unless the store holds
 * it already, and posts the store's pieces in order and then the end. A read that fails posts only
 * its end; nothing of the store is then known, and the page must not write it.
 */
export async function runStoredLoad(deps: StoredLoadDeps, post: (message: StoredMessage) => void): Promise<void> {
  const library: Promise<Fetched> = deps.fetchText(deps.libraryUrl).then(
    (reply) => ({ ok: true, reply }),
    (error: unknown) => ({ ok: false, message: errorText(error) }),
  )
  try {
    const stored = await deps.readStored()
    const now = deps.now()
    let items: unknown[] = []
    let readable = true
    if (stored.profiles !== null) {
      try {
        const parsed: unknown = JSON.parse(stored.profiles)
        if (Array.isArray(parsed)) items = parsed
        else readable = false
      } catch {
        readable = false
      }
      if (!readable) post({ kind: 'unreadable', text: stored.profiles })
    }
    const store = storeFromItems(items, now)
    items = []
    // A mark speaks for the store written with it; an unreadable or missing store holds no library.
    const whole = stored.profiles !== null && readable
    const { outcome, profiles } = libraryOutcome(await library, readLibraryMark(stored.mark), whole)
    const result: LibraryOutcome =
      outcome.kind === 'merged' ? { ...outcome, changed: mergeProfilesIntoStore(store, profiles, now).changed } : outcome
    for (let start = 0; start < store.profiles.length; start += STORED_PIECE_SIZE) {
      const part = store.profiles.slice(start, start + STORED_PIECE_SIZE)
      post({
        kind: 'piece',
        callsigns: part.map((p) => p.callsign),
        bases: part.map((p) => memoBaseCallsign(p.callsign)),
        lines: part.map((p) => JSON.stringify(p)).join('\n'),
      })
    }
    post({ kind: 'end', ok: true, library: result })
  } catch (error) {
    post({ kind: 'end', ok: false, message: errorText(error) })
  }
}

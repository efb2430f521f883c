// Which base library the stored profile store already holds: its size and hash, its profile count
// and its callsigns. Written together with the store that holds the merge, so a start that finds
// the same file again can skip merging it (a merge of an unchanged library changes nothing but
// update times), and still knows which stations the library supplied.

export const LIBRARY_MARK_KEY = 'corvane-base-library-mark-v1'

export interface LibraryFingerprint {
  /** Length of the file's text in UTF-16 code units. */
  size: number
  /** A 53-bit hash of that text, as 14 hex digits. */
  hash: string
}

export interface LibraryMark extends LibraryFingerprint {
  /** Profiles in the file, as the status line reports them. */
  count: number
  /** The callsigns the library supplied, each once. */
  callsigns: string[]
}

/** cyrb53 over the UTF-16 code units: cheap (a few milliseconds a megabyte) and well spread. */
export function libraryFingerprint(text: string): LibraryFingerprint {
  let h1 = 0xdeadbeef
  let h2 = 0x41c6ce57
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i)
    h1 = Math.imul(h1 ^ c, 2654435761)
    h2 = Math.imul(h2 ^ c, 1597334677)
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909)
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909)
  const value = 4294967296 * (2097151 & h2) + (h1 >>> 0)
  return { size: text.length, hash: value.toString(16).padStart(14, '0') }
}

export function sameFingerprint(a: LibraryFingerprint | null, b: LibraryFingerprint | null): boolean {
  return a !== null && b !== null && a.size === b.size && a.hash === b.hash
}

/** Reads a stored mark; anything that is not one in every member reads as none (the library is merged again). */
export function readLibraryMark(text: string | null): LibraryMark | null {
  if (text === null) return null
  let parsed: unknown
  try {
    parsed = JSON.parse(text)
  } catch {
    return null
  }
  if (parsed === null || typeof parsed !== 'object') return null
  const { size, hash, count, callsigns } = parsed as Record<string, unknown>
  if (typeof size !== 'number' || !Number.isSafeInteger(size) || size < 0) return null
  if (typeof hash !== 'string' || !/^[0-9a-f]{14}$/.test(hash)) return null
  if (typeof count !== 'number' || !Number.isSafeInteger(count) || count < 0) return null
  if (!Array.isArray(callsigns) || !callsigns.every((c) => typeof c === 'string')) return null
  return { size, hash, count, callsigns: callsigns as string[] }
}

export function serialiseLibraryMark(mark: LibraryMark): string {
  return JSON.stringify({ size: mark.size, hash: mark.hash, count: mark.count, callsigns: mark.callsigns })
}

// A large JSON array kept as the texts of its elements. The stored document is still the one whole
// text `[e0,e1,…]`; keeping the pieces lets a write carry only the elements that changed since the
// previous write, so the whole text is put together away from the page's own thread.

export type ArrayDelta =
  | { kind: 'whole'; elements: readonly string[] }
  | { kind: 'changes'; length: number; changes: ReadonlyArray<readonly [number, string]> }
  /** The list so far, exactly `start` long, followed by `elements`: a later part of a long whole list. */
  | { kind: 'extend'; start: number; elements: readonly string[] }

/** The document's text: exactly what JSON.stringify of the array gives when each piece is its element's text. */
export function arrayDocumentText(elements: readonly string[]): string {
  return `[${elements.join(',')}]`
}

/**
 * What turns `before` into `after`: the places whose text differs, or the whole list when there is
 * no earlier list or most places changed (a reordering), where the list is no longer than the changes.
 */
export function arrayDelta(before: readonly string[] | null, after: readonly string[]): ArrayDelta {
  if (before === null) return { kind: 'whole', elements: after }
  const changes: Array<readonly [number, string]> = []
  const limit = after.length / 2
  for (let i = 0; i < after.length; i++) {
    const text = after[i] as string
    if (i >= before.length || before[i] !== text) {
      changes.push([i, text])
      if (changes.length > limit) return { kind: 'whole', elements: after }
    }
  }
  return { kind: 'changes', length: after.length, changes }
}

/**
 * The same delta as parts of at most `size` elements, to apply one after another: a long whole
 * list is sent a part at a time, so no single message holds megabytes.
 */
export function splitArrayDelta(delta: ArrayDelta, size: number): ArrayDelta[] {
  if (delta.kind !== 'whole' || delta.elements.length <= size) return [delta]
  const parts: ArrayDelta[] = [{ kind: 'whole', elements: delta.elements.slice(0, size) }]
  for (let start = size; start < delta.elements.length; start += size) {
    parts.push({ kind: 'extend', start, elements: delta.elements.slice(start, start + size) })
  }
  return parts
}

/** The list `delta` describes, from the list it was made against. Refuses a delta that leaves a gap. */
export function applyArrayDelta(before: readonly string[] | null, delta: ArrayDelta): string[] {
  if (delta.kind === 'whole') return [...delta.elements]
  if (delta.kind === 'extend') {
    if (before === null || before.length !== delta.start) throw new Error(`a part starting at ${delta.start} does not follow a list of ${before?.length ?? 'none'}`)
    return [...before, ...delta.elements]
  }
  if (before === null) throw new Error('a list of changes needs the list it was made against')
  const next = before.slice(0, delta.length)
  for (const [index, text] of delta.changes) {
    if (!Number.isInteger(index) || index < 0 || index >= delta.length) throw new Error(`change out of range: ${index}`)
    next[index] = text
  }
  for (let i = before.length; i < delta.length; i++) {
    if (typeof next[i] !== 'string') throw new Error(`no text for element ${i}`)
  }
  return next
}

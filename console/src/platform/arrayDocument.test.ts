import { describe, expect, it } from 'vitest'
import { applyArrayDelta, arrayDelta, arrayDocumentText, splitArrayDelta, type ArrayDelta } from './arrayDocument'

const texts = (...values: unknown[]): string[] => values.map((v) => JSON.stringify(v))

describe('array document text', () => {
  it.each<[string, unknown[]]>([
    ['empty', []],
    ['one element', [{ callsign: 'BG4ABC' }]],
    ['several, with Chinese text and quotes', [{ qth: '江苏 南京' }, 'a "b"', 3, null]],
  ])('%s: the same text as the whole array stringified', (_title, values) => {
    expect(arrayDocumentText(texts(...values))).toBe(JSON.stringify(values))
  })
})

describe('deltas', () => {
  const base = texts('a', 'b', 'c', 'd', 'e', 'f')

  it.each<[string, string[] | null, string[], 'whole' | 'changes', number]>([
    ['no earlier list', null, base, 'whole', 6],
    ['nothing changed', base, [...base], 'changes', 0],
    ['one element changed', base, base.map((t, i) => (i === 2 ? '"C"' : t)), 'changes', 1],
    ['one appended', base, [...base, '"g"'], 'changes', 1],
    ['last two removed', base, base.slice(0, 4), 'changes', 0],
    ['reversed: most places changed', base, [...base].reverse(), 'whole', 6],
  ])('%s', (_title, before, after, kind, size) => {
    const delta = arrayDelta(before, after)
    expect(delta.kind).toBe(kind)
    expect(delta.kind === 'changes' ? delta.changes.length : delta.elements.length).toBe(size)
    // whatever its form, the delta rebuilds exactly the new list
    expect(applyArrayDelta(before, delta)).toEqual(after)
  })

  it('an element inserted in the middle shifts the rest, and the rebuilt list is still exact', () => {
    const after = [...base.slice(0, 5), '"x"', ...base.slice(5)]
    expect(applyArrayDelta(base, arrayDelta(base, after))).toEqual(after)
  })

  it.each<[string, string[] | null, Parameters<typeof applyArrayDelta>[1]]>([
    ['changes without the list they were made against', null, { kind: 'changes', length: 1, changes: [[0, '1']] }],
    ['a gap where no text was given', ['1'], { kind: 'changes', length: 3, changes: [[2, '3']] }],
    ['a change beyond the length', ['1'], { kind: 'changes', length: 1, changes: [[1, '2']] }],
    ['a part without the parts before it', null, { kind: 'extend', start: 0, elements: ['1'] }],
    ['a part that does not start where the list ends', ['1', '2'], { kind: 'extend', start: 1, elements: ['3'] }],
  ])('refuses %s', (_title, before, delta) => {
    expect(() => applyArrayDelta(before, delta)).toThrow()
  })
})

describe('a delta in parts', () => {
  const long = texts(...Array.from({ length: 11 }, (_, i) => ({ callsign: `BG${i}ABC`, qth: '江苏 南京' })))

  it.each<[string, string[] | null, string[], number, number]>([
    ['a whole list longer than a part', null, long, 4, 3],
    ['a whole list of exactly one part', null, long.slice(0, 4), 4, 1],
    ['a short list of changes', long, long.map((t, i) => (i === 3 ? '"x"' : t)), 4, 1],
  ])('%s: applied one after another they rebuild the list', (_title, before, after, size, count) => {
    const parts = splitArrayDelta(arrayDelta(before, after), size)
    expect(parts).toHaveLength(count)
    for (const part of parts) expect(part.kind === 'changes' ? part.changes.length : part.elements.length).toBeLessThanOrEqual(Math.max(size, 1))
    let list: string[] | null = before
    for (const part of parts) list = applyArrayDelta(list, part)
    expect(list).toEqual(after)
  })

  it('cannot be applied out of order', () => {
    const [first, second, third] = splitArrayDelta(arrayDelta(null, long), 4) as [ArrayDelta, ArrayDelta, ArrayDelta]
    expect(() => applyArrayDelta(applyArrayDelta(null, first), third)).toThrow()
    expect(applyArrayDelta(applyArrayDelta(applyArrayDelta(null, first), second), third)).toEqual(long)
  })
})

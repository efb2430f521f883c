import { describe, expect, it } from 'vitest'
import { parseFrameObjects, splitConcatenatedJson } from './splitConcatenatedJson'

describe('splitting a frame that holds several JSON objects', () => {
  it.each([
    ['one object', '{"a":1}', ['{"a":1}']],
    ['two objects', '{"a":1}{"b":2}', ['{"a":1}', '{"b":2}']],
    ['three objects', '{"a":1}{"b":{"c":3}}{"d":4}', ['{"a":1}', '{"b":{"c":3}}', '{"d":4}']],
    ['nested objects glued', '{"a":{"x":1}}{"b":2}', ['{"a":{"x":1}}', '{"b":2}']],
    ['text that is no JSON', 'hello', ['hello']],
    ['empty text', '', ['']],
  ])('%s', (_, frame, pieces) => {
    expect(splitConcatenatedJson(frame)).toEqual(pieces)
  })

  it('gives every piece of a glued frame back as parseable JSON', () => {
    const frame = JSON.stringify({ type: 'qso', n: 1 }) + JSON.stringify({ type: 'qso', n: 2 }) + JSON.stringify({ type: 'qso', n: 3 })
    expect(splitConcatenatedJson(frame).map((piece) => JSON.parse(piece) as unknown)).toEqual([
      { type: 'qso', n: 1 },
      { type: 'qso', n: 2 },
      { type: 'qso', n: 3 },
    ])
  })
})

describe('reading the objects of a frame', () => {
  it('keeps the pieces that parse and skips the rest', () => {
    expect(parseFrameObjects('{"a":1}{broken}{"c":3}')).toEqual([{ a: 1 }, { c: 3 }])
  })

  it.each([
    ['an array', '[1,2]'],
    ['a number', '42'],
    ['null', 'null'],
    ['a brace glued inside a string', '{"a":"x}{y"}'],
  ])('gives nothing for %s', (_, frame) => {
    expect(parseFrameObjects(frame)).toEqual([])
  })
})

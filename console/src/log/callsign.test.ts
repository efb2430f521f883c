import { describe, expect, it } from 'vitest'
import { baseCallsign, callsignText, sameStation, toHalfWidth } from './callsign'

describe('half-width folding', () => {
  it.each([
    ['ＢＧ４ＡＢＣ', 'BG4ABC'],
    ['！～', '!~'],
    ['ｂｇ\u3000４', 'bg 4'],
    ['\uFF00\uFF5F', '\uFF00\uFF5F'], // just outside the folded range
    ['台网 BG4', '台网 BG4'],
    ['', ''],
  ])('%j folds to %j', (input, expected) => {
    expect(toHalfWidth(input)).toBe(expected)
  })
})

describe('callsign text', () => {
  it.each([
    ['bg4abc', 'BG4ABC', 'BG4ABC'],
    ['ＢＧ４ａｂｃ', 'BG4ABC', 'BG4ABC'],
    ['bg 4-abc', 'BG4ABC', 'BG4ABC'],
    ['b4/bg4abc', 'B4BG4ABC', 'B4/BG4ABC'],
    ['ｂ４／ｂｇ４ａｂｃ', 'B4BG4ABC', 'B4/BG4ABC'],
    [' /bg4abc/p ', 'BG4ABCP', '/BG4ABC/P'],
    ['呼号BG4ABC。', 'BG4ABC', 'BG4ABC'],
    ['\u3000', '', ''],
    ['', '', ''],
  ])('%j gives %j without and %j with slash', (input, without, withSlash) => {
    expect(callsignText(input, false)).toBe(without)
    expect(callsignText(input, true)).toBe(withSlash)
  })
})

describe('base callsign', () => {
  it.each([
    ['BG4ABC', 'BG4ABC'],
    ['b4/bg4abc', 'BG4ABC'], // one-digit district prefix dropped
    ['BG4ABC/P', 'BG4ABC'], // short suffix dropped
    ['B4/BG4ABC/QRP', 'BG4ABC'],
    ['BA4/BG4ABCD/BH4XY', 'BG4ABCD'], // longest qualifying part
    ['BH4XY/BG4AB', 'BH4XY'], // equally long: first in order
    ['ABCD/EFGH', 'EFGH'], // no part has a digit: last part
    ['1234/5678', '5678'], // no part has a letter: last part
    ['B4/BG4', 'BG4'], // no part of four characters: last part
    ['//BG4ABC//', 'BG4ABC'], // empty parts dropped, one part left
    ['///', ''],
    ['-- --', ''],
    ['', ''],
  ])('of %j is %j', (input, expected) => {
    expect(baseCallsign(input)).toBe(expected)
  })
})

describe('same station', () => {
  it.each([
    ['B4/BG4ABC', 'BG4ABC', true],
    ['bg4abc', 'BG4ABC/P', true],
    ['ＢＧ４ＡＢＣ', 'BG4ABC', true],
    ['BG4ABC', 'BG4ABD', false],
    ['///', '///', false], // empty base callsigns never match
    ['', '', false],
    ['BG4ABC', '', false],
  ])('%j and %j: %s', (a, b, expected) => {
    expect(sameStation(a, b)).toBe(expected)
    expect(sameStation(b, a)).toBe(expected)
  })
})

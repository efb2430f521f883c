import { describe, expect, it } from 'vitest'
import { ysfBaseCallsign } from './ysfBaseCallsign'

describe('ysfBaseCallsign', () => {
  it.each([
    ['BG4ABCFT3D', 'BG4ABC'],
    ['BG4ABCFTM400', 'BG4ABC'],
    ['BG4ABCFTM400DR', 'BG4ABC'],
    ['BH4AB400D', 'BH4AB'],
    ['BH4AB400', 'BH4AB'],
    ['BG4ABC991R', 'BG4ABC'],
    ['BG4ABCGPS', 'BG4ABC'],
    ['bg4abcmobile', 'BG4ABC'],
    ['BG4ABCPORTABLE', 'BG4ABC'],
    ['ＢＧ４ＡＢＣＦＴ３Ｄ', 'BG4ABC'],
  ])('%j is the Chinese callsign %j with the radio model cut off', (heard, base) => {
    expect(ysfBaseCallsign(heard)).toBe(base)
  })

  it.each([
    ['BG4ABC/FT3D', 'BG4ABC'],
    ['/B4/BG4ABC', 'B4'],
    ['BG4ABC-ft3d/p', 'BG4ABCFT3D'],
  ])('%j gives the first part before "/": %j', (heard, base) => {
    expect(ysfBaseCallsign(heard)).toBe(base)
  })

  it.each([
    ['JA1ABCFT3D', 'JA1ABCFT3D'],
    ['BG4ABC', 'BG4ABC'],
    ['BG4ABCXYZ', 'BG4ABCXYZ'],
    ['BG4ABCFT12345', 'BG4ABCFT12345'],
    ['BG4ABC12345', 'BG4ABC12345'],
    [' bg-4abc ', 'BG4ABC'],
    ['', ''],
  ])('%j stays %j', (heard, kept) => {
    expect(ysfBaseCallsign(heard)).toBe(kept)
  })
})

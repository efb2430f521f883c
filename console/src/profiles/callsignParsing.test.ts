import { describe, expect, it } from 'vitest'
import { deviceHint, extractCallsign } from './callsignParsing'

describe('extract callsign', () => {
  it.each([
    ['BG7ABC', 'BG7ABC'],
    ['  bg7abc  ', 'BG7ABC'],
    ['ＢＧ７ＡＢＣ', 'BG7ABC'],
    ['M.BG7ABC.R', 'BG7ABC'],
    ['DL1ABC via BH4XYZ', 'BH4XYZ'],
    ['BA1ABCD', 'BA1ABC'],
    ['talker: 张三 BD4AB', 'BD4AB'],
    ['DL1ABC', 'DL1ABC'],
    ['VK2XYZ/P', 'VK2XYZ'],
    ['2E0ABC', '2E0ABC'],
    ['12345', ''],
    ['4600123', ''],
    ['', ''],
    ['no callsign here', ''],
  ])('%j gives %j', (text, callsign) => {
    expect(extractCallsign(text)).toBe(callsign)
  })
})

describe('device hint', () => {
  it.each([
    ['M.BG7ABC', 'M5（ESP32）'],
    ['m.bg7abc', 'M5（ESP32）'],
    [' P.BG7ABC', 'Passport'],
    ['BG7ABC.R', 'RedDV'],
    ['Ｍ.BG7ABC.R', 'M5（ESP32）'],
    ['P.BG7ABC.R', 'Passport'],
    ['BG7ABC', ''],
    ['BG7ABC.RX', ''],
    ['', ''],
  ])('%j gives %j', (text, hint) => {
    expect(deviceHint(text)).toBe(hint)
  })
})

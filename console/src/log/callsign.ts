// Callsign identity: the text rules every part of the console uses to store and compare callsigns.

const FULL_WIDTH_FIRST = 0xff01
const FULL_WIDTH_LAST = 0xff5e
const FULL_WIDTH_OFFSET = 0xfee0
const IDEOGRAPHIC_SPACE = 0x3000

/** Full-width ASCII forms (U+FF01..U+FF5E) become ASCII; the ideographic space becomes a blank. */
export function toHalfWidth(text: string): string {
  let out = ''
  for (const ch of text) {
    const code = ch.codePointAt(0) ?? 0
    if (code >= FULL_WIDTH_FIRST && code <= FULL_WIDTH_LAST) out += String.fromCharCode(code - FULL_WIDTH_OFFSET)
    else if (code === IDEOGRAPHIC_SPACE) out += ' '
    else out += ch
  }
  return out
}

/** Folded, upper-cased, and reduced to A-Z and 0-9 (plus "/" when `withSlash`). */
export function callsignText(text: string, withSlash: boolean): string {
  const upper = toHalfWidth(text).toUpperCase()
  return withSlash ? upper.replace(/[^A-Z0-9/]/g, '') : upper.replace(/[^A-Z0-9]/g, '')
}

const LETTER = /[A-Z]/
const DIGIT = /[0-9]/

/**
 * The station's own callsign inside a portable form: a district prefix before it and a short
 * suffix after it are dropped, so "B4/BG4ABC/P" and "BG4ABC" name one station.
 */
export function baseCallsign(text: string): string {
  const parts = callsignText(text, true)
    .split('/')
    .filter((part) => part.length > 0)
  if (parts.length === 0) return ''
  if (parts.length === 1) return parts[0] ?? ''
  let best = ''
  for (const part of parts) {
    if (part.length >= 4 && LETTER.test(part) && DIGIT.test(part) && part.length > best.length) best = part
  }
  return best !== '' ? best : (parts[parts.length - 1] ?? '')
}

/** Two callsigns are one station when their base callsigns are equal and not empty. */
export function sameStation(a: string, b: string): boolean {
  const baseA = baseCallsign(a)
  return baseA !== '' && baseA === baseCallsign(b)
}

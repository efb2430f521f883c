// Maidenhead grid locators: recognising one, and computing the eight-character locator of a position.

const LOCATOR = /^[A-R]{2}\d{2}([A-X]{2})?(\d{2})?$/

/** Whether a text is a 4-, 6- or 8-character locator, in either letter case. */
export function isGridLocator(text: string): boolean {
  return LOCATOR.test(text.trim().toUpperCase())
}

function member(source: Record<string, unknown>, names: readonly string[]): unknown {
  for (const name of names) {
    const value = source[name]
    if (value !== undefined && value !== null) return value
  }
  return undefined
}

const letter = (index: number): string => String.fromCharCode(65 + index)

// Just below the top edges, so that latitude 90 and longitude 180 stay in the last field.
const X_MAX = 359.999999999
const Y_MAX = 179.999999999

/**
 * The eight-character locator of an object with `latitude`/`lat` and `longitude`/`lon`/`lng`;
 * empty when either is missing, not a finite number or out of range.
 */
export function locatorFromPosition(position: unknown): string {
  if (position === null || typeof position !== 'object') return ''
  const source = position as Record<string, unknown>
  const latitude = member(source, ['latitude', 'lat'])
  const longitude = member(source, ['longitude', 'lon', 'lng'])
  if (typeof latitude !== 'number' || typeof longitude !== 'number') return ''
  if (!Number.isFinite(latitude) || !Number.isFinite(longitude)) return ''
  if (Math.abs(latitude) > 90 || Math.abs(longitude) > 180) return ''

  let x = Math.min(longitude + 180, X_MAX)
  let y = Math.min(latitude + 90, Y_MAX)
  const field = letter(Math.floor(x / 20)) + letter(Math.floor(y / 10))
  x %= 20
  y %= 10
  const square = `${Math.floor(x / 2)}${Math.floor(y)}`
  x %= 2
  y %= 1
  const subsquare = letter(Math.floor(x * 12)) + letter(Math.floor(y * 24))
  x %= 1 / 12
  y %= 1 / 24
  const extended = `${Math.min(9, Math.floor(x * 120))}${Math.min(9, Math.floor(y * 240))}`
  return field + square + subsquare + extended
}

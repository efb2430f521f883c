// The program's own version and the one rule by which a published version counts as newer.
import { PROGRAM_VERSION } from '../../log/shell/product'

export { DISPLAY_VERSION, PROGRAM_VERSION } from '../../log/shell/product'

const VERSION_FORM = /^(\d+)\.(\d+)\.(\d+)$/

/** The three groups of a version text, without leading zeros, or null for any other form ("1.5", "v1.5.0"). */
function groups(text: string): string[] | null {
  const match = VERSION_FORM.exec(text)
  return match === null ? null : match.slice(1).map((group) => group.replace(/^0+(?=\d)/, ''))
}

/** Decimal texts without leading zeros, compared as numbers of any length. */
function compareDigits(a: string, b: string): number {
  if (a.length !== b.length) return a.length - b.length
  return a < b ? -1 : a > b ? 1 : 0
}

/**
 * Whether `candidate` is newer than `current`: both must be three dot-separated groups of decimal
 * digits, compared as numbers from the left; anything else is never newer.
 */
export function isNewerVersion(candidate: string, current: string = PROGRAM_VERSION): boolean {
  const a = groups(candidate)
  const b = groups(current)
  if (a === null || b === null) return false
  for (let i = 0; i < 3; i++) {
    const order = compareDigits(a[i]!, b[i]!)
    if (order !== 0) return order > 0
  }
  return false
}

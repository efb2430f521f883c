import { describe, expect, it } from 'vitest'
import { RETRY_AFTER_FALLBACK_MS, retryAfterMs } from './retryAfter'

const NOW = Date.parse('2024-06-05T12:30:00.000Z')

describe('the wait a busy service asks for', () => {
  it.each([
    ['whole seconds', '5', 5000],
    ['seconds with blanks around', ' 12 ', 12_000],
    ['zero, which still waits a second', '0', 1000],
    ['an HTTP date 30 s ahead', 'Wed, 05 Jun 2024 12:30:30 GMT', 30_000],
    ['a day, kept to ten minutes', '86400', 600_000],
    ['a date a year ahead, kept to ten minutes', 'Thu, 05 Jun 2025 12:30:30 GMT', 600_000],
  ])('%s: %s', (_what, value, ms) => {
    expect(retryAfterMs(value, NOW)).toBe(ms)
  })

  it.each([
    ['no header', null],
    ['an empty header', ''],
    ['a negative number', '-5'],
    ['a fraction', '1.5'],
    ['words', 'soon'],
    ['a date already past', 'Wed, 05 Jun 2024 12:00:00 GMT'],
  ])('%s gives the fallback wait', (_what, value) => {
    expect(retryAfterMs(value, NOW)).toBe(RETRY_AFTER_FALLBACK_MS)
  })
})

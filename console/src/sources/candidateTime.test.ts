import { describe, expect, it } from 'vitest'
import { localMinute } from '../log/records'
import { clockText, timeFromDashboardText, timeFromEpoch } from './candidateTime'

// Built from local fields, so the expectations hold in every time zone.
const heard = new Date(2024, 4, 1, 20, 5, 42)
const now = new Date(2024, 6, 9, 8, 1, 0)

describe('timeFromEpoch', () => {
  it('gives the same minute for an instant in epoch seconds and in epoch milliseconds', () => {
    const ms = heard.getTime()
    expect(timeFromEpoch(Math.floor(ms / 1000), now)).toBe('2024-05-01T20:05')
    expect(timeFromEpoch(ms, now)).toBe('2024-05-01T20:05')
    expect(timeFromEpoch(String(Math.floor(ms / 1000)), now)).toBe('2024-05-01T20:05')
  })

  it.each([[undefined], [null], [0], ['0'], [''], ['soon'], [Number.NaN], [{}]])('%j gives the current local time', (value) => {
    expect(timeFromEpoch(value, now)).toBe('2024-07-09T08:01')
  })
})

describe('timeFromDashboardText', () => {
  // 23:30 UTC on 1 May: the local date differs in zones east of UTC, the UTC date is the 1st.
  const lateUtc = new Date(Date.UTC(2024, 4, 1, 23, 30))

  it.each([
    ['9:05', '2024-05-01T09:05'],
    ['21:07:33', '2024-05-01T21:07'],
    [' 00:00 UTC ', '2024-05-01T00:00'],
  ])('a clock time alone (%j) is put on the UTC date', (text, expected) => {
    expect(timeFromDashboardText(text, lateUtc)).toBe(expected)
  })

  it.each([
    ['2024-5-3 7:08', '2024-05-03T07:08'],
    ['2024/12/31 23:59:59', '2024-12-31T23:59'],
    ['2023-01-02T03:04:05Z', '2023-01-02T03:04'],
    ['Heard 2024-05-03 at 07:08', '2024-05-03T07:08'],
  ])('a date with a clock time after it (%j) is taken as it stands', (text, expected) => {
    expect(timeFromDashboardText(text, lateUtc)).toBe(expected)
  })

  it.each([[''], ['   '], [null], ['yesterday'], ['2024-05-03'], ['123:45']])('%j gives the current local time', (text) => {
    expect(timeFromDashboardText(text, now)).toBe(localMinute(now))
  })
})

describe('clockText', () => {
  it('is the local 24-hour time with seconds', () => {
    expect(clockText(new Date(2024, 0, 1, 7, 3, 9))).toBe('07:03:09')
    expect(clockText(new Date(2024, 0, 1, 23, 59, 59))).toBe('23:59:59')
  })
})

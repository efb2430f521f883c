import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { formatClock, startClock } from './clock'

describe('clock', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it.each([
    [new Date(2024, 0, 5, 7, 3, 9), '2024-01-05 07:03:09'],
    [new Date(2025, 11, 31, 23, 59, 59), '2025-12-31 23:59:59'],
    [new Date(2026, 5, 10, 0, 0, 0), '2026-06-10 00:00:00'],
  ])('formats %s as local time %s', (date, text) => {
    expect(formatClock(date)).toBe(text)
  })

  it('ticks once a second until stopped', () => {
    vi.setSystemTime(new Date(2025, 2, 1, 12, 0, 0))
    const ticks: string[] = []
    const stop = startClock(
      { setInterval: (cb, ms) => setInterval(cb, ms), clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>) },
      () => new Date(),
      (d) => ticks.push(formatClock(d)),
    )
    vi.advanceTimersByTime(2999)
    expect(ticks).toEqual(['2025-03-01 12:00:01', '2025-03-01 12:00:02'])
    stop()
    vi.advanceTimersByTime(5000)
    expect(ticks).toHaveLength(2)
  })
})

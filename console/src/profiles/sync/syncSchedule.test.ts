import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createSyncSchedule, SYNC_AFTER_CHANGE_MS, SYNC_INTERVAL_MS, type SyncSchedule } from './syncSchedule'

let on = true
let runs = 0
let schedule: SyncSchedule

beforeEach(() => {
  vi.useFakeTimers()
  on = true
  runs = 0
  schedule = createSyncSchedule({
    timers: { setTimeout: (callback, ms) => setTimeout(callback, ms), clearTimeout: (handle) => clearTimeout(handle as number) },
    enabled: () => on,
    run: () => runs++,
  })
})
afterEach(() => {
  schedule.stop()
  vi.useRealTimers()
})

describe('the 600 s rhythm', () => {
  it('runs a cycle every 600 s once started', () => {
    schedule.start()
    vi.advanceTimersByTime(SYNC_INTERVAL_MS - 1)
    expect(runs).toBe(0)
    vi.advanceTimersByTime(1)
    expect(runs).toBe(1)
    vi.advanceTimersByTime(SYNC_INTERVAL_MS * 2)
    expect(runs).toBe(3)
  })

  it('skips the cycles while the switch is off and takes them up again when it is on', () => {
    schedule.start()
    on = false
    vi.advanceTimersByTime(SYNC_INTERVAL_MS * 2)
    expect(runs).toBe(0)
    on = true
    vi.advanceTimersByTime(SYNC_INTERVAL_MS)
    expect(runs).toBe(1)
  })

  it('does not run before it is started, and a second start begins the wait again', () => {
    vi.advanceTimersByTime(SYNC_INTERVAL_MS * 2)
    expect(runs).toBe(0)
    schedule.start()
    vi.advanceTimersByTime(SYNC_INTERVAL_MS / 2)
    schedule.start()
    vi.advanceTimersByTime(SYNC_INTERVAL_MS / 2)
    expect(runs).toBe(0)
    vi.advanceTimersByTime(SYNC_INTERVAL_MS / 2)
    expect(runs).toBe(1)
  })
})

describe('after a change of the profile store', () => {
  it('runs one cycle 1800 ms after the request', () => {
    schedule.request()
    vi.advanceTimersByTime(SYNC_AFTER_CHANGE_MS - 1)
    expect(runs).toBe(0)
    vi.advanceTimersByTime(1)
    expect(runs).toBe(1)
    vi.advanceTimersByTime(SYNC_AFTER_CHANGE_MS * 10)
    expect(runs).toBe(1)
  })

  it('runs one cycle for ten adds within 1800 ms of each other, 1800 ms after the last', () => {
    for (let i = 0; i < 10; i++) {
      schedule.request()
      vi.advanceTimersByTime(SYNC_AFTER_CHANGE_MS - 100)
    }
    expect(runs).toBe(0)
    vi.advanceTimersByTime(99)
    expect(runs).toBe(0)
    vi.advanceTimersByTime(1)
    expect(runs).toBe(1)
  })

  it.each([
    ['off when asked', (): void => void (on = false), (): void => undefined],
    ['turned off during the wait', (): void => undefined, (): void => void (on = false)],
  ])('runs nothing when the switch is %s', (_when, beforeRequest, duringWait) => {
    beforeRequest()
    schedule.request()
    vi.advanceTimersByTime(SYNC_AFTER_CHANGE_MS / 2)
    duringWait()
    vi.advanceTimersByTime(SYNC_AFTER_CHANGE_MS)
    expect(runs).toBe(0)
  })
})

describe('stopping', () => {
  it('forgets the rhythm and a pending cycle', () => {
    schedule.start()
    schedule.request()
    schedule.stop()
    vi.advanceTimersByTime(SYNC_INTERVAL_MS * 2)
    expect(runs).toBe(0)
    schedule.start()
    vi.advanceTimersByTime(SYNC_INTERVAL_MS)
    expect(runs).toBe(1)
  })
})

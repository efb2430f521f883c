import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryStore } from '../platform/indexedDbStore'
import { APP_ACTIVE_INTERVAL_MS, TELEMETRY_KEY, type UsageContext, type UsagePayload } from './usageEvents'
import { createUsageReporter } from './usageReporter'

const context: UsageContext = {
  href: () => 'http://127.0.0.1:37175/',
  platform: () => '',
  language: () => 'en',
  installId: () => 'id',
  recordCount: () => 0,
  registered: () => false,
  source: () => 'vornik',
  elapsedMs: () => 0,
}

const timers = {
  setInterval: (callback: () => void, ms: number) => setInterval(callback, ms),
  clearInterval: (handle: unknown) => clearInterval(handle as ReturnType<typeof setInterval>),
}

function setup(stored: Record<string, string> = {}) {
  const store = createMemoryStore(stored)
  const sent: UsagePayload[] = []
  const reporter = createUsageReporter({ store, context, send: (p) => sent.push(p as UsagePayload), timers })
  const events = () => sent.map((p) => p.event)
  return { store, reporter, events }
}

beforeEach(() => {
  vi.useFakeTimers()
})
afterEach(() => {
  vi.useRealTimers()
})

describe('usage reporter', () => {
  it.each([
    [{}, true],
    [{ [TELEMETRY_KEY]: 'true' }, true],
    [{ [TELEMETRY_KEY]: 'false' }, false],
  ])('with stored %j, start reports app-start and app-version-check: %s', (stored, reports) => {
    const { reporter, events } = setup(stored)
    reporter.start()
    expect(events()).toEqual(reports ? ['app-start', 'app-version-check'] : [])
  })

  it('reports app-active every 600 s after start, and not before', () => {
    const { reporter, events } = setup()
    reporter.start()
    vi.advanceTimersByTime(APP_ACTIVE_INTERVAL_MS - 1)
    expect(events()).toEqual(['app-start', 'app-version-check'])
    vi.advanceTimersByTime(1)
    vi.advanceTimersByTime(APP_ACTIVE_INTERVAL_MS)
    expect(events()).toEqual(['app-start', 'app-version-check', 'app-active', 'app-active'])
  })

  it('clearing the box stores "false" and stops every event, app-active included', () => {
    const { store, reporter, events } = setup()
    reporter.start()
    reporter.setAllowed(false)
    expect(store.get(TELEMETRY_KEY)).toBe('false')
    reporter.report('new-activity', { action: 'new-activity' })
    vi.advanceTimersByTime(APP_ACTIVE_INTERVAL_MS * 3)
    expect(events()).toEqual(['app-start', 'app-version-check'])
  })

  it('setting the box again stores "true" and reports app-start and app-version-check at once', () => {
    const { store, reporter, events } = setup({ [TELEMETRY_KEY]: 'false' })
    reporter.start()
    reporter.setAllowed(true)
    expect(store.get(TELEMETRY_KEY)).toBe('true')
    expect(events()).toEqual(['app-start', 'app-version-check'])
    vi.advanceTimersByTime(APP_ACTIVE_INTERVAL_MS)
    expect(events()).toEqual(['app-start', 'app-version-check', 'app-active'])
  })

  it('stop ends the timer; resume starts it again without start events', () => {
    const { reporter, events } = setup()
    reporter.start()
    reporter.stop()
    vi.advanceTimersByTime(APP_ACTIVE_INTERVAL_MS * 2)
    expect(events()).toEqual(['app-start', 'app-version-check'])
    reporter.resume()
    reporter.resume()
    vi.advanceTimersByTime(APP_ACTIVE_INTERVAL_MS)
    expect(events()).toEqual(['app-start', 'app-version-check', 'app-active'])
  })

  it('a sender that throws is ignored', () => {
    const reporter = createUsageReporter({
      store: createMemoryStore(),
      context,
      send: () => {
        throw new Error('offline')
      },
      timers,
    })
    expect(() => reporter.start()).not.toThrow()
    expect(() => vi.advanceTimersByTime(APP_ACTIVE_INTERVAL_MS)).not.toThrow()
  })

  it('a refused write of the permission is reported, and the choice holds for this page', () => {
    const store = createMemoryStore()
    const refusals: unknown[] = []
    const sent: string[] = []
    const reporter = createUsageReporter({
      store: {
        ...store,
        set: () => {
          throw new Error('quota')
        },
      },
      context,
      send: (p) => sent.push((p as UsagePayload).event),
      timers,
      onWriteError: (error) => refusals.push(error),
    })
    reporter.setAllowed(false)
    reporter.report('app-active')
    expect(refusals).toEqual([new Error('quota')])
    expect(reporter.allowed).toBe(false)
    expect(sent).toEqual([])
  })

  it('the permission is read once at creation: a later store write does not change it', () => {
    const { store, reporter, events } = setup()
    store.set(TELEMETRY_KEY, 'false')
    reporter.report('app-active')
    expect(events()).toEqual(['app-active'])
  })
})

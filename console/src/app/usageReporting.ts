// The one place features report usage events through. Callers never wait and never see a failure;
// until the console has started its reporter (after the permission is read) reports go nowhere.
import type { Language } from '../log/types'
import type { KeyValueStore } from '../platform/keyValueStore'
import { installId } from '../remote/usageEvents'
import { createUsageReporter, type UsageReporter as ConsoleUsage, type UsageTimers } from '../remote/usageReporter'
import { createUsageSender, type UsageBeacon, type UsageFetch } from '../remote/usageSender'

export interface UsageReporter {
  report(event: string, extras?: Record<string, unknown>): void
}

let reporter: UsageReporter | null = null

/** Reports a usage event when reporting is on; never throws, never blocks. */
export function reportUsage(event: string, extras?: Record<string, unknown>): void {
  if (reporter === null) return
  try {
    reporter.report(event, extras)
  } catch {
    // usage statistics must never disturb the operator's action
  }
}

/** Sets (or, with null, removes) the reporter that `reportUsage` hands events to. */
export function setUsageReporter(next: UsageReporter | null): void {
  reporter = next
}

/** What the console's usage reporting reads of the console and of the view. */
export interface ConsoleUsageDeps {
  store: KeyValueStore
  timers: UsageTimers
  /** The page's address, for the edition. */
  href(): string
  /** The platform name the view reports; empty when none. */
  platform(): string
  language(): Language
  recordCount(): number
  registered(): boolean
  /** The current monitor source key. */
  source(): string
  /** Milliseconds since the page was loaded. */
  elapsedMs(): number
  /** The remote service base of this moment; empty: not configured. */
  remoteBase(): string
  fetch: UsageFetch | null
  beacon: UsageBeacon | null
  /** Null where the view offers no UUID source. */
  uuid: (() => string) | null
  nowMs(): number
  random(): number
  onWriteError?(error: unknown): void
}

/**
 * Reads the permission (so call it before anything can be reported), and makes the result the
 * reporter that `reportUsage` hands events to. Start-up calls `start()` once the remote service's
 * address is known.
 */
export function createConsoleUsage(deps: ConsoleUsageDeps): ConsoleUsage {
  const usage = createUsageReporter({
    store: deps.store,
    timers: deps.timers,
    context: {
      href: deps.href,
      platform: deps.platform,
      language: deps.language,
      installId: () => installId(deps.store, { uuid: deps.uuid, nowMs: deps.nowMs, random: deps.random }),
      recordCount: deps.recordCount,
      registered: deps.registered,
      source: deps.source,
      elapsedMs: deps.elapsedMs,
    },
    send: createUsageSender({ base: deps.remoteBase, fetch: deps.fetch, beacon: deps.beacon }),
    onWriteError: deps.onWriteError,
  })
  setUsageReporter(usage)
  return usage
}

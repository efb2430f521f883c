// Reporting of usage events while the operator allows it: the permission read once at start and
// changed only by the About dialog, the start-up events and the app-active timer.
import type { KeyValueStore } from '../platform/keyValueStore'
import { APP_ACTIVE_INTERVAL_MS, buildUsagePayload, storeUsagePermission, TELEMETRY_KEY, usageAllowed, type UsageContext } from './usageEvents'
import type { UsageSend } from './usageSender'

export interface UsageTimers {
  setInterval(callback: () => void, ms: number): unknown
  clearInterval(handle: unknown): void
}

export interface UsageReporterDeps {
  store: KeyValueStore
  context: UsageContext
  send: UsageSend
  timers: UsageTimers
  /** The app-active period; the built-in 600 s unless a test asks for less. */
  activeIntervalMs?: number
  /** A write of the permission that the store refused. */
  onWriteError?(error: unknown): void
}

export interface UsageReporter {
  readonly allowed: boolean
  /** Sends the event when reporting is allowed; never throws. */
  report(event: string, extras?: Readonly<Record<string, unknown>>): void
  /** The About dialog's check box: stores the choice; turning it on reports app-start at once. */
  setAllowed(allowed: boolean): void
  /** After the start-up steps: app-start, app-version-check, and the app-active timer. */
  start(): void
  /** Starts the app-active timer again (a page back from the back-forward cache); no start events. */
  resume(): void
  /** Stops the app-active timer (the page is going away). */
  stop(): void
}

/** What the About dialog's check box needs of the reporter. */
export type UsagePermissionControl = Pick<UsageReporter, 'allowed' | 'setAllowed'>

export function createUsageReporter(deps: UsageReporterDeps): UsageReporter {
  // Read once, before anything can be reported.
  let allowed = usageAllowed(deps.store.get(TELEMETRY_KEY))
  let timer: unknown = null

  function report(event: string, extras?: Readonly<Record<string, unknown>>): void {
    if (!allowed) return
    try {
      deps.send(buildUsagePayload(deps.context, event, extras))
    } catch {
      // the operator never notices usage statistics, working or not
    }
  }

  function startTimer(): void {
    if (timer !== null) return
    timer = deps.timers.setInterval(() => report('app-active'), deps.activeIntervalMs ?? APP_ACTIVE_INTERVAL_MS)
  }

  function reportStart(): void {
    report('app-start')
    report('app-version-check')
  }

  return {
    get allowed() {
      return allowed
    },
    report,
    setAllowed(next) {
      const turnedOn = next && !allowed
      allowed = next
      try {
        storeUsagePermission(deps.store, next)
      } catch (error) {
        // the choice still holds for this page
        deps.onWriteError?.(error)
      }
      if (turnedOn) reportStart()
    },
    start() {
      reportStart()
      startTimer()
    },
    resume: startTimer,
    stop() {
      if (timer === null) return
      deps.timers.clearInterval(timer)
      timer = null
    },
  }
}

// When silent sync cycles run: every 600 s, and 1800 ms after the last change the profile store
// asked one for (a burst of adds costs one cycle). Both only while the switch is on.

export const SYNC_INTERVAL_MS = 600_000
export const SYNC_AFTER_CHANGE_MS = 1800

export interface ScheduleTimers {
  setTimeout(callback: () => void, ms: number): unknown
  clearTimeout(handle: unknown): void
}

export interface SyncSchedule {
  /** Starts the 600 s rhythm (again, from now). */
  start(): void
  /** The profile store changed: a cycle 1800 ms after the last such request. */
  request(): void
  /** Forgets every pending cycle, for when the switch goes off or the page goes away. */
  stop(): void
}

export function createSyncSchedule(deps: { timers: ScheduleTimers; enabled(): boolean; run(): void }): SyncSchedule {
  let periodic: unknown = null
  let afterChange: unknown = null

  const clear = (handle: unknown): null => {
    if (handle !== null) deps.timers.clearTimeout(handle)
    return null
  }
  const tick = (): void => {
    periodic = deps.timers.setTimeout(tick, SYNC_INTERVAL_MS)
    if (deps.enabled()) deps.run()
  }

  return {
    start() {
      periodic = clear(periodic)
      periodic = deps.timers.setTimeout(tick, SYNC_INTERVAL_MS)
    },
    request() {
      afterChange = clear(afterChange)
      if (!deps.enabled()) return
      afterChange = deps.timers.setTimeout(() => {
        afterChange = null
        if (deps.enabled()) deps.run()
      }, SYNC_AFTER_CHANGE_MS)
    },
    stop() {
      periodic = clear(periodic)
      afterChange = clear(afterChange)
    },
  }
}

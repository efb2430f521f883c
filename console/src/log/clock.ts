// The band's clock: local time, refreshed once a second.

export const CLOCK_TICK_MS = 1000

function two(n: number): string {
  return String(n).padStart(2, '0')
}

/** Local wall-clock time as YYYY-MM-DD HH:MM:SS. */
export function formatClock(date: Date): string {
  return (
    `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} ` +
    `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`
  )
}

export interface ClockTimers {
  setInterval(callback: () => void, ms: number): unknown
  clearInterval(handle: unknown): void
}

/** Calls `onTick` with the current time every second until stopped. */
export function startClock(timers: ClockTimers, now: () => Date, onTick: (date: Date) => void): () => void {
  const handle = timers.setInterval(() => onTick(now()), CLOCK_TICK_MS)
  return () => timers.clearInterval(handle)
}

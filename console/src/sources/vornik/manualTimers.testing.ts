// Timers that move only when a test says so, for clients that also talk over real loopback
// sockets: the sockets keep running on the real event loop while time-outs wait for `advance`.

export interface ManualTimers {
  setTimeout(callback: () => void, ms: number): unknown
  clearTimeout(handle: unknown): void
  /** Moves the clock on, firing every timer that falls due, in order of due time. */
  advance(ms: number): void
  /** The clock, in milliseconds since an arbitrary start. */
  now(): number
  /** Timers waiting to fire. */
  pending(): number
}

interface Entry {
  id: number
  due: number
  callback: () => void
}

export function createManualTimers(start = 1_700_000_000_000): ManualTimers {
  let clock = start
  let nextId = 1
  const entries = new Map<number, Entry>()

  return {
    setTimeout(callback, ms) {
      const id = nextId++
      entries.set(id, { id, due: clock + Math.max(0, ms), callback })
      return id
    },
    clearTimeout(handle) {
      if (typeof handle === 'number') entries.delete(handle)
    },
    advance(ms) {
      const target = clock + ms
      for (;;) {
        let next: Entry | undefined
        for (const entry of entries.values()) {
          if (entry.due <= target && (next === undefined || entry.due < next.due || (entry.due === next.due && entry.id < next.id))) next = entry
        }
        if (next === undefined) break
        entries.delete(next.id)
        clock = Math.max(clock, next.due)
        next.callback()
      }
      clock = target
    },
    now: () => clock,
    pending: () => entries.size,
  }
}

// What the console does as its page goes away, hides, comes back, or its window is about to close:
// every pending document is written at once, so nothing typed is lost.
import { answerHostWriteRequests, keysDelivered, type EventTargetLike } from '../platform/hostWriteRequest'

export interface LifecycleStore {
  /** Writes what is unwritten; resolves when it is stored. */
  flush(): Promise<boolean>
  /** Starts the write of everything unwritten before returning, for a page that is going away. */
  leave(): boolean
  resume(): void
}

/**
 * Keys typed just before a close request may still be on their way to the page (the window hands
 * them over one at a time); a write made before they land would miss the last check-in. A window
 * that has already waited for them says so in its request; otherwise the write waits until no key
 * has arrived for INPUT_QUIET_MS, but never longer than INPUT_QUIET_LIMIT_MS.
 */
export const INPUT_QUIET_MS = 300
export const INPUT_QUIET_LIMIT_MS = 1500

export interface LifecycleTimers {
  setTimeout(callback: () => void, ms: number): unknown
}

export interface PageLifecycleDeps {
  window: EventTargetLike
  document: EventTargetLike & { readonly visibilityState: string }
  store: LifecycleStore
  /** Hands every state's pending document to the store (the log and header, the profiles, …). */
  writePending(): void
  stopTimers(): void
  startTimers(): void
  timers: LifecycleTimers
  now(): number
}

const INPUT_EVENTS = ['keydown', 'keyup', 'input', 'compositionend'] as const

export function watchPageLifecycle(deps: PageLifecycleDeps): () => void {
  const { store } = deps

  let lastInput = -Infinity
  const onInput = (): void => {
    lastInput = deps.now()
  }
  const inputQuiet = (): Promise<void> =>
    new Promise((resolve) => {
      const limit = deps.now() + INPUT_QUIET_LIMIT_MS
      const check = (): void => {
        const now = deps.now()
        const quietAt = lastInput + INPUT_QUIET_MS
        if (now >= quietAt || now >= limit) resolve()
        else deps.timers.setTimeout(check, Math.min(quietAt, limit) - now)
      }
      check()
    })

  const onPageHide = (): void => {
    deps.writePending()
    // The transaction must start now: after this event the page gets no further turn.
    store.leave()
    deps.stopTimers()
  }
  const onPageShow = (event: Event): void => {
    // A page kept in the back-forward cache comes back with its state but without its timers.
    if ((event as PageTransitionEvent).persisted) {
      store.resume()
      deps.startTimers()
    }
  }
  const onVisibility = (): void => {
    // A hidden page may be closed or killed without another event.
    if (deps.document.visibilityState !== 'hidden') return
    deps.writePending()
    void store.flush()
  }

  deps.window.addEventListener('pagehide', onPageHide)
  deps.window.addEventListener('pageshow', onPageShow)
  deps.document.addEventListener('visibilitychange', onVisibility)
  for (const type of INPUT_EVENTS) deps.window.addEventListener(type, onInput, true)
  const stopAnswering = answerHostWriteRequests(deps.window, async (request) => {
    if (!keysDelivered(request)) await inputQuiet()
    deps.writePending()
    await store.flush()
  })

  return () => {
    deps.window.removeEventListener('pagehide', onPageHide)
    deps.window.removeEventListener('pageshow', onPageShow)
    deps.document.removeEventListener('visibilitychange', onVisibility)
    for (const type of INPUT_EVENTS) deps.window.removeEventListener(type, onInput, true)
    stopAnswering()
  }
}

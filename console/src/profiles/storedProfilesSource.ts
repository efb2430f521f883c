// Where the page gets the stored profile store from at start-up: the profile worker where one can
// run, the page itself otherwise. The read starts when the source is made, before anything else;
// the profile store takes it over when its restore comes, and gets everything posted until then.
import { yieldToPage } from './baseLibraryMerge'
import { runStoredLoad, type StoredEnd, type StoredLoadDeps, type StoredMessage } from './storedProfilesLoad'
import type { StoredRequest } from './storedProfiles.worker'

export type StoredPart = Exclude<StoredMessage, { kind: 'end' }>

export interface StoredProfilesSource {
  /** Takes the read over (once): every part so far and from now on goes to `onPart`, then the end. Never rejects. */
  load(onPart: (part: StoredPart) => void): Promise<StoredEnd>
  /** Asks for these stations ahead of the pieces that hold them (the callsign typed in the form). */
  want(callsigns: readonly string[]): void
}

/** Starts one read that posts its parts and then its end; what it returns takes wishes. */
export type StoredRunner = (post: (message: StoredMessage) => void) => ((callsigns: readonly string[]) => void) | void

export function createStoredProfilesSource(run: StoredRunner): StoredProfilesSource {
  const buffered: StoredMessage[] = []
  let listener: ((message: StoredMessage) => void) | null = null
  let ended = false
  const post = (message: StoredMessage): void => {
    if (ended) return
    if (message.kind === 'end') ended = true
    if (listener) listener(message)
    else buffered.push(message)
  }
  let wish: ((callsigns: readonly string[]) => void) | null = null
  try {
    wish = run(post) ?? null
  } catch (error) {
    post({ kind: 'end', ok: false, message: error instanceof Error ? error.message : String(error) })
  }
  let taken: Promise<StoredEnd> | null = null
  return {
    load(onPart) {
      taken ??= new Promise<StoredEnd>((resolve) => {
        const take = (message: StoredMessage): void => {
          if (message.kind === 'end') {
            const { kind: _kind, ...end } = message
            resolve(end)
          } else {
            onPart(message)
          }
        }
        listener = take
        for (const message of buffered.splice(0)) take(message)
      })
      return taken
    },
    want(callsigns) {
      if (!ended && callsigns.length > 0) wish?.(callsigns)
    },
  }
}

/** Reads on the page's own thread, a piece a turn. */
export function pageStoredRunner(deps: StoredLoadDeps): StoredRunner {
  return (post) => {
    const wishes: string[] = []
    void runStoredLoad({ yieldTurn: yieldToPage, ...deps, wanted: () => wishes.splice(0) }, post)
    return (callsigns) => void wishes.push(...callsigns)
  }
}

/** What the runner needs of a worker; a real `Worker` has it. */
export interface StoredWorkerPort {
  postMessage(message: StoredRequest): void
  onmessage: ((event: MessageEvent) => void) | null
  onerror: ((event: ErrorEvent) => void) | null
  onmessageerror: ((event: MessageEvent) => void) | null
  terminate(): void
}

/**
 * Reads in a worker. When the worker breaks down or cannot read the store, the read starts again
 * on the page (`fallback`); what the worker had posted is then void (a `restart` part says so).
 */
export function workerStoredRunner(port: StoredWorkerPort, database: string, url: string, fallback: StoredRunner): StoredRunner {
  return (post) => {
    let heard = false
    let over = false
    const stop = (): void => {
      port.onmessage = null
      port.onerror = null
      port.onmessageerror = null
      port.terminate()
    }
    const breakDown = (): void => {
      if (over) return
      over = true
      stop()
      if (heard) post({ kind: 'restart' })
      wish = fallback(post) ?? null
    }
    port.onmessage = (event) => {
      if (over) return
      const message = event.data as StoredMessage
      if (message?.kind === 'end' && !message.ok) {
        breakDown()
        return
      }
      heard = true
      // the worker stays, idle: nothing more is asked of it
      if (message?.kind === 'end') over = true
      post(message)
      if (message?.kind === 'piece') {
        try {
          port.postMessage({ kind: 'took' })
        } catch {
          // a worker that cannot hear any more breaks down by its error
        }
      }
    }
    port.onerror = (event) => {
      event.preventDefault?.()
      breakDown()
    }
    port.onmessageerror = () => breakDown()
    let wish: ((callsigns: readonly string[]) => void) | null = null
    try {
      // repeated in case the worker did not get its name; it starts a read only once
      port.postMessage({ kind: 'load', database, url })
    } catch {
      breakDown()
    }
    return (callsigns) => {
      if (wish) {
        wish(callsigns)
        return
      }
      if (over) return
      try {
        port.postMessage({ kind: 'want', callsigns: [...callsigns] })
      } catch {
        // the read goes on without the wish
      }
    }
  }
}

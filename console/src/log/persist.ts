// The debounced whole-document writer: a burst of changes to one piece of state costs one write of
// its whole JSON text, made a fixed time after the last change.

import { arrayDocumentText } from '../platform/arrayDocument'
import type { KeyValueStore } from '../platform/keyValueStore'

export const PERSIST_DELAY_MS = 140

export interface PersistTimers {
  setTimeout(callback: () => void, ms: number): unknown
  clearTimeout(handle: unknown): void
}

/** The global timers, looked up at call time so that fake timers installed later are used. */
export const globalTimers: PersistTimers = {
  setTimeout: (callback, ms) => setTimeout(callback, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
}

/** A state kept as a JSON array of element texts (see `KeyValueStore.setJsonArray`). */
export interface JsonArrayDocument {
  elements: readonly string[]
}

export interface PersisterOptions {
  /** A write that could not be made (the store refused it, or the state would not serialise). */
  onError?(error: unknown, key: string): void
}

export interface Persister {
  /** Starts the delay again; the write happens when no change follows for the whole delay. */
  schedule(): void
  /** Writes now if a write is pending. */
  flush(): void
  /** Writes now whether or not a write is pending. */
  writeNow(): void
  /** Forgets a pending write. */
  cancel(): void
  readonly pending: boolean
}

/**
 * Stores one document now; false when it could not be. The key is read at write time: for a log that is the activity current
 * at that moment.
 */
export function writeDocument(
  store: KeyValueStore,
  key: () => string,
  serialise: () => string | JsonArrayDocument,
  options: PersisterOptions = {},
): boolean {
  const target = key()
  try {
    const document = serialise()
    if (typeof document === 'string') store.set(target, document)
    else if (store.setJsonArray) store.setJsonArray(target, document.elements)
    else store.set(target, arrayDocumentText(document.elements))
    return true
  } catch (error) {
    // Memory keeps the state; the next change writes the whole of it again.
    options.onError?.(error, target)
    return false
  }
}

export function createPersister(
  store: KeyValueStore,
  key: () => string,
  serialise: () => string | JsonArrayDocument,
  delayMs: number = PERSIST_DELAY_MS,
  timers: PersistTimers = globalTimers,
  options: PersisterOptions = {},
): Persister {
  return createDebouncedWrite(() => void writeDocument(store, key, serialise, options), delayMs, timers)
}

/** The delay of `createPersister` around any write, for states stored as several documents at once. */
export function createDebouncedWrite(
  write: () => void,
  delayMs: number = PERSIST_DELAY_MS,
  timers: PersistTimers = globalTimers,
): Persister {
  let handle: unknown = null

  function cancel(): void {
    if (handle !== null) {
      timers.clearTimeout(handle)
      handle = null
    }
  }

  return {
    schedule() {
      cancel()
      handle = timers.setTimeout(() => {
        handle = null
        write()
      }, delayMs)
    },
    flush() {
      if (handle === null) return
      cancel()
      write()
    },
    writeNow() {
      cancel()
      write()
    },
    cancel,
    get pending() {
      return handle !== null
    },
  }
}

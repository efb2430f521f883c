// Waiting on what real sockets do, without fixed sleeps: poll a condition until it holds.

const realSetTimeout = globalThis.setTimeout
const realSetImmediate = globalThis.setImmediate

/** Lets every promise reaction that is already due run (one turn of the real event loop). */
export function flushPromises(): Promise<void> {
  return new Promise((resolve) => realSetImmediate(resolve))
}

export async function eventually(condition: () => boolean, what: string, timeoutMs = 5000): Promise<void> {
  const deadline = Date.now() + timeoutMs
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`)
    await new Promise((resolve) => realSetTimeout(resolve, 5))
  }
}

export interface Tracked<T> {
  readonly settled: boolean
  readonly value: T | undefined
  readonly error: unknown
  /** The promise with its rejection handled, for awaiting in a test. */
  readonly done: Promise<void>
}

/** Follows a promise so that a test can see whether it has settled yet. */
export function track<T>(promise: Promise<T>): Tracked<T> {
  const state: { settled: boolean; value: T | undefined; error: unknown } = { settled: false, value: undefined, error: undefined }
  const done = promise.then(
    (value) => {
      state.settled = true
      state.value = value
    },
    (error: unknown) => {
      state.settled = true
      state.error = error
    },
  )
  return {
    get settled() {
      return state.settled
    },
    get value() {
      return state.value
    },
    get error() {
      return state.error
    },
    done,
  }
}

/** The message of a rejection, for comparing failure texts. */
export async function rejection(promise: Promise<unknown>): Promise<string> {
  try {
    await promise
  } catch (error) {
    return error instanceof Error ? error.message : String(error)
  }
  throw new Error('expected the promise to fail')
}

// Fake grid-to-address and position services for tests: real HTTP servers on 127.0.0.1, and a
// fetch that notes each request the moment it is made.
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http'
import type { AddressInfo } from 'node:net'
import { LookupFailure, type LookupFetch, type LookupTimers } from './lookupRequest'

export interface ReceivedRequest {
  path: string
  accept: string | undefined
}

export interface FakeService {
  /** The base address to configure, ending in `prefix`. */
  base: string
  received: ReceivedRequest[]
  close(): Promise<void>
}

/** A reply: status and JSON body, or 'hold' to leave the request unanswered. */
export type FakeReply = { status: number; body: unknown } | { status: number; text: string } | 'hold'

export async function startFakeService(answer: (path: string) => FakeReply, prefix = ''): Promise<FakeService> {
  const received: ReceivedRequest[] = []
  const server = createServer((req: IncomingMessage, res: ServerResponse) => {
    const path = req.url ?? ''
    received.push({ path, accept: req.headers.accept })
    const reply = answer(path.startsWith(prefix) ? path.slice(prefix.length) : path)
    if (reply === 'hold') return
    res.writeHead(reply.status, { 'content-type': 'application/json; charset=utf-8' })
    res.end('text' in reply ? reply.text : JSON.stringify(reply.body))
  })
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', () => resolve()))
  const { port } = server.address() as AddressInfo
  return {
    base: `http://127.0.0.1:${port}${prefix}`,
    received,
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections()
        server.close(() => resolve())
      }),
  }
}

/** The real fetch, noting every address asked for at the moment of asking. */
export function recordingFetch(sent: string[]): LookupFetch {
  return (url, init) => {
    sent.push(url)
    return fetch(url, init)
  }
}

/** A fetch that must never be called. */
export const noFetch: LookupFetch = (url) => {
  throw new Error(`unexpected request to ${url}`)
}

/** The global timers looked up at call time, so that fake timers installed by a test are used. */
export const globalLookupTimers: LookupTimers = {
  setTimeout: (callback, ms) => setTimeout(callback, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
}

const realSetTimeout = globalThis.setTimeout

/** Waits in real time (while the test's clock is fake) until `condition` holds; fails after two seconds. */
export async function until(condition: () => boolean, what: string): Promise<void> {
  for (let waited = 0; !condition(); waited += 5) {
    if (waited > 2000) throw new Error(`timed out waiting for ${what}`)
    await new Promise<void>((resolve) => realSetTimeout(resolve, 5))
  }
}

/** Lets pending promise callbacks and a few real I/O turns run without moving the fake clock. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await new Promise<void>((resolve) => realSetTimeout(resolve, 2))
}

/** The failure a lookup rejects with; fails the test when it resolves or rejects otherwise. */
export async function failureOf(promise: Promise<unknown>): Promise<LookupFailure> {
  const outcome = await promise.then(
    () => null,
    (error: unknown) => error,
  )
  if (!(outcome instanceof LookupFailure)) throw new Error(`expected a LookupFailure, got ${String(outcome)}`)
  return outcome
}

// What the loopback fakes share: a server on 127.0.0.1 at a free port, its stop, and waiting (in real
// time) for a condition on what the fake has seen.
import http from 'node:http'
import type { AddressInfo } from 'node:net'

// Taken when loaded, so a test that fakes the clock does not stop the waiting.
const realSetTimeout = globalThis.setTimeout

export async function listenOnLoopback(handler: http.RequestListener): Promise<http.Server> {
  const server = http.createServer(handler)
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
  return server
}

export function portOf(server: http.Server): number {
  return (server.address() as AddressInfo).port
}

/** Ends the open connections too, so a console that keeps one alive does not hold the stop. */
export async function stopServer(server: http.Server): Promise<void> {
  server.closeAllConnections()
  await new Promise<void>((resolve) => server.close(() => resolve()))
}

export interface WaitOptions {
  timeoutMs?: number
  pollMs?: number
  /** Added to the failure: what the fake saw instead. */
  detail?: () => string
}

export async function waitUntil(condition: () => boolean, what: string, options: WaitOptions = {}): Promise<void> {
  const deadline = Date.now() + (options.timeoutMs ?? 10_000)
  while (!condition()) {
    if (Date.now() > deadline) {
      const detail = options.detail?.()
      throw new Error(`timed out waiting for ${what}${detail === undefined ? '' : `; ${detail}`}`)
    }
    await new Promise((resolve) => realSetTimeout(resolve, options.pollMs ?? 10))
  }
}

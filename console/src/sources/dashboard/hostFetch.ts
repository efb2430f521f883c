// Pages of hotspots on the LAN send no CORS headers, so the console asks its own host to fetch
// them. One GET per read, bounded by a time-out that covers the body too.

import type { Bilingual } from '../../log/types'

/** The host's endpoint that fetches a LAN page on the console's behalf. */
export const PROXY_PATH = '/mmdvm-proxy'

/** A LAN device that has not answered by then counts as not answering. */
export const DASHBOARD_TIMEOUT_MS = 3500

export interface HostReply {
  status: number
  text(): Promise<string>
}

/** The subset of `fetch` the dashboard readers use; the page's own in the console, a fake in tests. */
export type HostFetch = (
  url: string,
  init: { cache: 'no-store'; headers: Record<string, string>; signal: AbortSignal },
) => Promise<HostReply>

export interface FetchTimers {
  setTimeout(callback: () => void, ms: number): unknown
  clearTimeout(handle: unknown): void
}

export interface HostFetchDeps {
  fetch: HostFetch
  timers: FetchTimers
}

export interface ThroughHostOptions {
  timeoutMs?: number
  /** The accept header sent to the host; none when not given. */
  accept?: string
  /** Lets the caller give up early (the reader was stopped). */
  signal?: AbortSignal
}

/**
 * A failed fetch. `message` is the failure's own text and may be empty: the reader then shows its
 * fixed text in the operator's language.
 */
export class DashboardFetchError extends Error {
  /** The notice in both languages, when the failure is ours rather than the host's text. */
  readonly notice?: Bilingual
  constructor(message: string, notice?: Bilingual) {
    super(message)
    this.name = 'DashboardFetchError'
    if (notice !== undefined) this.notice = notice
  }
}

export function timeoutNotice(ms: number): Bilingual {
  return { zh: `读取超时（${ms} ms）`, en: `Timed out after ${ms} ms` }
}

function timeoutError(ms: number): DashboardFetchError {
  const notice = timeoutNotice(ms)
  return new DashboardFetchError(notice.en, notice)
}

/** The address on the console's own server that makes the host fetch `url`. */
export function proxyAddress(url: string): string {
  return `${PROXY_PATH}?url=${encodeURIComponent(url)}`
}

function ownText(error: unknown): string {
  if (error instanceof Error) return error.message.trim()
  return typeof error === 'string' ? error.trim() : ''
}

/**
 * The body of `url` as the host fetched it. A reply that is not a success fails with its body
 * (the host's explanation) or "HTTP {status}" when the body is empty.
 */
export async function fetchThroughHost(url: string, options: ThroughHostOptions, deps: HostFetchDeps): Promise<string> {
  const timeoutMs = options.timeoutMs ?? DASHBOARD_TIMEOUT_MS
  const controller = new AbortController()
  if (options.signal?.aborted) throw new DashboardFetchError('')

  let timer: unknown = null
  let giveUp: () => void = () => undefined
  // Ends the read on time, or at once when the caller gives up, even if the fetch ignores its signal.
  const cutOff = new Promise<never>((_, reject) => {
    timer = deps.timers.setTimeout(() => {
      controller.abort()
      reject(timeoutError(timeoutMs))
    }, timeoutMs)
    giveUp = () => {
      controller.abort()
      reject(new DashboardFetchError(''))
    }
  })
  options.signal?.addEventListener('abort', giveUp, { once: true })
  const headers: Record<string, string> = {}
  if (options.accept !== undefined) headers['accept'] = options.accept

  const exchange = async (): Promise<string> => {
    let reply: HostReply
    let body: string
    try {
      reply = await deps.fetch(proxyAddress(url), { cache: 'no-store', headers, signal: controller.signal })
      body = await reply.text()
    } catch (error) {
      throw new DashboardFetchError(controller.signal.aborted ? '' : ownText(error))
    }
    if (reply.status < 200 || reply.status > 299) {
      throw new DashboardFetchError(body.trim() !== '' ? body : `HTTP ${reply.status}`)
    }
    return body
  }

  try {
    return await Promise.race([exchange(), cutOff])
  } finally {
    deps.timers.clearTimeout(timer)
    options.signal?.removeEventListener('abort', giveUp)
  }
}

/** The parsed JSON of a body; a body that is not JSON fails the read without a text of its own. */
export function parseJsonBody(body: string): unknown {
  try {
    return JSON.parse(body) as unknown
  } catch {
    throw new DashboardFetchError('')
  }
}

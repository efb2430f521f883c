// A host whose `/mmdvm-proxy` answers from a script, and small page builders for the dashboard tests.
import type { HostFetch, HostReply } from './hostFetch'

export interface HostCall {
  /** The target URL the host was asked to fetch (decoded). */
  target: string
  accept: string | undefined
  signal: AbortSignal
}

export type HostAnswer = { status: number; body: string } | Promise<{ status: number; body: string }> | 'hang' | Error

export interface FakeHost {
  fetch: HostFetch
  readonly calls: HostCall[]
  /** What every following call gets: a reply (now or later), no answer at all, or a failed request. */
  answer(next: HostAnswer | ((call: HostCall) => HostAnswer)): void
}

export function createFakeHost(first: HostAnswer = { status: 200, body: '' }): FakeHost {
  const calls: HostCall[] = []
  let script: HostAnswer | ((call: HostCall) => HostAnswer) = first
  const fetch: HostFetch = (url, init) => {
    const address = new URL(url, 'http://127.0.0.1:37175')
    if (address.pathname !== '/mmdvm-proxy') throw new Error(`unexpected request ${url}`)
    const call: HostCall = { target: address.searchParams.get('url') ?? '', accept: init.headers['accept'], signal: init.signal }
    calls.push(call)
    const answer = typeof script === 'function' ? script(call) : script
    if (answer === 'hang') return new Promise<HostReply>(() => undefined)
    if (answer instanceof Error) return Promise.reject(answer)
    return Promise.resolve(answer).then((reply) => ({ status: reply.status, text: () => Promise.resolve(reply.body) }))
  }
  return {
    fetch,
    calls,
    answer(next) {
      script = next
    },
  }
}

export const ok = (body: string): HostAnswer => ({ status: 200, body })

export interface PageRow {
  time?: string
  slot?: string
  call: string
  target?: string
  dur?: string
}

/** A last-heard page with the columns Time, Slot, Callsign, Target, Dur. */
export function lastHeardPage(rows: readonly PageRow[]): string {
  const cells = rows
    .map((r) => `<tr><td>${r.time ?? ''}</td><td>${r.slot ?? ''}</td><td>${r.call}</td><td>${r.target ?? ''}</td><td>${r.dur ?? ''}</td></tr>`)
    .join('')
  return `<html><body><table><tr><th>Time</th><th>Slot</th><th>Callsign</th><th>Target</th><th>Dur</th></tr>${cells}</table></body></html>`
}

export const timers = {
  setTimeout: (callback: () => void, ms: number): unknown => setTimeout(callback, ms),
  clearTimeout: (handle: unknown): void => clearTimeout(handle as ReturnType<typeof setTimeout>),
  setInterval: (callback: () => void, ms: number): unknown => setInterval(callback, ms),
  clearInterval: (handle: unknown): void => clearInterval(handle as ReturnType<typeof setInterval>),
}

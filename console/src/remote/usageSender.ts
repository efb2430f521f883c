// Sends one usage event and forgets it: never awaited, never read, every failure ignored.
//
// The remote service is on another origin than the console, and a JSON body makes the POST a
// non-simple request, so the browser preflights it. Measured in Chromium: a sendBeacon of an
// "application/json" Blob is preflighted in credentials mode "include", so it only arrives when the
// service echoes the exact origin and adds Allow-Credentials; a service answering "*" never sees
// it. A keepalive fetch without credentials passes an ordinary preflight, outlives the page just
// the same and carries no cookies, so it is the one used; sendBeacon is kept for a view that
// offers no fetch.
import { REMOTE_PATHS } from './remoteService'

export interface UsageFetchInit {
  method: 'POST'
  headers: Record<string, string>
  body: string
  keepalive: true
  credentials: 'omit'
  mode: 'cors'
}

export type UsageFetch = (url: string, init: UsageFetchInit) => Promise<unknown>
export type UsageBeacon = (url: string, data: Blob) => boolean

export interface UsageSenderDeps {
  /** The remote service base as configured now; empty: not configured, nothing is sent. */
  base(): string
  fetch?: UsageFetch | null
  beacon?: UsageBeacon | null
}

export type UsageSend = (payload: unknown) => void

export function usageEventsUrl(base: string): string | null {
  const trimmed = base.trim().replace(/\/+$/, '')
  return trimmed === '' ? null : trimmed + REMOTE_PATHS.clientEvents
}

export function createUsageSender(deps: UsageSenderDeps): UsageSend {
  return (payload) => {
    try {
      const url = usageEventsUrl(deps.base())
      if (url === null) return
      const body = JSON.stringify(payload)
      if (deps.fetch) {
        const init: UsageFetchInit = {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body,
          keepalive: true,
          credentials: 'omit',
          mode: 'cors',
        }
        void deps.fetch(url, init).catch(() => undefined)
      } else if (deps.beacon) {
        deps.beacon(url, new Blob([body], { type: 'application/json' }))
      }
    } catch {
      // a body the view refuses, or a sender that throws at once: ignored like any other failure
    }
  }
}


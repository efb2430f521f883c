// The remote service: one base address (its leading path included) and the calls made under it.
// Replies in the envelope form (`ok` first, `error` on failure) are read here, once, for every caller;
// the callers give their own failure texts.
import type { Bilingual } from '../log/types'
import { PROFILE_KEY_HEADER, keyHeaderProblem, keyMayGoTo, keyRuleTexts } from './keyRules'

export const REMOTE_PATHS = {
  checkins: '/api/checkins',
  profileRegister: '/api/profiles/register',
  clientEvents: '/api/client-events',
  noticeManifest: '/desktop-latest.json',
  releaseManifest: '/updates/latest.json',
} as const

export const remoteTexts = {
  notConfigured: { zh: '未设置远程服务地址', en: 'The remote service is not configured' },
  timedOut: { zh: '远程服务没有及时回应', en: 'The remote service did not answer in time' },
} as const satisfies Record<string, Bilingual>

const sameText = (text: string): Bilingual => ({ zh: text, en: text })

/** A call that did not succeed; `texts` is what the notice shows. */
export class RemoteFailure extends Error {
  /** `reply`: the status and the Retry-After header of a reply outside the success range; null for every other failure. */
  constructor(
    readonly texts: Bilingual,
    readonly reply: { status: number; retryAfter: string | null } | null = null,
  ) {
    super(texts.zh)
    this.name = 'RemoteFailure'
  }
}

/** The reply of an envelope call: `ok` and, when it failed, the service's `error`; every other member as sent. */
export interface ApiEnvelope {
  ok: boolean
  error?: string
  members: Record<string, unknown>
}

/** The envelope in a parsed reply, or null when the reply is not an object. `ok` is true only when it is `true`. */
export function readApiEnvelope(value: unknown): ApiEnvelope | null {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null
  const members = value as Record<string, unknown>
  const envelope: ApiEnvelope = { ok: members.ok === true, members }
  if (typeof members.error === 'string' && members.error.trim() !== '') envelope.error = members.error
  return envelope
}

export interface RemoteReply {
  status: number
  text(): Promise<string>
  /** Absent where the fetch gives none; a cross-origin reply shows only the headers the service exposes. */
  headers?: { get(name: string): string | null }
}

export interface RemoteRequestInit {
  method: 'GET' | 'POST'
  headers: Record<string, string>
  body?: string
  cache?: 'no-store'
  keepalive?: boolean
  signal?: AbortSignal
}

/** The subset of `fetch` the calls use, so that the app (or a test) decides how requests go out. */
export type RemoteFetch = (url: string, init: RemoteRequestInit) => Promise<RemoteReply>

export interface RemoteTimers {
  setTimeout(callback: () => void, ms: number): unknown
  clearTimeout(handle: unknown): void
}

export interface RemoteServiceDeps {
  /** The installation's remote service base; empty when it is not configured. */
  base: string
  fetch: RemoteFetch
  timers: RemoteTimers
}

export interface EnvelopeCall {
  path: string
  body: unknown
  headers?: Record<string, string>
  /** No time-out when absent. */
  timeoutMs?: number
  /** The text for a failure status when the reply names no `error`. */
  httpFailure(status: number): Bilingual
  /** The text for a reply whose `ok` is not true and that names no `error`. */
  refused: Bilingual
}

export interface EnvelopeGet {
  path: string
  headers?: Record<string, string>
  timeoutMs?: number
  httpFailure(status: number): Bilingual
  refused: Bilingual
}

export interface JsonGet {
  path: string
  timeoutMs?: number
  httpFailure(status: number): Bilingual
}

export interface RemoteService {
  /** Whether a base address is set; without one every call fails at once. */
  readonly configured: boolean
  /** The full address of a path, or null when no base is set. */
  urlOf(path: string): string | null
  /** POSTs JSON and reads the envelope; resolves to the reply's members when `ok` is true. */
  postEnvelope(call: EnvelopeCall): Promise<Record<string, unknown>>
  /** GETs and reads the envelope, as `postEnvelope` does. */
  getEnvelope(call: EnvelopeGet): Promise<Record<string, unknown>>
  /** GETs a JSON document that is no envelope (the manifests), bypassing every cache. */
  getJson(call: JsonGet): Promise<unknown>
  /** POSTs JSON and forgets it: sent so that it outlives the page, never read, every failure ignored. */
  send(path: string, body: unknown): void
}

function errorText(error: unknown): string {
  return error instanceof Error && error.message !== '' ? error.message : String(error)
}

export function createRemoteService(deps: RemoteServiceDeps): RemoteService {
  const base = deps.base.trim().replace(/\/+$/, '')
  const urlOf = (path: string): string | null => (base === '' ? null : base + path)

  function required(path: string): string {
    const url = urlOf(path)
    if (url === null) throw new RemoteFailure(remoteTexts.notConfigured)
    return url
  }

  // The request and its whole body within the time-out; transport errors become their own text.
  async function exchange(url: string, init: RemoteRequestInit, timeoutMs: number | undefined) {
    const controller = new AbortController()
    let expired = false
    const timer =
      timeoutMs === undefined
        ? undefined
        : deps.timers.setTimeout(() => {
            expired = true
            controller.abort()
          }, timeoutMs)
    try {
      const reply = await deps.fetch(url, { ...init, signal: controller.signal })
      return { status: reply.status, text: await reply.text(), retryAfter: reply.headers?.get('retry-after') ?? null }
    } catch (error) {
      throw new RemoteFailure(expired ? remoteTexts.timedOut : sameText(errorText(error)))
    } finally {
      if (timer !== undefined) deps.timers.clearTimeout(timer)
    }
  }

  function parse(text: string): unknown {
    try {
      return JSON.parse(text) as unknown
    } catch (error) {
      throw new RemoteFailure(sameText(errorText(error)))
    }
  }

  // Read whatever the status: a refusal explains itself in `error`.
  // JSON that is no object names no `error` and no `ok`.
  function readEnvelope(
    reply: { status: number; text: string; retryAfter: string | null },
    call: Pick<EnvelopeCall, 'httpFailure' | 'refused'>,
  ): Record<string, unknown> {
    const envelope = readApiEnvelope(parse(reply.text)) ?? { ok: false, members: {} }
    if (reply.status < 200 || reply.status >= 300) {
      throw new RemoteFailure(envelope.error !== undefined ? sameText(envelope.error) : call.httpFailure(reply.status), {
        status: reply.status,
        retryAfter: reply.retryAfter,
      })
    }
    if (!envelope.ok) throw new RemoteFailure(envelope.error !== undefined ? sameText(envelope.error) : call.refused)
    return envelope.members
  }

  // The key goes over TLS or stays on this machine; a key that is no header value would fail in
  // the browser with a message that names nothing.
  const checkKeyHeader = (url: string, headers: Record<string, string> | undefined): void => {
    const key = headers?.[PROFILE_KEY_HEADER]
    if (key === undefined) return
    if (!keyMayGoTo(url)) throw new RemoteFailure(keyRuleTexts.insecureBase)
    const problem = keyHeaderProblem(key)
    if (problem !== null) throw new RemoteFailure(problem)
  }

  return {
    configured: base !== '',
    urlOf,

    async postEnvelope(call) {
      const url = required(call.path)
      checkKeyHeader(url, call.headers)
      const reply = await exchange(
        url,
        {
          method: 'POST',
          headers: { ...call.headers, 'content-type': 'application/json' },
          body: JSON.stringify(call.body),
        },
        call.timeoutMs,
      )
      return readEnvelope(reply, call)
    },

    async getEnvelope(call) {
      const url = required(call.path)
      checkKeyHeader(url, call.headers)
      const reply = await exchange(url, { method: 'GET', headers: { ...call.headers, accept: 'application/json' }, cache: 'no-store' }, call.timeoutMs)
      return readEnvelope(reply, call)
    },

    async getJson(call) {
      const url = required(call.path)
      const reply = await exchange(url, { method: 'GET', headers: { accept: 'application/json' }, cache: 'no-store' }, call.timeoutMs)
      if (reply.status < 200 || reply.status >= 300) throw new RemoteFailure(call.httpFailure(reply.status))
      return parse(reply.text)
    },

    send(path, body) {
      const url = urlOf(path)
      if (url === null) return
      try {
        deps
          .fetch(url, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body), keepalive: true })
          .catch(() => undefined)
      } catch {
        // A fetch that throws at once (a body the page cannot send) is ignored like any other failure.
      }
    },
  }
}

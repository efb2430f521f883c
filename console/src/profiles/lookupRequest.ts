// What the place lookups share: the fetch they are given, a GET with an overall time-out, service
// addresses that may be unset, and the one kind of failure they report.
import type { Bilingual } from '../log/types'

export interface LookupReply {
  status: number
  text(): Promise<string>
}

/** The subset of `fetch` the lookups use, so that the app (or a test) decides how requests go out. */
export type LookupFetch = (url: string, init: { headers: Record<string, string>; signal: AbortSignal }) => Promise<LookupReply>

export interface LookupTimers {
  setTimeout(callback: () => void, ms: number): unknown
  clearTimeout(handle: unknown): void
}

/** A lookup that could not be answered; `message` is the Chinese text, as the sources log it. */
export class LookupFailure extends Error {
  constructor(readonly texts: Bilingual) {
    super(texts.zh)
    this.name = 'LookupFailure'
  }
}

export const sameText = (text: string): Bilingual => ({ zh: text, en: text })

/** The address of `path` under a service base; null when the base is empty (the service is not configured). */
export function serviceUrl(base: string, path: string): string | null {
  const trimmed = base.trim().replace(/\/+$/, '')
  return trimmed === '' ? null : trimmed + path
}

export interface TextResult {
  status: number
  text: string
}

export interface GetOptions {
  fetch: LookupFetch
  timers: LookupTimers
  timeoutMs: number
  timedOut: Bilingual
  unreachable: Bilingual
}

/** GETs JSON text; the time-out covers the whole reply, body included. */
export async function getText(url: string, options: GetOptions): Promise<TextResult> {
  const controller = new AbortController()
  let expired = false
  const timer = options.timers.setTimeout(() => {
    expired = true
    controller.abort()
  }, options.timeoutMs)
  try {
    const reply = await options.fetch(url, { headers: { Accept: 'application/json' }, signal: controller.signal })
    return { status: reply.status, text: await reply.text() }
  } catch {
    throw new LookupFailure(expired ? options.timedOut : options.unreachable)
  } finally {
    options.timers.clearTimeout(timer)
  }
}

/** The parsed JSON object of a text, or null when it is not one. */
export function jsonObject(text: string): Record<string, unknown> | null {
  try {
    const parsed: unknown = JSON.parse(text)
    return parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : null
  } catch {
    return null
  }
}

export function nonEmptyText(value: unknown): string {
  return typeof value === 'string' ? value.trim() : ''
}

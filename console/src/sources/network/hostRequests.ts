// What the network readers ask of the host that serves the console: JSON replies of its lookup and
// last-heard endpoints, and pages through its proxy. Replies are untrusted and read field by field.

export interface HostReply {
  status: number
  text(): Promise<string>
}

export interface HostRequestInit {
  cache: 'no-store'
  signal?: AbortSignal
}

/** A GET on the host (the page's `fetch` in the console, a stub or a loopback server in tests). */
export type HostFetch = (url: string, init: HostRequestInit) => Promise<HostReply>

export function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

/** A field as text: texts as they are, numbers and booleans written out, anything else empty. */
export function textOf(value: unknown): string {
  if (typeof value === 'string') return value
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : ''
  if (typeof value === 'boolean') return String(value)
  return ''
}

export function field(record: Record<string, unknown>, name: string): unknown {
  return Object.prototype.hasOwnProperty.call(record, name) ? record[name] : undefined
}

/** The first of the named fields whose text is not blank, as it stands; empty when none is. */
export function firstText(record: Record<string, unknown>, names: readonly string[]): string {
  for (const name of names) {
    const text = textOf(field(record, name))
    if (text.trim() !== '') return text
  }
  return ''
}

export function digitsOf(text: string): string {
  return text.replace(/\D/g, '')
}

export function isSuccess(status: number): boolean {
  return status >= 200 && status < 300
}

/** The body as JSON; undefined when it is not JSON. */
export function parseJson(text: string): unknown {
  try {
    return JSON.parse(text) as unknown
  } catch {
    return undefined
  }
}

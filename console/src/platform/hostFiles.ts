// The host's file-save endpoint: the page cannot write to disk itself, so it posts
// the file's bytes in Base64 and the host saves them (with its save dialog or silently).
import type { LocalFileReply, LocalFileRequest } from '../export/localFile'

export const LOCAL_FILE_PATH = '/api/local-file'
export const HOST_ORIGIN = 'http://127.0.0.1:37175'

// The dialog waits for the operator, who may take minutes; a silent write should be quick.
export const PICKER_TIMEOUT_MS = 30 * 60_000
export const WRITE_TIMEOUT_MS = 60_000

const BASE64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'

/** Standard Base64 with "=" padding and no line breaks, as the host requires. */
export function encodeBase64(bytes: Uint8Array): string {
  const out: string[] = []
  let i = 0
  for (; i + 2 < bytes.length; i += 3) {
    const n = (bytes[i]! << 16) | (bytes[i + 1]! << 8) | bytes[i + 2]!
    out.push(BASE64[n >> 18]!, BASE64[(n >> 12) & 63]!, BASE64[(n >> 6) & 63]!, BASE64[n & 63]!)
  }
  const rest = bytes.length - i
  if (rest === 1) {
    const n = bytes[i]! << 16
    out.push(BASE64[n >> 18]!, BASE64[(n >> 12) & 63]!, '==')
  } else if (rest === 2) {
    const n = (bytes[i]! << 16) | (bytes[i + 1]! << 8)
    out.push(BASE64[n >> 18]!, BASE64[(n >> 12) & 63]!, BASE64[(n >> 6) & 63]!, '=')
  }
  return out.join('')
}

interface PageLocation {
  protocol: string
  hostname: string
  port: string
}

/**
 * Same-origin path when the page comes from the host itself; otherwise the host's own address
 * (the host answers only pages of its origin, so from elsewhere the call fails and says so).
 */
export function localFileEndpoint(location: PageLocation | undefined): string {
  if (
    location !== undefined &&
    location.protocol === 'http:' &&
    (location.hostname === '127.0.0.1' || location.hostname === 'localhost') &&
    location.port === '37175'
  ) {
    return LOCAL_FILE_PATH
  }
  return HOST_ORIGIN + LOCAL_FILE_PATH
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

/** Turns the host's reply into one of the three outcomes. */
export function interpretLocalFileReply(status: number, bodyText: string): LocalFileReply {
  let body: unknown
  try {
    body = JSON.parse(bodyText)
  } catch {
    return { kind: 'failed', error: null }
  }
  if (!isObject(body)) return { kind: 'failed', error: null }
  const success = status >= 200 && status < 300
  if (body.ok !== true && body.cancelled === true) return { kind: 'cancelled' }
  if (!success || body.ok !== true) {
    return { kind: 'failed', error: typeof body.error === 'string' && body.error.trim() !== '' ? body.error : null }
  }
  return { kind: 'saved', path: typeof body.path === 'string' && body.path !== '' ? body.path : null }
}

export interface HostFilesOptions {
  fetch?: typeof fetch
  endpoint?: string
  /** Overrides the default time-out, which depends on whether the dialog is asked for. */
  timeoutMs?: number
  /** Lets the caller give up early (the page goes away). */
  signal?: AbortSignal
}

/** Never throws: a transport failure, a time-out or an abort is a failed save without host text. */
export async function saveLocalFile(request: LocalFileRequest, options: HostFilesOptions = {}): Promise<LocalFileReply> {
  const doFetch = options.fetch ?? globalThis.fetch.bind(globalThis)
  const endpoint = options.endpoint ?? localFileEndpoint(globalThis.location)
  const timeoutMs = options.timeoutMs ?? (request.picker ? PICKER_TIMEOUT_MS : WRITE_TIMEOUT_MS)

  const controller = new AbortController()
  const abort = (): void => controller.abort()
  if (options.signal?.aborted) return { kind: 'failed', error: null }
  options.signal?.addEventListener('abort', abort, { once: true })
  const timer = setTimeout(abort, timeoutMs)
  try {
    const response = await doFetch(endpoint, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({
        filename: request.filename,
        picker: request.picker,
        type: request.type,
        dataBase64: encodeBase64(request.bytes),
        ...(request.private === true ? { private: true } : {}),
      }),
      signal: controller.signal,
    })
    return interpretLocalFileReply(response.status, await response.text())
  } catch {
    return { kind: 'failed', error: null }
  } finally {
    clearTimeout(timer)
    options.signal?.removeEventListener('abort', abort)
  }
}

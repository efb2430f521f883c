// The remote service's update notice on 127.0.0.1: "/desktop-latest.json" under its base, read
// cross-origin by a console in a plain browser. It also takes the usage events the console posts at
// start, so a test can tell that start-up got past the point where it would have checked by itself.
import type http from 'node:http'
import { listenOnLoopback, portOf, stopServer, waitUntil } from './loopback'

export const NOTICE_PREFIX = '/svc'
export const NOTICE_PATH = `${NOTICE_PREFIX}/desktop-latest.json`
const EVENTS_PATH = `${NOTICE_PREFIX}/api/client-events`

/** What the manifest answers: a JSON value, or status and body as they stand. */
export type NoticeAnswer = unknown | { status: number; body: string }

function isRaw(answer: unknown): answer is { status: number; body: string } {
  return typeof answer === 'object' && answer !== null && 'status' in answer && 'body' in answer
}

export class FakeUpdateNotice {
  manifest: NoticeAnswer = { status: 404, body: 'not found' }
  /** The manifest's requests: their Cache-Control and Pragma headers, in arrival order. */
  readonly manifestReads: Array<{ cacheControl: string; pragma: string }> = []
  /** The names of the usage events posted so far. */
  readonly events: string[] = []

  private constructor(private readonly server: http.Server) {}

  static async start(): Promise<FakeUpdateNotice> {
    let notice: FakeUpdateNotice | null = null
    const server = await listenOnLoopback((request, response) => notice?.answer(request, response))
    notice = new FakeUpdateNotice(server)
    return notice
  }

  /** The remote service's base address, its leading path included. */
  get base(): string {
    return `http://127.0.0.1:${portOf(this.server)}${NOTICE_PREFIX}`
  }

  until(condition: () => boolean, what: string, timeoutMs = 10_000): Promise<void> {
    return waitUntil(condition, what, { timeoutMs })
  }

  stop(): Promise<void> {
    return stopServer(this.server)
  }

  private answer(request: http.IncomingMessage, response: http.ServerResponse): void {
    const cors = { 'access-control-allow-origin': request.headers.origin ?? '*' }
    const path = (request.url ?? '/').split('?')[0]
    if (request.method === 'OPTIONS') {
      response.writeHead(204, { ...cors, 'access-control-allow-methods': 'GET, POST', 'access-control-allow-headers': 'content-type' })
      response.end()
      return
    }
    const chunks: Buffer[] = []
    request.on('data', (chunk: Buffer) => chunks.push(chunk))
    request.on('end', () => {
      if (request.method === 'POST' && path === EVENTS_PATH) {
        try {
          const body = JSON.parse(Buffer.concat(chunks).toString('utf8')) as { event?: unknown }
          if (typeof body.event === 'string') this.events.push(body.event)
        } catch {
          // not an event: nothing to keep
        }
        response.writeHead(200, { ...cors, 'content-type': 'application/json' })
        response.end('{"ok":true}')
        return
      }
      if (request.method === 'GET' && path === NOTICE_PATH) {
        this.manifestReads.push({ cacheControl: String(request.headers['cache-control'] ?? ''), pragma: String(request.headers.pragma ?? '') })
        const answer = this.manifest
        if (isRaw(answer)) {
          response.writeHead(answer.status, { ...cors, 'content-type': 'application/json' })
          response.end(answer.body)
        } else {
          // A cache that kept this would hide the next version: the console must not rely on it.
          response.writeHead(200, { ...cors, 'content-type': 'application/json', 'cache-control': 'max-age=3600' })
          response.end(JSON.stringify(answer))
        }
        return
      }
      response.writeHead(404, { ...cors, 'content-type': 'text/plain' })
      response.end('not found')
    })
  }
}

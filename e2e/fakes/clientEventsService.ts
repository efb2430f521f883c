// The remote service's usage-event endpoint on 127.0.0.1: answers the browser's preflight as a
// service that lets the console's origin in, and keeps every posted event with its headers.
// `hang` makes it a service that takes the connection and never answers.
import type http from 'node:http'
import { listenOnLoopback, portOf, stopServer, waitUntil } from './loopback'

export const EVENTS_PREFIX = '/svc'
export const EVENTS_PATH = `${EVENTS_PREFIX}/api/client-events`

export interface PostedEvent {
  contentType: string
  /** The body as it arrived, for checks on its text. */
  text: string
  body: Record<string, unknown>
}

export class FakeClientEventsService {
  readonly posted: PostedEvent[] = []
  /** Requests that reached the service, answered or not: method and target. */
  readonly asked: string[] = []
  hang = false

  private constructor(private readonly server: http.Server) {}

  static async start(): Promise<FakeClientEventsService> {
    let service: FakeClientEventsService | null = null
    const server = await listenOnLoopback((request, response) => service?.answer(request, response))
    service = new FakeClientEventsService(server)
    return service
  }

  /** The remote service's base address, its leading path included. */
  get base(): string {
    return `http://127.0.0.1:${portOf(this.server)}${EVENTS_PREFIX}`
  }

  /** The events posted so far, in arrival order. */
  events(name?: string): Array<Record<string, unknown>> {
    return this.posted.map((p) => p.body).filter((b) => name === undefined || b.event === name)
  }

  until(condition: () => boolean, what: string, timeoutMs = 10_000): Promise<void> {
    return waitUntil(condition, what, { timeoutMs, detail: () => `posted: ${JSON.stringify(this.events().map((e) => e.event))}` })
  }

  stop(): Promise<void> {
    return stopServer(this.server)
  }

  private answer(request: http.IncomingMessage, response: http.ServerResponse): void {
    this.asked.push(`${request.method ?? ''} ${request.url ?? ''}`)
    if (this.hang) return
    const cors = { 'access-control-allow-origin': request.headers.origin ?? '*' }
    if (request.method === 'OPTIONS') {
      response.writeHead(204, { ...cors, 'access-control-allow-methods': 'POST', 'access-control-allow-headers': 'content-type' })
      response.end()
      return
    }
    const chunks: Buffer[] = []
    request.on('data', (chunk: Buffer) => chunks.push(chunk))
    request.on('end', () => {
      if (request.method === 'POST' && request.url === EVENTS_PATH) {
        const text = Buffer.concat(chunks).toString('utf8')
        this.posted.push({ contentType: request.headers['content-type'] ?? '', text, body: JSON.parse(text) as Record<string, unknown> })
        response.writeHead(200, { ...cors, 'content-type': 'application/json' })
        response.end('{"ok":true}')
        return
      }
      response.writeHead(404, { ...cors, 'content-type': 'application/json' })
      response.end('{"ok":false,"error":"not found"}')
    })
  }
}

// The remote service as a scriptable HTTP server on 127.0.0.1, for any end-to-end test that talks
// to it (registration, server saves, usage events, ...). Tests script the reply of each path, read
// back what the console sent, and wait for requests instead of sleeping.
//
//   const remote = await FakeRemoteService.start()
//   remote.reply('POST', '/api/profiles/register', { json: { ok: true, status: 'approved' } })
//   remote.replyOnce('POST', '/api/checkins', { status: 500, json: { ok: false, error: 'disk full' } })
//   ... point CORVANE_REMOTE_BASE at remote.base ...
//   const [request] = await remote.waitForRequests('/api/profiles/register', 1)
//   request.json()  // the body the console sent
//
// Paths are below the service's base (which includes a leading path, as a real installation's
// does). A path with no script answers 404 {"ok":false,"error":"not found"}. Browser preflights
// (OPTIONS) are answered as a permissive service would and are not recorded as requests.
import type http from 'node:http'
import type { Socket } from 'node:net'
import { listenOnLoopback, portOf } from './loopback'

export interface RecordedRequest {
  method: string
  /** Below the base, without the query. */
  path: string
  query: URLSearchParams
  /** Header names in lower case, as Node gives them. */
  headers: http.IncomingHttpHeaders
  /** The body as received, decoded as UTF-8. */
  body: string
  /** The body read as JSON; throws when it is not JSON. */
  json(): unknown
}

/**
 * What a path answers: `json` is sent as application/json (status 200 unless given), `body` as it
 * stands. `delayMs` holds the reply back; 'hang' never answers (until the fake stops); 'drop'
 * closes the connection without a reply, as a failing network does.
 */
export type ScriptedReply =
  | { status?: number; json?: unknown; body?: string; contentType?: string; headers?: Record<string, string>; delayMs?: number }
  | 'hang'
  | 'drop'

export type Responder = ScriptedReply | ((request: RecordedRequest) => ScriptedReply | Promise<ScriptedReply>)

export interface FakeRemoteServiceOptions {
  /** The base's leading path; "/corvane" by default. */
  prefix?: string
  /** Answer preflights and add Access-Control-Allow-Origin to every reply; on by default. */
  cors?: boolean
}

const routeKey = (method: string, path: string): string => `${method.toUpperCase()} ${path}`

export class FakeRemoteService {
  private readonly recorded: RecordedRequest[] = []
  private readonly standing = new Map<string, Responder>()
  private readonly once = new Map<string, Responder[]>()
  private readonly sockets = new Set<Socket>()
  private readonly waiters = new Set<() => void>()

  private constructor(
    private readonly server: http.Server,
    readonly prefix: string,
    private readonly cors: boolean,
  ) {}

  static async start(options: FakeRemoteServiceOptions = {}): Promise<FakeRemoteService> {
    let fake: FakeRemoteService | null = null
    const server = await listenOnLoopback((request, response) => void fake?.handle(request, response))
    fake = new FakeRemoteService(server, (options.prefix ?? '/corvane').replace(/\/+$/, ''), options.cors ?? true)
    server.on('connection', (socket) => {
      fake?.sockets.add(socket)
      socket.on('close', () => fake?.sockets.delete(socket))
    })
    return fake
  }

  get origin(): string {
    return `http://127.0.0.1:${portOf(this.server)}`
  }

  /** The remote service's base address, its leading path included: what CORVANE_REMOTE_BASE takes. */
  get base(): string {
    return `${this.origin}${this.prefix}`
  }

  /** Every later request of `method` to `path` gets this reply (after any one-time replies). */
  reply(method: string, path: string, responder: Responder): this {
    this.standing.set(routeKey(method, path), responder)
    return this
  }

  /** The next request of `method` to `path` gets this reply; queued replies go first in order. */
  replyOnce(method: string, path: string, responder: Responder): this {
    const key = routeKey(method, path)
    this.once.set(key, [...(this.once.get(key) ?? []), responder])
    return this
  }

  /** The requests received so far, in arrival order; only those to `path` when given. */
  requests(path?: string): RecordedRequest[] {
    return path === undefined ? [...this.recorded] : this.recorded.filter((r) => r.path === path)
  }

  /** Waits until `count` requests to `path` have arrived, and returns them all. */
  async waitForRequests(path: string, count: number, timeoutMs = 15_000): Promise<RecordedRequest[]> {
    await this.until(() => this.requests(path).length >= count, `${count} request(s) to ${path}`, timeoutMs)
    return this.requests(path)
  }

  /** Waits until `condition` holds, checking at every request and every 20 ms. */
  async until(condition: () => boolean, what: string, timeoutMs = 15_000): Promise<void> {
    if (condition()) return
    await new Promise<void>((resolve, reject) => {
      const check = (): void => {
        if (!condition()) return
        finish()
        resolve()
      }
      const timer = setInterval(check, 20)
      const deadline = setTimeout(() => {
        finish()
        reject(new Error(`timed out waiting for ${what}; received: ${this.recorded.map((r) => `${r.method} ${r.path}`).join(', ') || 'nothing'}`))
      }, timeoutMs)
      const finish = (): void => {
        clearInterval(timer)
        clearTimeout(deadline)
        this.waiters.delete(check)
      }
      this.waiters.add(check)
    })
  }

  /** Forgets the recorded requests and every script. */
  reset(): void {
    this.recorded.length = 0
    this.standing.clear()
    this.once.clear()
  }

  async stop(): Promise<void> {
    for (const socket of this.sockets) socket.destroy()
    await new Promise<void>((resolve) => this.server.close(() => resolve()))
  }

  private async handle(request: http.IncomingMessage, response: http.ServerResponse): Promise<void> {
    const chunks: Buffer[] = []
    for await (const chunk of request) chunks.push(chunk as Buffer)
    const url = new URL(request.url ?? '/', this.origin)
    const method = (request.method ?? 'GET').toUpperCase()
    if (this.cors) response.setHeader('Access-Control-Allow-Origin', '*')
    if (method === 'OPTIONS' && this.cors) {
      response.writeHead(204, {
        'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
        'Access-Control-Allow-Headers': request.headers['access-control-request-headers'] ?? '*',
        'Access-Control-Max-Age': '600',
      })
      response.end()
      return
    }
    const path = url.pathname.startsWith(`${this.prefix}/`) ? url.pathname.slice(this.prefix.length) : url.pathname
    const body = Buffer.concat(chunks).toString('utf8')
    const recorded: RecordedRequest = {
      method,
      path,
      query: url.searchParams,
      headers: request.headers,
      body,
      json: () => JSON.parse(body) as unknown,
    }
    this.recorded.push(recorded)
    for (const waiter of [...this.waiters]) waiter()

    const key = routeKey(method, path)
    const queued = this.once.get(key)
    const responder = queued?.shift() ?? this.standing.get(key) ?? { status: 404, json: { ok: false, error: 'not found' } }
    const reply = typeof responder === 'function' ? await responder(recorded) : responder
    if (reply === 'hang') return
    if (reply === 'drop') {
      request.socket.destroy()
      return
    }
    if (reply.delayMs !== undefined) await new Promise((resolve) => setTimeout(resolve, reply.delayMs))
    const text = reply.json !== undefined ? JSON.stringify(reply.json) : (reply.body ?? '')
    const contentType = reply.contentType ?? (reply.json !== undefined ? 'application/json; charset=utf-8' : 'text/plain; charset=utf-8')
    response.writeHead(reply.status ?? 200, { 'content-type': contentType, ...reply.headers })
    response.end(text)
  }
}

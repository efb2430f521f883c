// The web services behind the network monitors, on 127.0.0.1 in one HTTP server: the remote
// service's YSF and D-Star last-heard rows (below "/checkin"), the BrandMeister device API
// ("/v2/device/{id}") and the public YSF directory page and CSV ("/ysf-reflectors/"). Each test
// scripts the answers and reads back what was asked.
import type http from 'node:http'
import { listenOnLoopback, portOf, stopServer, waitUntil } from './loopback'

/** What a route answers: a JSON value (sent as application/json), or status and body as they stand. */
export type ServiceAnswer = unknown | { status: number; body: string; contentType?: string }

export const REMOTE_PREFIX = '/checkin'
export const DIRECTORY_PATH = '/ysf-reflectors/'

function isRaw(answer: unknown): answer is { status: number; body: string; contentType?: string } {
  return typeof answer === 'object' && answer !== null && 'status' in answer && 'body' in answer
}

export class FakeNetworkServices {
  /** Every request target, in arrival order. */
  readonly asked: string[] = []
  ysfRows: ServiceAnswer = { ok: true, rows: [] }
  dstarRows: ServiceAnswer = { ok: true, rows: [] }
  /** Device records by DMR id; an id not listed answers 404. */
  devices: Record<string, unknown> = {}
  directoryPage: ServiceAnswer = { status: 404, body: 'not found' }
  directoryCsv: ServiceAnswer = { status: 404, body: 'not found' }

  private constructor(private readonly server: http.Server) {}

  static async start(): Promise<FakeNetworkServices> {
    let services: FakeNetworkServices | null = null
    const server = await listenOnLoopback((request, response) => services?.answer(request, response))
    services = new FakeNetworkServices(server)
    return services
  }

  get base(): string {
    return `http://127.0.0.1:${portOf(this.server)}`
  }

  /** The remote service's base address, its leading path included. */
  get remoteBase(): string {
    return `${this.base}${REMOTE_PREFIX}`
  }

  get directoryUrl(): string {
    return `${this.base}${DIRECTORY_PATH}`
  }

  /** The query parameters of the requests made to a path. */
  queries(path: string): URLSearchParams[] {
    return this.asked.filter((target) => target.split('?')[0] === path).map((target) => new URLSearchParams(target.split('?')[1] ?? ''))
  }

  until(condition: () => boolean, what: string, timeoutMs = 10_000): Promise<void> {
    return waitUntil(condition, what, { timeoutMs })
  }

  stop(): Promise<void> {
    return stopServer(this.server)
  }

  private answer(request: http.IncomingMessage, response: http.ServerResponse): void {
    const target = request.url ?? '/'
    this.asked.push(target)
    const path = target.split('?')[0] ?? '/'
    let answer: ServiceAnswer = { status: 404, body: 'not found' }
    if (path === `${REMOTE_PREFIX}/api/ysf/last-heard`) answer = this.ysfRows
    else if (path === `${REMOTE_PREFIX}/api/dstar/last-heard`) answer = this.dstarRows
    else if (path === DIRECTORY_PATH) answer = this.directoryPage
    else if (path === `${DIRECTORY_PATH}download.csv`) answer = this.directoryCsv
    else if (path.startsWith('/v2/device/')) {
      const id = path.slice('/v2/device/'.length)
      if (Object.prototype.hasOwnProperty.call(this.devices, id)) answer = this.devices[id]
    }
    if (isRaw(answer)) {
      response.writeHead(answer.status, { 'content-type': answer.contentType ?? 'text/plain; charset=utf-8' })
      response.end(answer.body)
      return
    }
    response.writeHead(200, { 'content-type': 'application/json' })
    response.end(JSON.stringify(answer))
  }
}

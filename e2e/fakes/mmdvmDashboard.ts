// An MMDVM hotspot on 127.0.0.1: a real HTTP server whose "/mmdvmhost/lh.php" is a last-heard
// page in the layout of the common dashboards (a status table first, tooltips in the headers).
// Tests change the rows between refreshes and make the device go silent or switch off.
import http from 'node:http'
import type { AddressInfo, Socket } from 'node:net'
import { waitUntil } from './loopback'

/** One request as the device received it. */
export interface DeviceRequest {
  path: string
  query: string
  headers: http.IncomingHttpHeaders
}

/**
 * What both fake hotspots share: a server on a fixed loopback port once started, a log of what
 * was asked, and three states: answering, silent (requests are held unanswered) and off.
 */
export class FakeLanDevice {
  readonly requests: DeviceRequest[] = []
  private server: http.Server | null = null
  private readonly sockets = new Set<Socket>()
  private readonly held = new Set<http.ServerResponse>()
  private silent = false
  private port = 0

  constructor(private readonly respond: (request: DeviceRequest, response: http.ServerResponse) => void) {}

  /** Starts listening (again, on the same port after the first start). */
  async listen(): Promise<void> {
    if (this.server !== null) return
    const server = http.createServer((request, response) => this.handle(request, response))
    server.on('connection', (socket) => {
      this.sockets.add(socket)
      socket.on('close', () => this.sockets.delete(socket))
    })
    await new Promise<void>((resolve, reject) => {
      server.once('error', reject)
      server.listen(this.port, '127.0.0.1', () => resolve())
    })
    this.port = (server.address() as AddressInfo).port
    this.server = server
  }

  /** "127.0.0.1:{port}", as the operator types it. */
  get address(): string {
    return `127.0.0.1:${this.port}`
  }

  /** Requests keep arriving but get no answer until `answerAgain` or `stop`. */
  goSilent(): void {
    this.silent = true
  }

  answerAgain(): void {
    this.silent = false
    for (const response of this.held) response.destroy()
    this.held.clear()
  }

  /** Switches the device off: every connection is cut and new ones are refused. */
  async stop(): Promise<void> {
    const server = this.server
    if (server === null) return
    this.server = null
    this.silent = false
    this.held.clear()
    for (const socket of this.sockets) socket.destroy()
    await new Promise<void>((resolve) => server.close(() => resolve()))
  }

  requestsTo(path: string): DeviceRequest[] {
    return this.requests.filter((request) => request.path === path)
  }

  until(condition: () => boolean, what: string, timeoutMs = 10_000): Promise<void> {
    return waitUntil(condition, what, { timeoutMs, pollMs: 20 })
  }

  private handle(request: http.IncomingMessage, response: http.ServerResponse): void {
    const [path = '', query = ''] = (request.url ?? '').split('?')
    const entry: DeviceRequest = { path, query, headers: request.headers }
    this.requests.push(entry)
    if (this.silent) {
      this.held.add(response)
      response.on('close', () => this.held.delete(response))
      return
    }
    this.respond(entry, response)
  }
}

/** A local wall-clock time as the dashboards print it: "YYYY-MM-DD HH:MM:SS". */
export function dashboardTime(date: Date): string {
  const two = (n: number) => String(n).padStart(2, '0')
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} ${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`
}

export interface HeardRow {
  /** As the dashboard prints it, decorations included ("BG7ABC Zhang", "4601234"). */
  callsign: string
  mode: string
  target: string
  /** Minutes before the page was last changed; rows are listed newest first. */
  minutesAgo: number
  durationSeconds: number
}

const escape = (text: string) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')

export function lastHeardPage(rows: readonly HeardRow[], at: Date): string {
  const body = rows
    .map((row) => {
      const time = dashboardTime(new Date(at.getTime() - row.minutesAgo * 60_000))
      return `<tr><td>${time}</td><td>${escape(row.mode)}</td><td><a href="#">${escape(row.callsign)}</a></td><td>${escape(row.target)}</td><td>Net</td><td>${row.durationSeconds}</td><td>0%</td><td>0.0%</td></tr>`
    })
    .join('\n')
  return `<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Hotspot</title></head><body>
<table><tr><th>Hostname</th><th>Mode</th></tr><tr><td>fake-hotspot</td><td>DMR</td></tr></table>
<table>
<tr><th><a class="tooltip" href="#">Time (local)<span>when the call began</span></a></th><th>Mode</th><th><a class="tooltip" href="#">Callsign<span>who was heard</span></a></th><th>Target</th><th>Src</th><th>Dur(s)</th><th>Loss</th><th>BER</th></tr>
${body}
</table></body></html>`
}

export class FakeMmdvmDashboard extends FakeLanDevice {
  static readonly PAGE = '/mmdvmhost/lh.php'
  private page = lastHeardPage([], new Date())

  private constructor() {
    super((request, response) => {
      if (request.path !== FakeMmdvmDashboard.PAGE) {
        response.writeHead(404, { 'content-type': 'text/plain' }).end('not found')
        return
      }
      response.writeHead(200, { 'content-type': 'text/html; charset=UTF-8' }).end(this.page)
    })
  }

  static async start(rows: readonly HeardRow[] = []): Promise<FakeMmdvmDashboard> {
    const device = new FakeMmdvmDashboard()
    device.show(rows)
    await device.listen()
    return device
  }

  /** What the last-heard page lists from now on; times are counted back from now. */
  show(rows: readonly HeardRow[]): void {
    this.page = lastHeardPage(rows, new Date())
  }

  /** How often the page was asked for. */
  get pageReads(): number {
    return this.requestsTo(FakeMmdvmDashboard.PAGE).length
  }
}

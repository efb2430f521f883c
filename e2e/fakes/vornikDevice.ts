// A Vornik gateway on 127.0.0.1: a real WebSocket server with the request channel "/ws" and the
// live event stream "/events". Each test scripts what it answers, when it answers, and when it
// drops or refuses connections; the server can be stopped and started again on the same port.
import http from 'node:http'
import type { Duplex } from 'node:stream'
import { WebSocketServer, type RawData, type WebSocket } from 'ws'

// Taken when the module loads, so that a test's fake timers never stop the device's own clock.
const realSetTimeout = globalThis.setTimeout
const realClearTimeout = globalThis.clearTimeout
const realSetInterval = globalThis.setInterval
const realClearInterval = globalThis.clearInterval

export type DevicePath = '/ws' | '/events'
const PATHS: readonly DevicePath[] = ['/ws', '/events']

/** One request frame as the device received it. */
export interface DeviceRequest {
  /** The frame's text exactly as it arrived. */
  text: string
  type: string
  subType: string
  data: unknown
  /** "{type}:{subType}" */
  key: string
}

/**
 * What the device answers to a request: a reply object or a frame text (sent as it stands), a list
 * of them (one frame each), or null for no answer at all.
 */
export type ReplyFrames = object | string | ReadonlyArray<object | string> | null

export interface ReplyScript {
  reply: ReplyFrames | ((request: DeviceRequest) => ReplyFrames)
  /** Milliseconds (real time) before the answer goes out. */
  delayMs?: number
}

/** How a handshake on a path is met. */
export type HandshakeMode = 'accept' | 'hold' | 'refuse'

export interface FakeVornikDeviceOptions {
  /** 0 (the default) takes a free port. */
  port?: number
}

/** The reply a real device writes for a request: same type, subType with "Response", code 0. */
export function replyFor(request: DeviceRequest, data: unknown, code = 0): object {
  return { type: request.type, subType: `${request.subType}Response`, code, data }
}

export class FakeVornikDevice {
  readonly requests: DeviceRequest[] = []
  /** Handshakes started per path, held or refused ones included. */
  readonly handshakes: Record<DevicePath, number> = { '/ws': 0, '/events': 0 }

  private server: http.Server | null = null
  private readonly wss = new WebSocketServer({ noServer: true })
  private readonly clients: Record<DevicePath, Set<WebSocket>> = { '/ws': new Set(), '/events': new Set() }
  private readonly held = new Set<Duplex>()
  private readonly modes: Record<DevicePath, HandshakeMode> = { '/ws': 'accept', '/events': 'accept' }
  private readonly scripts = new Map<string, ReplyScript>()
  private readonly pendingReplies = new Set<ReturnType<typeof setTimeout>>()
  private heartbeat: ReturnType<typeof setInterval> | null = null
  private readonly watchers = new Set<() => void>()
  private boundPort = 0

  private constructor(private readonly wantedPort: number) {}

  static async start(options: FakeVornikDeviceOptions = {}): Promise<FakeVornikDevice> {
    const device = new FakeVornikDevice(options.port ?? 0)
    await device.listen(device.wantedPort)
    return device
  }

  get port(): number {
    return this.boundPort
  }

  /** The address as an operator would type it. */
  get address(): string {
    return `127.0.0.1:${this.boundPort}`
  }

  get running(): boolean {
    return this.server !== null
  }

  /** Open client sockets on a path. */
  openClients(path: DevicePath): number {
    return this.clients[path].size
  }

  /** Handshakes on a path that are being held without an answer. */
  heldHandshakes(): number {
    return this.held.size
  }

  /** How handshakes on a path are met from now on; switching away from 'hold' drops the held ones. */
  setHandshake(path: DevicePath, mode: HandshakeMode): void {
    this.modes[path] = mode
    if (mode !== 'hold') this.dropHeld()
  }

  /** Scripts the answer to every request with this key ("{type}:{subType}"). */
  onRequest(key: string, script: ReplyScript | ReplyScript['reply']): void {
    const full = typeof script === 'object' && script !== null && 'reply' in script ? (script as ReplyScript) : { reply: script as ReplyScript['reply'] }
    this.scripts.set(key, full)
  }

  /** Answers "station:getCurrent" with this name in `name`. */
  stationName(name: string): void {
    this.onRequest('station:getCurrent', (request) => replyFor(request, { name }))
  }

  /** Sends one live event (one frame per object, or a text frame as it stands) to every "/events" client. */
  sendEvent(...frames: Array<object | string>): void {
    this.broadcast('/events', frames)
  }

  /** Sends frames on the request channel to every "/ws" client, asked for or not. */
  sendControlFrame(...frames: Array<object | string>): void {
    this.broadcast('/ws', frames)
  }

  /** Writes a frame to "/events" every `intervalMs` (real time) until stopped; other types than "qso" by default. */
  startHeartbeat(intervalMs: number, frame: object | string = { type: 'system', subType: 'heartbeat', data: {} }): void {
    this.stopHeartbeat()
    this.heartbeat = realSetInterval(() => this.broadcast('/events', [frame]), intervalMs)
  }

  stopHeartbeat(): void {
    if (this.heartbeat !== null) realClearInterval(this.heartbeat)
    this.heartbeat = null
  }

  /** Closes every client socket on a path (a clean close) as a device does when it drops a link. */
  closeClients(path: DevicePath): void {
    for (const socket of this.clients[path]) socket.close(1001, 'going away')
  }

  /** Stops listening and cuts every connection. */
  async stop(): Promise<void> {
    this.stopHeartbeat()
    for (const timer of this.pendingReplies) realClearTimeout(timer)
    this.pendingReplies.clear()
    this.dropHeld()
    for (const path of PATHS) for (const socket of this.clients[path]) socket.terminate()
    const server = this.server
    this.server = null
    if (server !== null) {
      server.closeAllConnections()
      await new Promise<void>((resolve) => server.close(() => resolve()))
    }
    this.changed()
  }

  /** Listens again on the same port. */
  async restart(): Promise<void> {
    if (this.server !== null) await this.stop()
    await this.listen(this.boundPort)
  }

  /** Resolves once `condition` holds; checked after every change the device sees. */
  until(condition: () => boolean, what: string, timeoutMs = 5000): Promise<void> {
    if (condition()) return Promise.resolve()
    return new Promise((resolve, reject) => {
      const check = (): void => {
        if (!condition()) return
        this.watchers.delete(check)
        realClearTimeout(timer)
        resolve()
      }
      const timer = realSetTimeout(() => {
        this.watchers.delete(check)
        reject(new Error(`fake Vornik device: timed out waiting for ${what}`))
      }, timeoutMs)
      this.watchers.add(check)
    })
  }

  private changed(): void {
    for (const watcher of [...this.watchers]) watcher()
  }

  private async listen(port: number): Promise<void> {
    const server = http.createServer((_request, response) => {
      response.writeHead(404, { 'content-type': 'text/plain' })
      response.end('not found')
    })
    server.on('upgrade', (request, socket, head) => this.upgrade(request, socket, head))
    await new Promise<void>((resolve, reject) => {
      server.once('error', reject)
      server.listen(port, '127.0.0.1', () => {
        server.off('error', reject)
        resolve()
      })
    })
    const bound = server.address()
    this.boundPort = typeof bound === 'object' && bound !== null ? bound.port : port
    this.server = server
  }

  private upgrade(request: http.IncomingMessage, socket: Duplex, head: Buffer): void {
    const path = (request.url ?? '').split('?')[0]
    if (path !== '/ws' && path !== '/events') {
      socket.end('HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n')
      return
    }
    this.handshakes[path] += 1
    const mode = this.modes[path]
    if (mode === 'refuse') {
      socket.end('HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n')
      this.changed()
      return
    }
    if (mode === 'hold') {
      this.held.add(socket)
      socket.on('close', () => this.held.delete(socket))
      socket.on('error', () => undefined)
      this.changed()
      return
    }
    this.wss.handleUpgrade(request, socket, head, (client) => this.adopt(path, client))
  }

  private adopt(path: DevicePath, client: WebSocket): void {
    this.clients[path].add(client)
    client.on('close', () => {
      this.clients[path].delete(client)
      this.changed()
    })
    client.on('error', () => undefined)
    if (path === '/ws') client.on('message', (data, isBinary) => this.handleRequest(client, data, isBinary))
    this.changed()
  }

  private handleRequest(client: WebSocket, data: RawData, isBinary: boolean): void {
    if (isBinary) return
    const text = rawText(data)
    let parsed: unknown
    try {
      parsed = JSON.parse(text)
    } catch {
      parsed = null
    }
    const frame = parsed !== null && typeof parsed === 'object' ? (parsed as Record<string, unknown>) : {}
    const type = typeof frame['type'] === 'string' ? frame['type'] : ''
    const subType = typeof frame['subType'] === 'string' ? frame['subType'] : ''
    const request: DeviceRequest = { text, type, subType, data: frame['data'], key: `${type}:${subType}` }
    this.requests.push(request)
    this.changed()

    const script = this.scripts.get(request.key)
    if (script === undefined) return
    const frames = typeof script.reply === 'function' ? script.reply(request) : script.reply
    if (frames === null) return
    const list = Array.isArray(frames) ? (frames as ReadonlyArray<object | string>) : [frames as object | string]
    const send = (): void => {
      for (const item of list) if (client.readyState === client.OPEN) client.send(frameText(item))
    }
    if (script.delayMs === undefined || script.delayMs <= 0) {
      send()
      return
    }
    const timer = realSetTimeout(() => {
      this.pendingReplies.delete(timer)
      send()
    }, script.delayMs)
    this.pendingReplies.add(timer)
  }

  private broadcast(path: DevicePath, frames: ReadonlyArray<object | string>): void {
    for (const socket of this.clients[path]) {
      for (const frame of frames) if (socket.readyState === socket.OPEN) socket.send(frameText(frame))
    }
  }

  private dropHeld(): void {
    for (const socket of this.held) socket.destroy()
    this.held.clear()
  }
}

function frameText(frame: object | string): string {
  return typeof frame === 'string' ? frame : JSON.stringify(frame)
}

function rawText(data: RawData): string {
  if (Array.isArray(data)) return Buffer.concat(data).toString('utf8')
  if (data instanceof ArrayBuffer) return Buffer.from(data).toString('utf8')
  return data.toString('utf8')
}

// A BrandMeister last-heard feed on 127.0.0.1: a real Socket.IO v4 server at "/lh/socket.io/".
// It answers "searchMongo" with the scripted history (topic "LH-Startup"), sends live "mqtt"
// events when told, and can drop its clients the way the service does.
import http from 'node:http'
import type { AddressInfo } from 'node:net'
import { Server, type Socket } from 'socket.io'
import { waitUntil } from './loopback'

export const FEED_SOCKET_PATH = '/lh/socket.io/'

/** One event a client sent, in arrival order. */
export interface ReceivedEvent {
  event: string
  args: unknown[]
  /** Which connection sent it (1 for the first). */
  connection: number
}

/** A record as an object (sent as its JSON text) or a payload text sent as it stands. */
export type FeedRecord = Record<string, unknown> | string

export interface FakeBrandmeisterFeedOptions {
  /** Engine.IO ping interval and time-out (ms); short ones show that the client answers pings. */
  pingIntervalMs?: number
  pingTimeoutMs?: number
  /** Listen on this port (a feed coming back where it was); any free one by default. */
  port?: number
}

function payloadOf(record: FeedRecord): string {
  return typeof record === 'string' ? record : JSON.stringify(record)
}

export class FakeBrandmeisterFeed {
  readonly received: ReceivedEvent[] = []
  /** Connections accepted so far (a reconnect would add one). */
  connections = 0
  /** Why each client left, in order ("client namespace disconnect", "ping timeout", ...). */
  readonly disconnects: string[] = []
  /** Pongs received: the clients' answers to the feed's pings. */
  pongs = 0
  /** What "searchMongo" is answered with. */
  history: FeedRecord[] = []

  private readonly sockets = new Set<Socket>()

  private constructor(
    private readonly http: http.Server,
    private readonly io: Server,
  ) {
    io.on('connection', (socket) => {
      this.connections += 1
      const connection = this.connections
      this.sockets.add(socket)
      socket.on('disconnect', (reason) => {
        this.sockets.delete(socket)
        this.disconnects.push(reason)
      })
      socket.conn.on('packet', (packet: { type: string }) => {
        if (packet.type === 'pong') this.pongs += 1
      })
      socket.onAny((event: string, ...args: unknown[]) => {
        this.received.push({ event, args, connection })
        if (event === 'join' && typeof args[0] === 'string') void socket.join(args[0])
        if (event === 'searchMongo') {
          for (const record of this.history) socket.emit('mqtt', { topic: 'LH-Startup', payload: payloadOf(record) })
        }
      })
    })
  }

  static async start(options: FakeBrandmeisterFeedOptions = {}): Promise<FakeBrandmeisterFeed> {
    const server = http.createServer()
    const io = new Server(server, {
      path: FEED_SOCKET_PATH,
      transports: ['websocket'],
      pingInterval: options.pingIntervalMs ?? 25_000,
      pingTimeout: options.pingTimeoutMs ?? 20_000,
      serveClient: false,
    })
    await new Promise<void>((resolve, reject) => {
      server.once('error', reject)
      server.listen(options.port ?? 0, '127.0.0.1', resolve)
    })
    return new FakeBrandmeisterFeed(server, io)
  }

  get port(): number {
    return (this.http.address() as AddressInfo).port
  }

  /** The feed's base address, as the installation setting names it. */
  get base(): string {
    return `http://127.0.0.1:${this.port}`
  }

  openClients(): number {
    return this.sockets.size
  }

  /** The rooms the clients joined. */
  joinedRooms(): string[] {
    return [...this.sockets].flatMap((socket) => [...socket.rooms].filter((room) => room !== socket.id))
  }

  /** Sends live records to every client as "mqtt" events with the given topic. */
  sendLive(records: FeedRecord | readonly FeedRecord[], topic = 'LH'): void {
    for (const record of Array.isArray(records) ? records : [records]) {
      for (const socket of this.sockets) socket.emit('mqtt', { topic, payload: payloadOf(record as FeedRecord) })
    }
  }

  /** Sends any event with any arguments, malformed ones included. */
  sendEvent(event: string, ...args: unknown[]): void {
    for (const socket of this.sockets) socket.emit(event, ...args)
  }

  /** Ends every client's session from the server side (a namespace disconnect, then the connection). */
  disconnectAll(): void {
    for (const socket of this.sockets) socket.disconnect(true)
  }

  /** Cuts every client's connection under Socket.IO (an Engine.IO close), as a restarting service does. */
  dropConnections(): void {
    for (const socket of this.sockets) socket.conn.close()
  }

  /** Waits (real time) until `condition` holds. */
  until(condition: () => boolean, what: string, timeoutMs = 5000): Promise<void> {
    return waitUntil(condition, what, { timeoutMs, pollMs: 5 })
  }

  async stop(): Promise<void> {
    await new Promise<void>((resolve) => this.io.close(() => resolve()))
  }
}

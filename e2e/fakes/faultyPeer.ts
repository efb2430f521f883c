// A fault-injecting stand-in for any outside peer: a TCP relay on 127.0.0.1 in front of a real fake
// (a dashboard, a remote service, a WebSocket device, a Socket.IO feed). It passes connections
// through, or accepts them and never answers, or answers late; it drops every connection it
// relays (a WebSocket or Socket.IO connection breaks), goes down and comes back on the same port.
import net from 'node:net'
import { waitUntil } from './loopback'

export type PeerMode =
  | { kind: 'pass' }
  /** Accepts the connection and reads what comes, but never answers. */
  | { kind: 'silent' }
  /** Holds each new connection this long before relaying it: every answer comes that much later. */
  | { kind: 'delay'; ms: number }

export class FaultyPeer {
  mode: PeerMode = { kind: 'pass' }
  /** Connections accepted so far, whatever was done with them. */
  accepted = 0

  private server: net.Server | null = null
  private readonly sockets = new Set<net.Socket>()
  private readonly timers = new Set<NodeJS.Timeout>()

  private constructor(
    private readonly targetPort: number,
    readonly port: number,
  ) {}

  /** Listens on a free port of 127.0.0.1 and relays to `targetPort` there. */
  static async start(targetPort: number): Promise<FaultyPeer> {
    const probe = net.createServer()
    await new Promise<void>((resolve) => probe.listen(0, '127.0.0.1', resolve))
    const port = (probe.address() as net.AddressInfo).port
    await new Promise<void>((resolve) => probe.close(() => resolve()))
    const peer = new FaultyPeer(targetPort, port)
    await peer.comeBack()
    return peer
  }

  /** "127.0.0.1:{port}", as a device address field takes it. */
  get address(): string {
    return `127.0.0.1:${this.port}`
  }

  get base(): string {
    return `http://${this.address}`
  }

  get up(): boolean {
    return this.server !== null
  }

  /** Cuts every connection now: the peer's side of a WebSocket or Socket.IO connection is gone. */
  dropAll(): void {
    for (const socket of this.sockets) socket.destroy()
    this.sockets.clear()
    for (const timer of this.timers) clearTimeout(timer)
    this.timers.clear()
  }

  /** Stops listening and cuts every connection: new connections are refused. */
  async goDown(): Promise<void> {
    const server = this.server
    this.server = null
    this.dropAll()
    if (server !== null) await new Promise<void>((resolve) => server.close(() => resolve()))
  }

  /** Listens again on the same port. */
  async comeBack(): Promise<void> {
    if (this.server !== null) return
    const server = net.createServer((socket) => this.accept(socket))
    await new Promise<void>((resolve, reject) => {
      server.once('error', reject)
      server.listen(this.port, '127.0.0.1', () => resolve())
    })
    this.server = server
  }

  until(condition: () => boolean, what: string, timeoutMs = 10_000): Promise<void> {
    return waitUntil(condition, what, { timeoutMs })
  }

  async stop(): Promise<void> {
    await this.goDown()
  }

  private track(socket: net.Socket): void {
    this.sockets.add(socket)
    socket.on('error', () => undefined)
    socket.on('close', () => this.sockets.delete(socket))
  }

  private accept(client: net.Socket): void {
    this.accepted += 1
    this.track(client)
    const mode = this.mode
    if (mode.kind === 'silent') {
      // Whatever the client sends is read and ignored; the connection stays open.
      client.resume()
      return
    }
    if (mode.kind === 'delay') {
      client.pause()
      const timer = setTimeout(() => {
        this.timers.delete(timer)
        this.relay(client)
      }, mode.ms)
      this.timers.add(timer)
      return
    }
    this.relay(client)
  }

  private relay(client: net.Socket): void {
    if (client.destroyed) return
    const upstream = net.connect(this.targetPort, '127.0.0.1')
    this.track(upstream)
    client.pipe(upstream)
    upstream.pipe(client)
    client.on('close', () => upstream.destroy())
    upstream.on('close', () => client.destroy())
    client.resume()
  }
}

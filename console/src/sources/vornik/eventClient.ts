// The Vornik device's live event stream ("/events"): kept open, and opened again every few seconds
// after the device dropped it, until the console closes it.
import { buildDeviceSocketUrl, normalizeDeviceAddress, protocolFromAddress, type DeviceProtocol } from '../deviceAddress'
import type { DeviceClientDeps } from './controlClient'
import { DeviceFailure, SOCKET_CONNECTING, SOCKET_OPEN, closeSocket, failureText, openOutcome, type DeviceSocket } from './deviceSocket'
import { parseFrameObjects } from './splitConcatenatedJson'

export const EVENTS_PATH = '/events'
export const EVENTS_OPEN_TIMEOUT_MS = 6000
export const RECONNECT_MS = 5000

export type EventClientStatus = 'connected' | 'reconnecting' | 'disconnected'

export const eventTexts = {
  openTimedOut: (url: string) => `实时事件连接超时：${url}`,
  openFailed: (url: string) => `实时事件连接失败：${url}`,
  closed: (url: string) => `实时事件连接已关闭：${url}`,
} as const

export interface EventClientOptions {
  host: string
  protocol: string
  /** Called with each object of each frame. */
  onEvent(event: Record<string, unknown>): void
  onStatus(status: EventClientStatus): void
  reconnectMs?: number
}

interface Attempt {
  promise: Promise<void>
  fail(text: string): void
}

export class VornikEventClient {
  readonly host: string
  readonly protocol: DeviceProtocol
  readonly url: string
  readonly reconnectMs: number

  private socket: DeviceSocket | null = null
  private attempt: Attempt | null = null
  private reconnectTimer: unknown = null
  private manualClose = false

  constructor(
    private readonly options: EventClientOptions,
    private readonly deps: DeviceClientDeps,
  ) {
    this.host = normalizeDeviceAddress(options.host)
    this.protocol = protocolFromAddress('', options.protocol)
    this.url = buildDeviceSocketUrl(this.host, this.protocol, EVENTS_PATH)
    this.reconnectMs = options.reconnectMs ?? RECONNECT_MS
  }

  isOpen(): boolean {
    return this.socket?.readyState === SOCKET_OPEN
  }

  isOpenOrOpening(): boolean {
    const state = this.socket?.readyState
    return state === SOCKET_OPEN || state === SOCKET_CONNECTING
  }

  /** Completes when the stream is open; callers arriving during an attempt share it. */
  connect(): Promise<void> {
    this.manualClose = false
    if (this.socket !== null && this.socket.readyState === SOCKET_OPEN) return Promise.resolve()
    if (this.attempt !== null) return this.attempt.promise
    return this.open()
  }

  /** Ends the client for good (until `connect()` is called again); no reconnection follows. */
  close(): void {
    const wasActive = this.socket !== null || this.attempt !== null || this.reconnectTimer !== null
    this.manualClose = true
    this.cancelReconnect()
    const socket = this.socket
    const attempt = this.attempt
    this.socket = null
    this.attempt = null
    closeSocket(socket)
    attempt?.fail(eventTexts.closed(this.url))
    // The socket's own close event comes later and belongs to a socket the client has let go, so
    // the end is reported here, once.
    if (wasActive) this.report('disconnected')
  }

  private open(): Promise<void> {
    const url = this.url
    let socket: DeviceSocket
    try {
      socket = new this.deps.WebSocket(url)
    } catch (error) {
      return Promise.reject(new DeviceFailure(failureText(error)))
    }
    this.socket = socket

    const outcome = openOutcome(() => {
      this.deps.timers.clearTimeout(timer)
      if (this.attempt === attempt) this.attempt = null
    })
    const { promise, finish } = outcome
    const attempt: Attempt = { promise, fail: (text) => finish(text) }
    this.attempt = attempt

    const timer = this.deps.timers.setTimeout(() => {
      finish(eventTexts.openTimedOut(url))
      // A close by the client itself: no reconnection, the status becomes "disconnected".
      if (this.socket === socket) this.close()
    }, EVENTS_OPEN_TIMEOUT_MS)

    socket.onopen = () => {
      if (this.socket !== socket) return
      this.report('connected')
      finish(null)
    }
    socket.onerror = () => {
      if (this.socket !== socket || outcome.settled) return
      finish(eventTexts.openFailed(url))
      this.lost(socket)
    }
    socket.onclose = () => {
      if (this.socket !== socket) return
      finish(eventTexts.openFailed(url))
      this.lost(socket)
    }
    socket.onmessage = (event) => {
      if (this.socket !== socket || typeof event.data !== 'string') return
      for (const parsed of parseFrameObjects(event.data)) {
        try {
          this.options.onEvent(parsed)
        } catch {
          // One event the console cannot use must not stop the ones after it.
        }
      }
    }
    return promise
  }

  /** The socket ended without the console asking: try again later. */
  private lost(socket: DeviceSocket): void {
    if (this.socket !== socket) return
    this.socket = null
    if (socket.readyState === SOCKET_CONNECTING) {
      try {
        socket.close()
      } catch {
        // It failed already.
      }
    }
    if (this.manualClose) {
      this.report('disconnected')
      return
    }
    this.report('reconnecting')
    this.scheduleReconnect()
  }

  private scheduleReconnect(): void {
    if (this.reconnectTimer !== null) return
    this.reconnectTimer = this.deps.timers.setTimeout(() => {
      this.reconnectTimer = null
      if (this.manualClose) return
      this.connect().catch(() => {
        if (!this.manualClose) this.scheduleReconnect()
      })
    }, this.reconnectMs)
  }

  private cancelReconnect(): void {
    if (this.reconnectTimer === null) return
    this.deps.timers.clearTimeout(this.reconnectTimer)
    this.reconnectTimer = null
  }

  private report(status: EventClientStatus): void {
    try {
      this.options.onStatus(status)
    } catch {
      // The client's own state must not depend on what the listener does.
    }
  }
}

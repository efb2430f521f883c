// The Vornik device's live event stream ("/events"): kept open, and opened again every few seconds
// after the device dropped it, until the console closes it.
import { buildDeviceSocketUrl, normalizeDeviceAddress, protocolFromAddress, type DeviceProtocol } from '../deviceAddress'
import { DeviceSocketClient, SOCKET_OPEN, type DeviceClientDeps } from './deviceSocket'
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

export class VornikEventClient extends DeviceSocketClient {
  readonly host: string
  readonly protocol: DeviceProtocol
  readonly reconnectMs: number

  private reconnectTimer: unknown = null
  private manualClose = false

  constructor(
    private readonly options: EventClientOptions,
    deps: DeviceClientDeps,
  ) {
    const address = normalizeDeviceAddress(options.host)
    const kind = protocolFromAddress('', options.protocol)
    super(buildDeviceSocketUrl(address, kind, EVENTS_PATH), deps, { timeoutMs: EVENTS_OPEN_TIMEOUT_MS, texts: eventTexts })
    this.host = address
    this.protocol = kind
    this.reconnectMs = options.reconnectMs ?? RECONNECT_MS
  }

  isOpen(): boolean {
    return this.socket?.readyState === SOCKET_OPEN
  }

  /** Completes when the stream is open; callers arriving during an attempt share it. */
  connect(): Promise<void> {
    this.manualClose = false
    return this.openOrShare()
  }

  /** Ends the client for good (until `connect()` is called again); no reconnection follows. */
  close(): void {
    const wasActive = this.socket !== null || this.attempt !== null || this.reconnectTimer !== null
    this.manualClose = true
    this.cancelReconnect()
    this.release(eventTexts.closed(this.url))
    // The socket's own close event comes later and belongs to a socket the client has let go, so
    // the end is reported here, once.
    if (wasActive) this.report('disconnected')
  }

  protected override opened(): void {
    this.report('connected')
  }

  protected frame(text: string): void {
    for (const parsed of parseFrameObjects(text)) {
      try {
        this.options.onEvent(parsed)
      } catch {
        // One event the console cannot use must not stop the ones after it.
      }
    }
  }

  /** The socket ended without the console asking: try again later. */
  protected lost(): void {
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

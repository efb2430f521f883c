// The Vornik device's request channel ("/ws"): one socket per client, requests matched to replies
// by "{type}:{subType}" alone.
import { buildDeviceSocketUrl, normalizeDeviceAddress, protocolFromAddress, type DeviceProtocol } from '../deviceAddress'
import { DeviceFailure, DeviceSocketClient, SOCKET_OPEN, failureText, type DeviceClientDeps } from './deviceSocket'
import { parseFrameObjects } from './splitConcatenatedJson'

export const CONTROL_PATH = '/ws'
export const CONTROL_OPEN_TIMEOUT_MS = 6000
export const REQUEST_TIMEOUT_MS = 12000

export const controlTexts = {
  openTimedOut: (url: string) => `连接超时：${url}`,
  openFailed: (url: string) => `WebSocket 连接失败：${url}`,
  requestTimedOut: (key: string) => `请求超时：${key}`,
  apiError: (code: string) => `Vornik API Error: code ${code}`,
  // The device gives no text of its own for these; callers must not wait forever.
  closed: (url: string) => `Vornik 控制连接已关闭：${url}`,
  dropped: (url: string) => `Vornik 控制连接已断开：${url}`,
} as const

interface Pending {
  key: string
  resolve(data: unknown): void
  reject(error: DeviceFailure): void
  timer: unknown
}

/** The key of a reply: its subType without the first "Response", so both spellings answer a request. */
export function replyKey(type: string, subType: string): string {
  return `${type}:${subType.replace('Response', '')}`
}

function codeText(code: unknown): string {
  return typeof code === 'string' || typeof code === 'number' || typeof code === 'boolean' ? String(code) : JSON.stringify(code)
}

/** The current repeater or server named in the reply to "station:getCurrent"; empty when none. */
export function stationNameOf(data: unknown): string {
  if (data === null || typeof data !== 'object') return ''
  const record = data as Record<string, unknown>
  for (const member of ['name', 'relayName', 'serverName']) {
    const value = record[member]
    if (typeof value === 'string' && value.trim() !== '') return value.trim()
  }
  return ''
}

export class VornikControlClient extends DeviceSocketClient {
  readonly host: string
  readonly protocol: DeviceProtocol

  /** The request that a reply of each key completes. */
  private readonly byKey = new Map<string, Pending>()
  /** Every request still waiting, those that lost their key to a newer one included. */
  private readonly waiting = new Set<Pending>()

  constructor(host: string, protocol: string, deps: DeviceClientDeps) {
    const address = normalizeDeviceAddress(host)
    const kind = protocolFromAddress('', protocol)
    super(buildDeviceSocketUrl(address, kind, CONTROL_PATH), deps, { timeoutMs: CONTROL_OPEN_TIMEOUT_MS, texts: controlTexts })
    this.host = address
    this.protocol = kind
  }

  /** Completes when the socket is open; callers arriving during an attempt share it. */
  connect(): Promise<void> {
    return this.openOrShare()
  }

  /** Sends a request and completes with the reply's `data`; fails with a text. */
  async request(type: string, subType: string, data: unknown = {}, timeoutMs: number = REQUEST_TIMEOUT_MS): Promise<unknown> {
    await this.connect()
    const socket = this.socket
    if (socket === null || socket.readyState !== SOCKET_OPEN) throw new DeviceFailure(controlTexts.closed(this.url))
    const key = `${type}:${subType}`
    return new Promise<unknown>((resolve, reject) => {
      const pending: Pending = { key, resolve, reject, timer: null }
      // A request already waiting under this key loses its place but keeps its own time-out.
      this.byKey.set(key, pending)
      this.waiting.add(pending)
      try {
        socket.send(JSON.stringify({ type, subType, data }))
      } catch (error) {
        this.settle(pending)
        reject(new DeviceFailure(failureText(error)))
        return
      }
      pending.timer = this.deps.timers.setTimeout(() => {
        this.settle(pending)
        reject(new DeviceFailure(controlTexts.requestTimedOut(key)))
      }, timeoutMs)
    })
  }

  getCurrentStation(): Promise<unknown> {
    return this.request('station', 'getCurrent')
  }

  /** Closes the socket and fails every waiting request and connect attempt. */
  close(): void {
    this.release(controlTexts.closed(this.url))
    this.failWaiting(controlTexts.closed(this.url))
  }

  protected lost(closed: boolean): void {
    if (closed) this.failWaiting(controlTexts.dropped(this.url))
  }

  protected frame(text: string): void {
    this.handleFrame(text)
  }

  private handleFrame(text: string): void {
    for (const reply of parseFrameObjects(text)) {
      const type = reply['type']
      const subType = reply['subType']
      if (typeof type !== 'string' || typeof subType !== 'string') continue
      const pending = this.byKey.get(replyKey(type, subType))
      if (pending === undefined) continue
      this.settle(pending)
      const code = reply['code']
      if (code === undefined || code === null || code === 0) pending.resolve(reply['data'])
      else pending.reject(new DeviceFailure(controlTexts.apiError(codeText(code))))
    }
  }

  private settle(pending: Pending): void {
    this.deps.timers.clearTimeout(pending.timer)
    this.waiting.delete(pending)
    if (this.byKey.get(pending.key) === pending) this.byKey.delete(pending.key)
  }

  private failWaiting(text: string): void {
    for (const pending of [...this.waiting]) {
      this.settle(pending)
      pending.reject(new DeviceFailure(text))
    }
  }
}

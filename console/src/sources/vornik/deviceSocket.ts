// The part of a WebSocket the device clients use. The browser's WebSocket has this shape, and so
// has the `ws` package's, which the tests run against in Node; the clients take the constructor as
// an argument so that neither is built in.

/** `readyState` values shared by every WebSocket implementation. */
export const SOCKET_CONNECTING = 0
export const SOCKET_OPEN = 1

// A handler declared through a method is checked bivariantly, so implementations whose events
// carry more members than these (the browser's MessageEvent, the `ws` package's) still fit.
type Handler<E> = { handle(event: E): void }['handle']

export interface SocketMessage {
  data: unknown
}

export interface DeviceSocket {
  readonly readyState: number
  send(text: string): void
  close(): void
  onopen: Handler<unknown> | null
  onerror: Handler<unknown> | null
  onclose: Handler<unknown> | null
  onmessage: Handler<SocketMessage> | null
}

export type DeviceSocketConstructor = new (url: string) => DeviceSocket

/** The timers the clients use; the platform's timers and fake ones in tests fit. */
export interface ClientTimers {
  setTimeout(callback: () => void, ms: number): unknown
  clearTimeout(handle: unknown): void
}

/** Closes a socket that is open or still opening; one already closing is left to finish. */
export function closeSocket(socket: DeviceSocket | null): void {
  if (socket === null || (socket.readyState !== SOCKET_OPEN && socket.readyState !== SOCKET_CONNECTING)) return
  try {
    socket.close()
  } catch {
    // Already closing: nothing left to do with it.
  }
}

/** How an open attempt ends: once, with null when the socket opened, else with the failure's text. */
export interface OpenOutcome {
  readonly promise: Promise<void>
  readonly settled: boolean
  finish(text: string | null): void
}

/** An attempt's outcome; `onSettle` runs once, before the promise settles. */
export function openOutcome(onSettle: () => void): OpenOutcome {
  let settled = false
  let resolveOpen: () => void = () => undefined
  let rejectOpen: (error: DeviceFailure) => void = () => undefined
  const promise = new Promise<void>((resolve, reject) => {
    resolveOpen = resolve
    rejectOpen = reject
  })
  return {
    promise,
    get settled() {
      return settled
    },
    finish(text) {
      if (settled) return
      settled = true
      onSettle()
      if (text === null) resolveOpen()
      else rejectOpen(new DeviceFailure(text))
    },
  }
}

/** The WebSocket and timers a device client is built with. */
export interface DeviceClientDeps {
  WebSocket: DeviceSocketConstructor
  timers: ClientTimers
}

/** One open attempt of a client's socket; callers arriving while it runs share its promise. */
interface SocketAttempt {
  readonly promise: Promise<void>
  fail(text: string): void
}

/** How long a client's socket may take to open, and what its failures say. */
export interface SocketOpening {
  timeoutMs: number
  texts: { openTimedOut(url: string): string; openFailed(url: string): string }
}

/**
 * The socket handling both device clients share: one current socket, one open attempt that every
 * caller arriving while it runs shares, and only the current socket's events passed on. The
 * handlers stay attached to a socket the client has let go, because some implementations throw
 * an error event that has no listener.
 */
export abstract class DeviceSocketClient {
  protected socket: DeviceSocket | null = null
  protected attempt: SocketAttempt | null = null

  protected constructor(
    readonly url: string,
    protected readonly deps: DeviceClientDeps,
    private readonly opening: SocketOpening,
  ) {}

  /** True while the socket is open or opening. */
  isOpenOrOpening(): boolean {
    const state = this.socket?.readyState
    return state === SOCKET_OPEN || state === SOCKET_CONNECTING
  }

  /** Ends the socket on the client's own behalf; a time-out of the open attempt calls it too. */
  abstract close(): void

  /** The current socket opened. */
  protected opened(): void {}

  /** An error while opening, or a close at any time; the socket is let go and the attempt failed. */
  protected abstract lost(closed: boolean): void

  /** One text frame of the current socket. */
  protected abstract frame(text: string): void

  /** Completes when the socket is open. */
  protected openOrShare(): Promise<void> {
    if (this.socket !== null && this.socket.readyState === SOCKET_OPEN) return Promise.resolve()
    if (this.attempt !== null) return this.attempt.promise
    return this.open()
  }

  /** Lets the socket go, closing it, and fails an open attempt still running with `text`. */
  protected release(text: string): void {
    const socket = this.socket
    const attempt = this.attempt
    this.socket = null
    this.attempt = null
    closeSocket(socket)
    attempt?.fail(text)
  }

  private open(): Promise<void> {
    const { url } = this
    const { texts } = this.opening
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
    const attempt: SocketAttempt = { promise, fail: (text) => finish(text) }
    this.attempt = attempt

    const timer = this.deps.timers.setTimeout(() => {
      finish(texts.openTimedOut(url))
      if (this.socket === socket) this.close()
    }, this.opening.timeoutMs)

    const lost = (closed: boolean): void => {
      finish(texts.openFailed(url))
      this.socket = null
      // One still connecting may never say more.
      if (socket.readyState === SOCKET_CONNECTING) {
        try {
          socket.close()
        } catch {
          // Failed sockets may refuse to close; they are gone either way.
        }
      }
      this.lost(closed)
    }
    socket.onopen = () => {
      if (this.socket !== socket) return
      this.opened()
      finish(null)
    }
    socket.onerror = () => {
      if (this.socket === socket && !outcome.settled) lost(false)
    }
    socket.onclose = () => {
      if (this.socket === socket) lost(true)
    }
    socket.onmessage = (event) => {
      if (this.socket === socket && typeof event.data === 'string') this.frame(event.data)
    }
    return promise
  }
}

/** A failure of a device client; `message` is the text shown to the operator. */
export class DeviceFailure extends Error {
  constructor(message: string) {
    super(message)
    this.name = 'DeviceFailure'
  }
}

/** The text of a thrown value, for failures that pass on what the platform said. */
export function failureText(error: unknown): string {
  if (error instanceof Error) return error.message
  return typeof error === 'string' ? error : String(error)
}

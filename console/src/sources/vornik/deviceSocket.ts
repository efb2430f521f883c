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

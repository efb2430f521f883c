// The BrandMeister last-heard feed: Socket.IO over Engine.IO 4 on a WebSocket, spoken by the
// socket.io-client library. This adapter turns the library's events into the few the reader acts
// on and never reconnects on its own: a closed feed stays closed until the operator refreshes.
import { io } from 'socket.io-client'

/** Where the feed's Socket.IO endpoint sits below the feed's base address. */
export const FEED_PATH = '/lh/socket.io/'

export interface FeedHandlers {
  /** The Engine.IO connection is open. */
  open(): void
  /** The default namespace is joined: requests may be sent. */
  connected(): void
  /** The connection failed or broke; a close follows. */
  error(): void
  /** The connection is gone, whoever ended it. Called once. */
  close(): void
  /** The argument of an "mqtt" event, unread. */
  mqtt(message: unknown): void
}

export interface FeedConnection {
  emit(event: string, ...args: unknown[]): void
  /** Closes the connection; no handler is called after this. */
  close(): void
}

/** Opens the feed below `base`; throws when `base` is no http(s) or ws(s) address. */
export type OpenFeed = (base: string, handlers: FeedHandlers) => FeedConnection

/** The server and the Socket.IO path of a feed base address (which may have a leading path of its own). */
export function feedEndpoint(base: string): { origin: string; path: string } {
  let url: URL
  try {
    url = new URL(base)
  } catch {
    throw new Error(`not a feed address: ${base}`)
  }
  if (!['http:', 'https:', 'ws:', 'wss:'].includes(url.protocol)) throw new Error(`not a feed address: ${base}`)
  const prefix = url.pathname.replace(/\/+$/, '')
  return { origin: `${url.protocol}//${url.host}`, path: `${prefix}${FEED_PATH}` }
}

export const openBrandmeisterFeed: OpenFeed = (base, handlers) => {
  const { origin, path } = feedEndpoint(base)
  const socket = io(origin, {
    path,
    transports: ['websocket'],
    reconnection: false,
    // Every connect is a connection of its own, never a namespace on a shared one.
    forceNew: true,
    autoConnect: false,
  })
  const manager = socket.io
  let opened = false
  let ended = false

  const end = (): void => {
    if (ended) return
    ended = true
    handlers.close()
  }
  manager.on('open', () => {
    opened = true
    if (!ended) handlers.open()
  })
  manager.on('error', () => {
    if (ended) return
    handlers.error()
    // Before the connection opened the library gives up without a close event; the socket is gone all the same.
    if (!opened) end()
  })
  // A namespace refusal also ends here: the library then closes the whole connection.
  manager.on('close', end)
  socket.on('disconnect', end)
  socket.on('connect', () => {
    if (!ended) handlers.connected()
  })
  socket.on('mqtt', (message: unknown) => {
    if (!ended) handlers.mqtt(message)
  })
  socket.connect()

  return {
    emit(event, ...args) {
      if (!ended) socket.emit(event, ...args)
    },
    close() {
      ended = true
      // Also while the engine is still opening: the last socket leaving closes the manager and its engine.
      socket.disconnect()
    },
  }
}

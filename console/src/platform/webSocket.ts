// The page's WebSocket, handed to the device clients by the composition root; the clients take the
// constructor as an argument so that tests can run them against the `ws` package in Node.

/** The browser's WebSocket constructor; throws when the page has none. */
export function pageWebSocket(): typeof WebSocket {
  const constructor = globalThis.WebSocket as typeof WebSocket | undefined
  if (typeof constructor !== 'function') throw new Error('WebSocket is not available in this page')
  return constructor
}

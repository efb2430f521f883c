// The window asks the page to store what is pending before it closes. The host's bridge dispatches
// a cancelable request event; a page that cancels it has taken the request and answers with the
// done event once its writes have completed. A page that does not take it (the manual) lets the
// window close at once; a page that never answers is given up on by the host after a short wait.

export const HOST_WRITE_REQUEST_EVENT = 'corvane-host-write-pending'
export const HOST_WRITE_DONE_EVENT = 'corvane-host-written'
/** The request's detail when the window has handed the page every key it took before the close. */
export const HOST_KEYS_DELIVERED = 'keys-delivered'

export interface EventTargetLike {
  addEventListener(type: string, listener: (event: Event) => void, capture?: boolean): void
  removeEventListener(type: string, listener: (event: Event) => void, capture?: boolean): void
  dispatchEvent(event: Event): boolean
}

/** Whether the request says every key typed before the close has reached the page. */
export function keysDelivered(request: Event): boolean {
  return (request as CustomEvent).detail === HOST_KEYS_DELIVERED
}

/** Answers every write request of the host with `write`, done or failed. Returns the unsubscriber. */
export function answerHostWriteRequests(
  target: EventTargetLike,
  write: (request: Event) => Promise<unknown>,
): () => void {
  const onRequest = (event: Event): void => {
    event.preventDefault()
    const done = (): void => void target.dispatchEvent(new Event(HOST_WRITE_DONE_EVENT))
    // A write that fails must not keep the window open: the host closes on the answer either way.
    Promise.resolve()
      .then(() => write(event))
      .then(done, (error: unknown) => {
        console.error('pending writes failed before the window closed', error)
        done()
      })
  }
  target.addEventListener(HOST_WRITE_REQUEST_EVENT, onRequest)
  return () => target.removeEventListener(HOST_WRITE_REQUEST_EVENT, onRequest)
}

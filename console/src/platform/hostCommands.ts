// The window's command channel: `window.corvaneHost.invoke(command, args)` exists only inside the
// application window, for pages of the console's origin. In a plain browser there is no channel, and
// callers take their browser path instead.

export const HOST_EVENT = 'corvane-host-event'

export interface HostCommands {
  invoke(command: string, args?: unknown): Promise<unknown>
}

interface WindowWithHost {
  corvaneHost?: { invoke?: unknown }
}

/** The channel of the window the page runs in, or null outside the window. */
export function hostCommands(scope: unknown = globalThis): HostCommands | null {
  const host = (scope as WindowWithHost | null)?.corvaneHost
  if (!host || typeof host.invoke !== 'function') return null
  const invoke = host.invoke as (command: string, args: unknown) => Promise<unknown>
  return { invoke: (command, args) => invoke.call(host, command, args === undefined ? null : args) }
}

/** A message the host pushes to the page: a channel name and its JSON payload. */
export interface HostEvent {
  channel: string
  payload: unknown
}

export interface HostEventTarget {
  addEventListener(type: string, listener: (event: Event) => void): void
  removeEventListener(type: string, listener: (event: Event) => void): void
}

/** Calls `handler` for each host event on `channel`; the detail is a JSON text {channel, payload}. Returns the unsubscriber. */
export function onHostEvent(target: HostEventTarget, channel: string, handler: (payload: unknown) => void): () => void {
  const listener = (event: Event): void => {
    const detail = (event as CustomEvent<unknown>).detail
    if (typeof detail !== 'string') return
    let parsed: unknown
    try {
      parsed = JSON.parse(detail)
    } catch {
      return
    }
    if (typeof parsed !== 'object' || parsed === null) return
    const message = parsed as Partial<HostEvent>
    if (message.channel === channel) handler(message.payload)
  }
  target.addEventListener(HOST_EVENT, listener)
  return () => target.removeEventListener(HOST_EVENT, listener)
}

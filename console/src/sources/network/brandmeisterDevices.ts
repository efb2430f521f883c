// BrandMeister device records looked up through the host, one request per DMR id for the console's
// lifetime. An answer of the API (a device, or none) is kept; a request that failed or timed out is
// not, so a later record of that id asks again. At most a few requests run at once: the history burst
// of a talkgroup would otherwise hold every host connection and make saves wait behind it.
import { normaliseDevice, type BmDevice } from './brandmeisterRecords'
import { field, isObject, isSuccess, parseJson, type HostFetch } from './hostRequests'

export const DEVICE_PATH = '/api/brandmeister/device'

/** Device requests that may run at once; the others wait their turn. */
export const DEVICE_LOOKUP_LIMIT = 4

export interface DeviceCache {
  /** The device of a DMR id (digits), null when there is none; rejects when the host had no answer of the API. */
  lookup(id: string): Promise<BmDevice | null>
  /** How many ids have a kept answer. */
  readonly size: number
  /** Requests running now. */
  readonly running: number
}

export interface DeviceCacheOptions {
  limit?: number
  warn?(message: string, error: unknown): void
}

export function createDeviceCache(fetch: HostFetch, options: DeviceCacheOptions = {}): DeviceCache {
  const limit = Math.max(1, options.limit ?? DEVICE_LOOKUP_LIMIT)
  const answers = new Map<string, BmDevice | null>()
  // Lookups of one id that overlap share one request.
  const asking = new Map<string, Promise<BmDevice | null>>()
  const waiting: Array<() => void> = []
  let running = 0

  async function turn(): Promise<void> {
    if (running < limit) {
      running += 1
      return
    }
    await new Promise<void>((resolve) => waiting.push(resolve))
  }

  function done(): void {
    const next = waiting.shift()
    // The freed place passes straight to the next waiting request.
    if (next !== undefined) next()
    else running -= 1
  }

  async function ask(id: string): Promise<BmDevice | null> {
    await turn()
    try {
      const reply = await fetch(`${DEVICE_PATH}?id=${encodeURIComponent(id)}`, { cache: 'no-store' })
      const body = parseJson(await reply.text())
      if (!isSuccess(reply.status) || !isObject(body) || body['ok'] !== true) {
        const error = isObject(body) && typeof body['error'] === 'string' ? `: ${body['error']}` : ''
        throw new Error(`device lookup of ${id} failed (HTTP ${reply.status})${error}`)
      }
      const device = normaliseDevice(field(body, 'device'))
      answers.set(id, device)
      return device
    } finally {
      done()
    }
  }

  return {
    lookup(id) {
      if (answers.has(id)) return Promise.resolve(answers.get(id) ?? null)
      const pending = asking.get(id)
      if (pending !== undefined) return pending
      const request = ask(id).finally(() => asking.delete(id))
      asking.set(id, request)
      return request
    },
    get size() {
      return answers.size
    },
    get running() {
      return running
    },
  }
}

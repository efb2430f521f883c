// BrandMeister device records looked up through the host, one request per DMR id for the console's
// lifetime: a JSON reply is kept whatever it says (no device, an error reply), a failed request is not.
import { normaliseDevice, type BmDevice } from './brandmeisterRecords'
import { field, isObject, parseJson, type HostFetch } from './hostRequests'

export const DEVICE_PATH = '/api/brandmeister/device'

export interface DeviceCache {
  /** The device of a DMR id (digits), null when there is none; rejects when the host gave no JSON reply. */
  lookup(id: string): Promise<BmDevice | null>
  /** How many ids have a kept answer. */
  readonly size: number
}

export function createDeviceCache(fetch: HostFetch): DeviceCache {
  const answers = new Map<string, BmDevice | null>()
  // Lookups of one id that overlap share one request.
  const asking = new Map<string, Promise<BmDevice | null>>()

  async function ask(id: string): Promise<BmDevice | null> {
    const reply = await fetch(`${DEVICE_PATH}?id=${encodeURIComponent(id)}`, { cache: 'no-store' })
    const body = parseJson(await reply.text())
    if (body === undefined) throw new Error(`device lookup of ${id}: the reply is not JSON (HTTP ${reply.status})`)
    const device = isObject(body) ? normaliseDevice(field(body, 'device')) : null
    answers.set(id, device)
    return device
  }

  return {
    lookup(id) {
      if (answers.has(id)) return Promise.resolve(answers.get(id) ?? null)
      const running = asking.get(id)
      if (running !== undefined) return running
      const request = ask(id).finally(() => asking.delete(id))
      asking.set(id, request)
      return request
    },
    get size() {
      return answers.size
    },
  }
}

// Grid locator → place name, from the grid-to-address service: requests spaced 650 ms apart,
// answers cached for good and kept in the key-value store.
import { keepAside } from '../log/activity'
import type { Bilingual } from '../log/types'
import type { KeyValueStore } from '../platform/keyValueStore'
import { isGridLocator } from './gridLocator'
import {
  LookupFailure,
  getText,
  jsonObject,
  nonEmptyText,
  sameText,
  serviceUrl,
  type LookupFetch,
  type LookupTimers,
} from './lookupRequest'

export const GRID_ADDRESS_CACHE_KEY = 'corvane-grid-address-cache-v1'
export const GRID_REQUEST_SPACING_MS = 650
// The service gives no bound of its own; without one a hung request would hold its callers for ever.
export const GRID_REQUEST_TIMEOUT_MS = 10000

export const gridAddressTexts = {
  notConfigured: { zh: '未设置网格地址服务地址', en: 'The grid-to-address service is not configured' },
  failed: sameText('grid2addr failed'),
  timedOut: sameText('grid2addr timed out'),
  http: (status: number): Bilingual => sameText(`grid2addr HTTP ${status}`),
} as const

export interface GridAddressCacheRead {
  cache: Map<string, string>
  /** Something in the stored text could not be used and would be lost by the next write. */
  unreadable: boolean
}

/** Reads the stored cache: a JSON object of locator → non-empty place name; anything else is dropped. */
export function readGridAddressCache(text: string | null): GridAddressCacheRead {
  const cache = new Map<string, string>()
  if (text === null) return { cache, unreadable: false }
  const stored = jsonObject(text)
  if (stored === null) return { cache, unreadable: true }
  let unreadable = false
  for (const [key, value] of Object.entries(stored)) {
    const grid = key.trim().toUpperCase()
    if (isGridLocator(grid) && typeof value === 'string' && value !== '') cache.set(grid, value)
    else unreadable = true
  }
  return { cache, unreadable }
}

/** The place name of the service's `data`: province, city and district, each only once. */
export function placeFromData(data: Record<string, unknown>): string {
  const names: string[] = []
  for (const member of ['province', 'city', 'district']) {
    const name = nonEmptyText(data[member])
    if (name !== '' && !names.includes(name)) names.push(name)
  }
  return names.join(' ')
}

export interface GridAddressDeps {
  /** The service's base address; empty when it is not configured. */
  baseUrl: string
  fetch: LookupFetch
  store: KeyValueStore
  timers: LookupTimers
  now(): number
  /** The stored cache could not be read in full; its text was kept under `asideKey`. */
  onUnreadableCache?(asideKey: string): void
  onWriteError?(error: unknown): void
}

export interface GridAddressLookup {
  /** The place name of a locator; empty for a text that is no locator or a place the service leaves empty. */
  lookup(grid: string): Promise<string>
  cached(grid: string): string | undefined
}

export function createGridAddressLookup(deps: GridAddressDeps): GridAddressLookup {
  const stored = deps.store.get(GRID_ADDRESS_CACHE_KEY)
  const { cache, unreadable } = readGridAddressCache(stored)
  if (unreadable && stored !== null) {
    try {
      deps.onUnreadableCache?.(keepAside(deps.store, GRID_ADDRESS_CACHE_KEY, stored, new Date(deps.now())))
    } catch (error) {
      deps.onWriteError?.(error)
    }
  }

  // Each request takes the next free slot at once, so requests that start together are spaced
  // too, not released together after the same wait.
  let lastSlot = Number.NEGATIVE_INFINITY
  const inFlight = new Map<string, Promise<string>>()

  const waitForSlot = async (): Promise<void> => {
    const now = deps.now()
    const slot = Math.max(now, lastSlot + GRID_REQUEST_SPACING_MS)
    lastSlot = slot
    if (slot > now) await new Promise<void>((resolve) => deps.timers.setTimeout(resolve, slot - now))
  }

  const writeCache = (): void => {
    try {
      deps.store.set(GRID_ADDRESS_CACHE_KEY, JSON.stringify(Object.fromEntries(cache)))
    } catch (error) {
      deps.onWriteError?.(error)
    }
  }

  const request = async (grid: string, url: string): Promise<string> => {
    await waitForSlot()
    const reply = await getText(url, {
      fetch: deps.fetch,
      timers: deps.timers,
      timeoutMs: GRID_REQUEST_TIMEOUT_MS,
      timedOut: gridAddressTexts.timedOut,
      unreachable: gridAddressTexts.failed,
    })
    if (reply.status < 200 || reply.status > 299) throw new LookupFailure(gridAddressTexts.http(reply.status))
    const body = jsonObject(reply.text)
    const data = body?.['data']
    if (body === null || body['retcode'] !== 0 || data === null || typeof data !== 'object') {
      const message = nonEmptyText(body?.['retmsg'])
      throw new LookupFailure(message === '' ? gridAddressTexts.failed : sameText(message))
    }
    const place = placeFromData(data as Record<string, unknown>)
    if (place !== '') {
      cache.set(grid, place)
      writeCache()
    }
    return place
  }

  return {
    async lookup(text) {
      const grid = text.trim().toUpperCase()
      if (!isGridLocator(grid)) return ''
      const known = cache.get(grid)
      if (known !== undefined) return known
      const url = serviceUrl(deps.baseUrl, `/api/grid2addr/${encodeURIComponent(grid)}`)
      if (url === null) throw new LookupFailure(gridAddressTexts.notConfigured)
      // Lookups of a locator already on its way share its answer rather than take a slot of their own.
      const pending = inFlight.get(grid)
      if (pending) return pending
      const started = request(grid, url).finally(() => inFlight.delete(grid))
      inFlight.set(grid, started)
      return started
    },
    cached: (text) => cache.get(text.trim().toUpperCase()),
  }
}

// Where heard stations are: the grid-to-address and position lookups, made from the installation's
// service addresses as they are when a lookup is first asked for (start-up reads them from the host).
import { createGridAddressLookup } from '../profiles/gridAddress'
import type { LookupFetch, LookupTimers } from '../profiles/lookupRequest'
import { createPositionLookup, type HeardStation, type PlaceResult, type PositionLookup } from '../profiles/positionLookup'
import type { KeyValueStore } from '../platform/keyValueStore'
import type { InstallationSettings } from '../remote/installation'

export interface PlaceLookupDeps {
  settings(): Pick<InstallationSettings, 'gridServiceBase' | 'positionServiceBase'>
  store: KeyValueStore
  fetch: LookupFetch
  timers: LookupTimers
  now(): number
  onWriteError?(error: unknown): void
}

export interface PlaceLookups {
  lookupPosition(station: HeardStation): Promise<PlaceResult | null>
}

export function createPlaceLookups(deps: PlaceLookupDeps): PlaceLookups {
  let made: { gridBase: string; positionBase: string; position: PositionLookup } | null = null

  const current = (): PositionLookup => {
    const { gridServiceBase, positionServiceBase } = deps.settings()
    if (made?.gridBase === gridServiceBase && made.positionBase === positionServiceBase) return made.position
    const grid = createGridAddressLookup({
      baseUrl: gridServiceBase,
      fetch: deps.fetch,
      store: deps.store,
      timers: deps.timers,
      now: deps.now,
      onWriteError: deps.onWriteError,
    })
    const position = createPositionLookup({
      baseUrl: positionServiceBase,
      fetch: deps.fetch,
      timers: deps.timers,
      now: deps.now,
      gridAddress: (locator) => grid.lookup(locator),
    })
    made = { gridBase: gridServiceBase, positionBase: positionServiceBase, position }
    return position
  }

  return { lookupPosition: (station) => current().lookup(station) }
}

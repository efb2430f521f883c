// What the two hotspot readers share: their dependencies, the prefill from the lookup index, and
// one fetch per device page at a time.
import { fetchThroughHost, type HostFetchDeps, type ThroughHostOptions } from './hostFetch'

/** The values of a station's profile that a heard station is prefilled with. */
export interface StationValues {
  qth: string
  device: string
  power: string
  mode: string
}

/** The lookup index entry of exactly this callsign, if there is one. */
export type ProfileLookup = (callsign: string) => StationValues | undefined

export interface DashboardReaderDeps extends HostFetchDeps {
  now(): Date
  lookupProfile: ProfileLookup
}

export interface SharedFetch {
  /** The body of `url`; a read that starts while the same page is still being fetched waits for that fetch. */
  get(url: string, options: Omit<ThroughHostOptions, 'signal'>): Promise<string>
  /** Gives up the fetch in flight (the reader stopped). */
  abort(): void
}

/**
 * Reads come every 3000 ms and a fetch may take 3500 ms. Were each read to fetch anew, a device
 * that stopped answering would never show its failure: every read would be overtaken before its
 * time-out. A newer read therefore waits for the fetch in flight and reports how it ends.
 */
export function createSharedFetch(deps: HostFetchDeps): SharedFetch {
  let pending: { url: string; body: Promise<string>; controller: AbortController } | null = null
  return {
    get(url, options) {
      if (pending !== null && pending.url === url) return pending.body
      const controller = new AbortController()
      const body = fetchThroughHost(url, { ...options, signal: controller.signal }, deps)
      const entry = { url, body, controller }
      pending = entry
      const settled = (): void => {
        if (pending === entry) pending = null
      }
      body.then(settled, settled)
      return body
    },
    abort() {
      const entry = pending
      pending = null
      entry?.controller.abort()
    },
  }
}

/** The prefill of a heard station: the profile's values, each empty when there is none. */
export function profileValues(lookup: ProfileLookup, callsign: string): StationValues {
  const found = lookup(callsign)
  return {
    qth: found?.qth ?? '',
    device: found?.device ?? '',
    power: found?.power ?? '',
    mode: found?.mode ?? '',
  }
}

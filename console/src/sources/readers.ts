// The reader of each source kind, registered once. A source without a reader here is shown as not
// available in this build rather than pretending to read.
import type { Timers } from '../platform/timers'
import type { DashboardReaderDeps } from './dashboard/dashboardRead'
import { createHamboxReader } from './dashboard/hamboxReader'
import { createMmdvmReader } from './dashboard/mmdvmReader'
import { createBrandmeisterReader } from './network/brandmeisterReader'
import { createDstarReader, createYsfReader } from './network/dashboardReaders'
import type { NetworkReaderDeps } from './network/networkReaders'
import type { SourceReader } from './types'
import { createVornikReader, type VornikReaderDeps } from './vornik/vornikReader'

/** What the readers may need from the console; readers that need more add it here. */
export interface SourceReaderDeps {
  now(): Date
  timers: Timers
  vornik: Omit<VornikReaderDeps, 'now' | 'timers'>
  network: NetworkReaderDeps
  /** The MMDVM and HAMBOX hotspots, read through the host. */
  dashboards: Omit<DashboardReaderDeps, 'now' | 'timers'>
}

export function createSourceReaders(deps: SourceReaderDeps): SourceReader[] {
  const { now, timers } = deps
  return [
    createVornikReader({ ...deps.vornik, now, timers }),
    createMmdvmReader({ ...deps.dashboards, now, timers }),
    createHamboxReader({ ...deps.dashboards, now, timers }),
    createBrandmeisterReader({ ...deps.network, now, timers }),
    createYsfReader({ ...deps.network, now, timers }),
    createDstarReader({ ...deps.network, now, timers }),
  ]
}

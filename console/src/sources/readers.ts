// The reader of each source kind, registered once. A source without a reader here is shown as not
// available in this build rather than pretending to read.
import type { Timers } from '../platform/timers'
import type { SourceReader } from './types'
import { createVornikReader, type VornikReaderDeps } from './vornik/vornikReader'

/** What the readers may need from the console; readers that need more add it here. */
export interface SourceReaderDeps {
  now(): Date
  timers: Timers
  vornik: Omit<VornikReaderDeps, 'now' | 'timers'>
}

export function createSourceReaders(deps: SourceReaderDeps): SourceReader[] {
  const { now, timers } = deps
  return [createVornikReader({ ...deps.vornik, now, timers })]
}

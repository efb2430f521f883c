// The reader of each source kind, registered once. A source without a reader here is shown as not
// available in this build rather than pretending to read.
import type { Timers } from '../platform/timers'
import type { SourceReader } from './types'

/** What the readers may need from the console; readers that need more add it here. */
export interface SourceReaderDeps {
  now(): Date
  timers: Timers
}

export function createSourceReaders(deps: SourceReaderDeps): SourceReader[] {
  void deps
  return []
}

// The messages between the page and the import worker.
import type { StationProfile } from '../stationProfile'
import type { ImportedEntry, ImportProgress, ImportResult } from './importJob'
import type { LogFile } from './logFile'

export type ToImportWorker =
  | { kind: 'start'; files: LogFile[]; now: string }
  | { kind: 'stored'; profiles: StationProfile[] }

export type FromImportWorker =
  | { kind: 'progress'; progress: ImportProgress }
  | { kind: 'need'; callsigns: string[] }
  /** The stations arrive in pieces, so no single message is a long task for the page. */
  | { kind: 'entries'; entries: ImportedEntry[] }
  | { kind: 'done'; result: Omit<ImportResult, 'entries'> }
  | { kind: 'failed'; message: string }

export const ENTRIES_PER_MESSAGE = 1000

// One import from the picked files to the merged profiles, without touching the store: it asks
// for the stored profiles of the stations it read and hands back what they become. The page
// takes the result in one step, or drops it when the operator cancels.
import type { Bilingual } from '../../log/types'
import type { StationProfile } from '../stationProfile'
import type { ImportProblem, ImportedContact } from './contact'
import { changedBy, foldContacts, mergeStation } from './importMerge'
import { readLogFile, type ExcelJs, type LogFile } from './logFile'

export interface ImportProgress {
  phase: 'reading' | 'merging'
  filesDone: number
  files: number
  contacts: number
  added: number
  updated: number
}

export interface RefusedFile {
  file: string
  reason: Bilingual
}

/** One station after the import: what the import made of it and what the store gets. */
export interface ImportedEntry {
  imported: StationProfile
  merged: StationProfile
}

export interface ImportResult {
  contacts: number
  added: number
  updated: number
  problems: ImportProblem[]
  refused: RefusedFile[]
  /** Stations whose stored profile changes (new ones included), in the order they were first read. */
  entries: ImportedEntry[]
}

export interface ImportJobDeps {
  now: string
  excel(): Promise<ExcelJs>
  /** The stored profiles of these callsigns, as they are at this moment. */
  stored(callsigns: readonly string[]): Promise<ReadonlyMap<string, StationProfile>>
  progress(progress: ImportProgress): void
  /** Lets the page answer between pieces of work. */
  pause(): Promise<void>
}

const PROGRESS_EVERY = 5000

export async function runImportJob(files: readonly LogFile[], deps: ImportJobDeps): Promise<ImportResult> {
  const contacts: ImportedContact[] = []
  const problems: ImportProblem[] = []
  const refused: RefusedFile[] = []
  const progress: ImportProgress = { phase: 'reading', filesDone: 0, files: files.length, contacts: 0, added: 0, updated: 0 }
  deps.progress({ ...progress })
  for (const file of files) {
    const before = contacts.length
    const reading = await readLogFile(file, deps.excel, (count) => {
      progress.contacts = before + count
      deps.progress({ ...progress })
    })
    if (reading.ok) {
      // one by one: spreading 100,000 arguments overflows a worker's stack
      for (const contact of reading.contacts) contacts.push(contact)
      for (const problem of reading.problems) problems.push(problem)
    } else {
      refused.push({ file: file.name, reason: reading.reason })
    }
    progress.filesDone++
    progress.contacts = contacts.length
    deps.progress({ ...progress })
    await deps.pause()
  }

  progress.phase = 'merging'
  deps.progress({ ...progress })
  const stations = foldContacts(contacts, deps.now)
  const stored = await deps.stored([...stations.keys()])
  const entries: ImportedEntry[] = []
  let done = 0
  for (const [callsign, station] of stations) {
    const before = stored.get(callsign)
    const merged = mergeStation(before, station.profile, deps.now)
    if (changedBy(before, merged)) {
      entries.push({ imported: station.profile, merged })
      if (before) progress.updated++
      else progress.added++
    }
    if (++done % PROGRESS_EVERY === 0) {
      deps.progress({ ...progress })
      await deps.pause()
    }
  }
  deps.progress({ ...progress })
  return { contacts: contacts.length, added: progress.added, updated: progress.updated, problems, refused, entries }
}

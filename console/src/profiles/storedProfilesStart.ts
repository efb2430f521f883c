// The first thing the console's script does: start the profile worker, so the stored profile
// store and the base library are read while the rest of the script runs and the form is drawn.
import { fetchText } from '../platform/fetchText'
import { DEFAULT_DATABASE_NAME } from '../platform/idbDatabase'
import { readStoredTexts } from '../platform/idbRead'
import { BASE_LIBRARY_URL } from './baseLibrary'
import { LIBRARY_MARK_KEY } from './libraryMark'
import { PROFILES_KEY } from './profileStore'
import { STORED_WORKER_NAME } from './storedProfilesLoad'
import { createStoredProfilesSource, pageStoredRunner, workerStoredRunner, type StoredProfilesSource, type StoredRunner } from './storedProfilesSource'

function startStoredProfiles(database: string, pageAddress: string): StoredProfilesSource {
  const url = new URL(BASE_LIBRARY_URL, pageAddress).href
  const page: StoredRunner = pageStoredRunner({
    readStored: async () => {
      if (typeof indexedDB === 'undefined') throw new Error('IndexedDB is not available')
      const [profiles, mark] = await readStoredTexts(indexedDB, database, [PROFILES_KEY, LIBRARY_MARK_KEY])
      return { profiles: profiles ?? null, mark: mark ?? null }
    },
    fetchText,
    libraryUrl: url,
    now: () => new Date().toISOString(),
  })
  if (typeof Worker === 'undefined') return createStoredProfilesSource(page)
  try {
    worker = new Worker(new URL('./storedProfiles.worker.ts', import.meta.url), {
      type: 'module',
      name: `${STORED_WORKER_NAME} ${database} ${url}`,
    })
  } catch {
    return createStoredProfilesSource(page)
  }
  return createStoredProfilesSource(workerStoredRunner(worker, database, url, page))
}

let worker: Worker | null = null

/** The form's first frame is drawn: the worker may start handing the store over. */
export function storedFormDrawn(): void {
  try {
    worker?.postMessage({ kind: 'drawn' })
  } catch {
    // the worker starts by itself a little later
  }
}

export const startupStoredProfiles = startStoredProfiles(DEFAULT_DATABASE_NAME, window.location.href)

// Reads the stored profile store and the base library away from the page's thread (see
// storedProfilesLoad.ts). It starts the moment it runs, from the names it was given, so the read
// is under way while the page is still opening its store and drawing the form.
import { fetchText } from '../platform/fetchText'
import { readStoredTexts } from '../platform/idbRead'
import { LIBRARY_MARK_KEY } from './libraryMark'
import { PROFILES_KEY } from './profileStore'
import { STORED_WORKER_NAME, runStoredLoad, type StoredMessage } from './storedProfilesLoad'

export type StoredRequest = { kind: 'load'; database: string; url: string } | { kind: 'want'; callsigns: string[] }

interface WorkerScope {
  name?: string
  onmessage: ((event: MessageEvent<StoredRequest>) => void) | null
  postMessage(message: StoredMessage): void
}

const scope = self as unknown as WorkerScope
let started = false
let wishes: string[] = []

/** A turn for the messages waiting (a wish of the page's), without the clamping of nested timers. */
function nextTurn(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel()
    channel.port1.onmessage = () => {
      channel.port1.close()
      resolve()
    }
    channel.port2.postMessage(null)
  })
}

function start(database: string, url: string): void {
  if (started) return
  started = true
  void runStoredLoad(
    {
      readStored: async () => {
        const [profiles, mark] = await readStoredTexts(indexedDB, database, [PROFILES_KEY, LIBRARY_MARK_KEY])
        return { profiles: profiles ?? null, mark: mark ?? null }
      },
      fetchText,
      libraryUrl: url,
      now: () => new Date().toISOString(),
      wanted: () => wishes.splice(0),
      yieldTurn: nextTurn,
    },
    (message) => scope.postMessage(message),
  )
}

const [name, database, url] = (scope.name ?? '').split(' ')
if (name === STORED_WORKER_NAME && database && url) start(database, url)

// the same request by message, where a worker is not given its name
scope.onmessage = (event) => {
  const request = event.data
  if (request?.kind === 'load') start(request.database, request.url)
  else if (request?.kind === 'want') wishes.push(...request.callsigns.filter((c) => typeof c === 'string'))
}

// Reads the stored profile store and the base library away from the page's thread (see
// storedProfilesLoad.ts). It starts the moment it runs, from the names it was given, so the stored
// text is read while the page is still opening its store and drawing the form; its pieces wait
// until the form is drawn (the page says so), so the drawing has the machine to itself.
import { fetchText } from '../platform/fetchText'
import { readStoredTexts } from '../platform/idbRead'
import { LIBRARY_MARK_KEY } from './libraryMark'
import { createPacedPost } from './pacedPost'
import { PROFILES_KEY } from './profileStore'
import { STORED_WORKER_NAME, runStoredLoad, type StoredMessage } from './storedProfilesLoad'

export type StoredRequest =
  | { kind: 'load'; database: string; url: string }
  | { kind: 'want'; callsigns: string[] }
  /** The page has taken a piece: the next may follow. */
  | { kind: 'took' }
  /** The page has drawn its form: the pieces may start. */
  | { kind: 'drawn' }

interface WorkerScope {
  name?: string
  onmessage: ((event: MessageEvent<StoredRequest>) => void) | null
  postMessage(message: StoredMessage): void
}

const scope = self as unknown as WorkerScope
let started = false
let wishes: string[] = []
const paced = createPacedPost((message) => scope.postMessage(message))
// Held until the page says its form is drawn; a page that never says is not waited for long.
const HOLD_AT_MOST_MS = 1000
let drawn = false
let wake: (() => void) | null = null
const wakeUp = (): void => {
  wake?.()
  wake = null
}
setTimeout(() => {
  drawn = true
  wakeUp()
}, HOLD_AT_MOST_MS)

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
      held: () => !drawn,
      woken: () => new Promise<void>((resolve) => (wake = resolve)),
    },
    (message) => paced.post(message),
  )
}

const [name, database, url] = (scope.name ?? '').split(' ')
if (name === STORED_WORKER_NAME && database && url) start(database, url)

// the same request by message, where a worker is not given its name
scope.onmessage = (event) => {
  const request = event.data
  if (request?.kind === 'load') start(request.database, request.url)
  else if (request?.kind === 'took') paced.took()
  else if (request?.kind === 'drawn') drawn = true
  else if (request?.kind === 'want') wishes.push(...request.callsigns.filter((c) => typeof c === 'string'))
  wakeUp()
}

// Fetches and reads the base library away from the page's thread: several megabytes of JSON are
// read, and every profile the page's store does not hold yet is merged, here, while the page
// starts and answers keystrokes; only small pieces cross over.
import { fetchText } from '../platform/fetchText'
import { WORKER_NAME, startLibraryLoad, type LibraryLoad, type LibraryMessage, type LibraryPlan } from './baseLibraryLoad'

export type LibraryRequest =
  | { id: number; kind: 'load'; url: string }
  | ({ id: number; kind: 'plan' } & LibraryPlan)
  | { id: number; kind: 'release' }

export type LibraryReply = LibraryMessage & { id: number }

interface WorkerScope {
  name?: string
  onmessage: ((event: MessageEvent<LibraryRequest>) => void) | null
  postMessage(message: LibraryReply): void
}

const scope = self as unknown as WorkerScope
const loads = new Map<number, LibraryLoad>()

function start(id: number, url: string): void {
  loads.set(id, startLibraryLoad(fetchText, url, (message) => scope.postMessage({ ...message, id })))
}

// The worker's name carries the library's address: the first load (id 0) starts the moment the
// worker runs. A message would reach it only once the page's thread is free again, and at start
// that thread is busy drawing the form.
const named = scope.name?.startsWith(`${WORKER_NAME} `) ? scope.name.slice(WORKER_NAME.length + 1) : ''
if (named !== '') start(0, named)

scope.onmessage = (event) => {
  const request = event.data
  const { id } = request
  if (request.kind === 'load') {
    if (!loads.has(id)) start(id, request.url)
  } else if (request.kind === 'plan') {
    loads.get(id)?.plan({ stored: request.stored, now: request.now, ...(request.held !== undefined ? { held: request.held } : {}) })
  } else {
    loads.get(id)?.release()
    loads.delete(id)
  }
}

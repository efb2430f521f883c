// Where the page gets the base library from: the library worker where one can run, the page
// itself otherwise. The start-up's load begins before anything else, while the page is still
// opening its store and drawing the form; the merge takes it over when its turn comes.
import { BASE_LIBRARY_URL, type FetchText } from './baseLibrary'
import type { LibraryReply, LibraryRequest } from './baseLibrary.worker'
import { WORKER_NAME, startLibraryLoad, type LibraryEnd, type LibraryMessage, type LibraryPlan } from './baseLibraryLoad'

/** What a load sends the merge before its end. */
export type LibraryPart = Exclude<LibraryMessage, { kind: 'end' }>

/** One load as the merge sees it. */
export interface BaseLibraryLoading {
  /** Resolves with the end, after every part has gone to `onPart`. Never rejects. */
  readonly end: Promise<LibraryEnd>
  /** The merge is over; the load may forget the file. */
  release(): void
}

export interface BaseLibrarySource {
  /** Starts a load now; the next `load` takes it over instead of fetching again. */
  prefetch(): void
  load(plan: LibraryPlan, onPart: (part: LibraryPart) => void): BaseLibraryLoading
}

/** One load of a runner: it posts its parts and then its end. */
export interface RunnerLoad {
  plan(plan: LibraryPlan): void
  release(): void
}

export type LibraryRunner = (post: (message: LibraryMessage) => void) => RunnerLoad

function failure(error: unknown): LibraryEnd {
  const text = error instanceof Error ? error.message : String(error)
  return { ok: false, message: { zh: text, en: text } }
}

interface Started {
  load: RunnerLoad
  buffered: LibraryMessage[]
  listener: ((message: LibraryMessage) => void) | null
}

/** A source over a runner: the page's own (`pageRunner`) or the worker's (`workerRunner`). */
export function createBaseLibrarySource(run: LibraryRunner): BaseLibrarySource {
  let prefetched: Started | null = null

  const start = (): Started => {
    const started: Started = { load: { plan: () => {}, release: () => {} }, buffered: [], listener: null }
    let ended = false
    const post = (message: LibraryMessage): void => {
      if (ended) return
      if (message.kind === 'end') ended = true
      if (started.listener) started.listener(message)
      else started.buffered.push(message)
    }
    try {
      started.load = run(post)
    } catch (error) {
      post({ kind: 'end', ...failure(error) })
    }
    return started
  }

  return {
    prefetch() {
      prefetched ??= start()
    },
    load(plan, onPart) {
      const started = prefetched ?? start()
      prefetched = null
      const end = new Promise<LibraryEnd>((resolve) => {
        const take = (message: LibraryMessage): void => {
          if (message.kind === 'end') {
            const { kind: _kind, ...result } = message
            resolve(result)
          } else {
            onPart(message)
          }
        }
        started.listener = take
        const earlier = started.buffered
        started.buffered = []
        for (const message of earlier) take(message)
      })
      started.load.plan(plan)
      return { end, release: () => started.load.release() }
    },
  }
}

/** Reads the library on the page's own thread. */
export function pageRunner(fetchText: FetchText): LibraryRunner {
  return (post) => {
    const load = startLibraryLoad(fetchText, BASE_LIBRARY_URL, post)
    return { plan: (plan) => load.plan(plan), release: () => load.release() }
  }
}

/** What the runner needs of a worker; a real `Worker` has it. */
export interface LibraryWorkerPort {
  postMessage(message: LibraryRequest): void
  onmessage: ((event: MessageEvent) => void) | null
  onerror: ((event: ErrorEvent) => void) | null
  terminate(): void
}

interface WorkerLoad {
  post(message: LibraryMessage): void
  /** Something arrived from the worker for this load. */
  heard: boolean
  plan: LibraryPlan | null
  /** The page's own load that took over from a broken worker. */
  replacement: RunnerLoad | null
  ended: boolean
}

/**
 * Reads the library in a worker. When the worker fails, a load it has not answered yet goes on in
 * the page (`fallback`), as does every later one; a load cut off half-way ends as failed. A worker
 * started with the library's address in its name (`startedLoad`) has begun load 0 by itself.
 */
export function workerRunner(port: LibraryWorkerPort, url: string, fallback: LibraryRunner, startedLoad = false): LibraryRunner {
  const loads = new Map<number, WorkerLoad>()
  let nextId = startedLoad ? 0 : 1
  let broken: string | null = null

  const send = (message: LibraryRequest): void => {
    if (broken !== null) return
    try {
      port.postMessage(message)
    } catch (error) {
      breakDown(error instanceof Error ? error.message : String(error))
    }
  }

  const breakDown = (reason: string): void => {
    if (broken !== null) return
    broken = reason
    port.onmessage = null
    port.onerror = null
    port.terminate()
    for (const load of loads.values()) {
      if (load.heard) {
        if (!load.ended) load.post({ kind: 'end', ok: false, message: { zh: reason, en: reason } })
      } else {
        load.replacement = fallback(load.post)
        if (load.plan) load.replacement.plan(load.plan)
      }
    }
  }

  port.onmessage = (event) => {
    const reply = event.data as LibraryReply
    const load = loads.get(reply?.id)
    if (!load || load.replacement) return
    load.heard = true
    const { id: _id, ...message } = reply
    if (message.kind === 'end') load.ended = true
    load.post(message)
  }
  port.onerror = (event) => {
    event.preventDefault?.()
    breakDown(event.message || 'the library worker stopped with an error')
  }

  return (post) => {
    if (broken !== null) return fallback(post)
    const id = nextId++
    const load: WorkerLoad = { post, heard: false, plan: null, replacement: null, ended: false }
    loads.set(id, load)
    // repeated for load 0 in case the worker did not get its name; it starts a load only once
    send({ id, kind: 'load', url })
    return {
      plan(plan) {
        load.plan = plan
        if (load.replacement) load.replacement.plan(plan)
        else send({ id, kind: 'plan', stored: [...plan.stored], now: plan.now, ...(plan.held !== undefined ? { held: plan.held } : {}) })
      },
      release() {
        loads.delete(id)
        if (load.replacement) load.replacement.release()
        else send({ id, kind: 'release' })
      },
    }
  }
}

/** The library worker of the built console, or the page itself where workers cannot run. */
export function browserBaseLibrary(fetchText: FetchText, pageAddress: string): BaseLibrarySource {
  const page = pageRunner(fetchText)
  if (typeof Worker === 'undefined') return createBaseLibrarySource(page)
  const url = new URL(BASE_LIBRARY_URL, pageAddress).href
  let worker: Worker
  try {
    worker = new Worker(new URL('./baseLibrary.worker.ts', import.meta.url), { type: 'module', name: `${WORKER_NAME} ${url}` })
  } catch {
    return createBaseLibrarySource(page)
  }
  return createBaseLibrarySource(workerRunner(worker, url, page, true))
}

/** A source made on its first load, so nothing starts (no worker, no fetch) until a load is asked for. */
export function lazyBaseLibrarySource(make: () => BaseLibrarySource): BaseLibrarySource {
  let source: BaseLibrarySource | null = null
  const made = (): BaseLibrarySource => (source ??= make())
  return {
    prefetch: () => made().prefetch(),
    load: (plan, onPart) => made().load(plan, onPart),
  }
}

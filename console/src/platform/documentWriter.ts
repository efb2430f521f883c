// The page's side of large-document writes: it sends each write as the elements that changed since
// the one before, and the worker puts the whole text together and stores it. When the worker cannot
// run, every write is refused with `DocumentWorkerGone` and the store writes the text itself.
import { arrayDelta, splitArrayDelta } from './arrayDocument'
import type { DocumentWriteReply, DocumentWriteRequest } from './documentWriterCore'
import type { Companions } from './keyValueStore'

export class DocumentWorkerGone extends Error {
  constructor(message = 'the document writer is not running') {
    super(message)
    this.name = 'DocumentWorkerGone'
  }
}

export interface DocumentWriter {
  /**
   * Stores `[e0,e1,…]` under `key`, and `companions` (texts, or null to remove) in the same
   * transaction; the list must not be changed afterwards.
   */
  write(key: string, elements: readonly string[], companions?: Companions): Promise<void>
  close(): void
}

/** What the writer needs of a worker; a real `Worker` has it. */
export interface WorkerPort {
  postMessage(message: DocumentWriteRequest): void
  onmessage: ((event: MessageEvent) => void) | null
  onerror: ((event: ErrorEvent) => void) | null
  onmessageerror: ((event: MessageEvent) => void) | null
  terminate(): void
}

/** Elements in one message: a few hundred profiles, a few milliseconds of the page's time to send. */
export const WRITE_PART = 500

/** Runs a callback in a later task, after the page has had its turn. */
export type LaterTask = (callback: () => void) => void

const nextTask: LaterTask = (callback) => void setTimeout(callback, 0)

export function createDocumentWriter(port: WorkerPort, database: string, later: LaterTask = nextTask): DocumentWriter {
  // The last list sent for each key: the worker holds the same after applying it.
  const sent = new Map<string, readonly string[]>()
  const pending = new Map<number, { key: string; resolve: () => void; reject: (error: Error) => void }>()
  // Parts of long writes not posted yet, in order; one goes per task.
  const outbox: DocumentWriteRequest[] = []
  let pumping = false
  let nextId = 1
  let gone: DocumentWorkerGone | null = null

  const post = (request: DocumentWriteRequest): boolean => {
    try {
      port.postMessage(request)
      return true
    } catch (error) {
      stop(new DocumentWorkerGone(`the document writer could not be reached: ${String(error)}`))
      return false
    }
  }
  const pump = (): void => {
    pumping = false
    const request = outbox.shift()
    if (!request || gone || !post(request)) return
    if (outbox.length > 0) {
      pumping = true
      later(pump)
    }
  }

  const stop = (reason: DocumentWorkerGone): void => {
    if (gone) return
    gone = reason
    port.onmessage = null
    port.onerror = null
    port.onmessageerror = null
    port.terminate()
    sent.clear()
    outbox.length = 0
    for (const waiter of pending.values()) waiter.reject(reason)
    pending.clear()
  }

  port.onmessage = (event) => {
    const reply = event.data as DocumentWriteReply
    const waiter = pending.get(reply?.id)
    if (!waiter) return
    pending.delete(reply.id)
    if (reply.ok) {
      waiter.resolve()
    } else {
      // The worker dropped its copy; the next write sends the whole list.
      sent.delete(waiter.key)
      waiter.reject(new Error(reply.message))
    }
  }
  port.onerror = (event) => {
    event.preventDefault?.()
    stop(new DocumentWorkerGone('the document writer stopped with an error'))
  }
  port.onmessageerror = () => stop(new DocumentWorkerGone('the document writer could not read a message'))

  return {
    write(key, elements, companions = []) {
      if (gone) return Promise.reject(gone)
      const parts = splitArrayDelta(arrayDelta(sent.get(key) ?? null, elements), WRITE_PART)
      const id = nextId + parts.length - 1
      nextId += parts.length
      return new Promise<void>((resolve, reject) => {
        // only the last part is answered for; the worker stores the list when it has it whole
        pending.set(id, { key, resolve, reject })
        parts.forEach((delta, i) => {
          const last = i === parts.length - 1
          outbox.push(
            last
              ? { id, database, key, delta, ...(companions.length > 0 ? { companions: companions.map(([k, v]) => [k, v] as [string, string | null]) } : {}) }
              : { id: id - parts.length + 1 + i, database, key, delta, more: true },
          )
        })
        sent.set(key, elements)
        if (!pumping) pump()
      })
    },
    close() {
      stop(new DocumentWorkerGone('the document writer was closed'))
    },
  }
}

/** Starts the worker of the built console; null where workers cannot run. */
export function startDocumentWriter(database: string): DocumentWriter | null {
  if (typeof Worker === 'undefined') return null
  try {
    const worker = new Worker(new URL('./documentWriter.worker.ts', import.meta.url), { type: 'module', name: 'corvane-document-writer' })
    return createDocumentWriter(worker, database)
  } catch {
    return null
  }
}

// The page's side of large-document writes: it sends each write as the elements that changed since
// the one before, and the worker puts the whole text together and stores it. When the worker cannot
// run, every write is refused with `DocumentWorkerGone` and the store writes the text itself.
import { arrayDelta } from './arrayDocument'
import type { DocumentWriteReply, DocumentWriteRequest } from './documentWriterCore'

export class DocumentWorkerGone extends Error {
  constructor(message = 'the document writer is not running') {
    super(message)
    this.name = 'DocumentWorkerGone'
  }
}

export interface DocumentWriter {
  /** Stores `[e0,e1,…]` under `key`; the list must not be changed afterwards. */
  write(key: string, elements: readonly string[]): Promise<void>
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

export function createDocumentWriter(port: WorkerPort, database: string): DocumentWriter {
  // The last list sent for each key: the worker holds the same after applying it.
  const sent = new Map<string, readonly string[]>()
  const pending = new Map<number, { key: string; resolve: () => void; reject: (error: Error) => void }>()
  let nextId = 1
  let gone: DocumentWorkerGone | null = null

  const stop = (reason: DocumentWorkerGone): void => {
    if (gone) return
    gone = reason
    port.onmessage = null
    port.onerror = null
    port.onmessageerror = null
    port.terminate()
    sent.clear()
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
    write(key, elements) {
      if (gone) return Promise.reject(gone)
      const id = nextId++
      const delta = arrayDelta(sent.get(key) ?? null, elements)
      return new Promise<void>((resolve, reject) => {
        pending.set(id, { key, resolve, reject })
        try {
          port.postMessage({ id, database, key, delta })
          sent.set(key, elements)
        } catch (error) {
          stop(new DocumentWorkerGone(`the document writer could not be reached: ${String(error)}`))
        }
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

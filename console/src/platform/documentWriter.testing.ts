// Test helper: the document writer's worker run in this process.
import type { IDBFactory } from 'fake-indexeddb'
import type { WorkerPort } from './documentWriter'
import { createDocumentWriterCore, type DocumentWriteRequest } from './documentWriterCore'

/** A worker in this process: messages are copied and answered a task later, as across threads. */
export function inProcessWorker(factory: IDBFactory, options: { answer?: boolean } = {}) {
  const core = createDocumentWriterCore(factory as unknown as globalThis.IDBFactory)
  const sent: DocumentWriteRequest[] = []
  let terminated = false
  const port: WorkerPort = {
    onmessage: null,
    onerror: null,
    onmessageerror: null,
    postMessage(message) {
      const copy = structuredClone(message)
      sent.push(copy)
      if (options.answer === false) return
      setTimeout(() => {
        void core.handle(copy).then((reply) => {
          if (!terminated) port.onmessage?.({ data: structuredClone(reply) } as MessageEvent)
        })
      }, 0)
    },
    terminate() {
      terminated = true
    },
  }
  return {
    port,
    sent,
    terminated: () => terminated,
    crash: () => port.onerror?.({ preventDefault() {} } as unknown as ErrorEvent),
  }
}

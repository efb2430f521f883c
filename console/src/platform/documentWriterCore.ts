// The worker side of large-document writes: it keeps each document as its element texts, applies
// the changes the page sends, and stores the whole text. Runs in a worker; plain code, so tests
// drive it directly.
import { applyArrayDelta, arrayDocumentText, type ArrayDelta } from './arrayDocument'
import { openDatabase, watchConnection, writeTexts } from './idbDatabase'

export interface DocumentWriteRequest {
  id: number
  database: string
  key: string
  delta: ArrayDelta
  /** A part of a long write: kept, and stored with the part that ends it. */
  more?: boolean
  /** Keys stored in the same transaction as the document (on the part that ends it); null removes. */
  companions?: Array<[string, string | null]>
}

export type DocumentWriteReply = { id: number; ok: true } | { id: number; ok: false; message: string }

export interface DocumentWriterCore {
  handle(request: DocumentWriteRequest): Promise<DocumentWriteReply>
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return `${error.name}: ${error.message}`
  return String(error)
}

export function createDocumentWriterCore(factory: IDBFactory): DocumentWriterCore {
  const documents = new Map<string, string[]>()
  const connections = new Map<string, IDBDatabase>()
  let queue: Promise<unknown> = Promise.resolve()

  async function connection(database: string): Promise<IDBDatabase> {
    const open = connections.get(database)
    if (open) return open
    const opened = await openDatabase(factory, database)
    watchConnection(opened, (dropped) => {
      if (connections.get(database) === dropped) connections.delete(database)
    })
    connections.set(database, opened)
    return opened
  }

  async function run(request: DocumentWriteRequest): Promise<DocumentWriteReply> {
    const { id, database, key, delta } = request
    const slot = `${database}\u0000${key}`
    try {
      const elements = applyArrayDelta(documents.get(slot) ?? null, delta)
      documents.set(slot, elements)
      if (request.more === true) return { id, ok: true }
      const companions = (request.companions ?? []).map(([other, text]) => [other, text ?? undefined] as const)
      await writeTexts(await connection(database), [[key, arrayDocumentText(elements)], ...companions])
      return { id, ok: true }
    } catch (error) {
      // The page sends the whole list again after a refusal, so nothing here can drift from it.
      documents.delete(slot)
      return { id, ok: false, message: messageOf(error) }
    }
  }

  return {
    // One write at a time, in the order the page sent them.
    handle(request) {
      const result = queue.then(() => run(request))
      queue = result
      return result
    },
  }
}

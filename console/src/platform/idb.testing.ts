// Test helper: what an IndexedDB database holds, read through a connection of its own.
import type { IDBFactory } from 'fake-indexeddb'

export async function databaseContents(factory: IDBFactory, name = 'corvane'): Promise<Record<string, unknown>> {
  const db = await new Promise<IDBDatabase>((resolve, reject) => {
    const request = factory.open(name)
    request.onsuccess = () => resolve(request.result)
    request.onerror = () => reject(request.error)
  })
  const out: Record<string, unknown> = {}
  await new Promise<void>((resolve, reject) => {
    const request = db.transaction('kv', 'readonly').objectStore('kv').openCursor()
    request.onsuccess = () => {
      const cursor = request.result
      if (!cursor) return resolve()
      out[String(cursor.key)] = cursor.value
      cursor.continue()
    }
    request.onerror = () => reject(request.error)
  })
  db.close()
  return out
}

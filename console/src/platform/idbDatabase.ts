// The console's IndexedDB database: one object store of texts under their keys. Shared by the page's
// key-value store and the worker that writes large documents.

export const DEFAULT_DATABASE_NAME = 'corvane'
export const DATABASE_VERSION = 1
export const OBJECT_STORE = 'kv'

export function requestResult<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result)
    request.onerror = () => reject(request.error ?? new Error('IndexedDB request failed'))
  })
}

export function openDatabase(factory: IDBFactory, name: string): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    let request: IDBOpenDBRequest
    try {
      request = factory.open(name, DATABASE_VERSION)
    } catch (error) {
      reject(error)
      return
    }
    request.onupgradeneeded = () => {
      const db = request.result
      if (!db.objectStoreNames.contains(OBJECT_STORE)) db.createObjectStore(OBJECT_STORE)
    }
    request.onsuccess = () => resolve(request.result)
    request.onerror = () => reject(request.error ?? new Error('IndexedDB could not be opened'))
    request.onblocked = () => reject(new Error('IndexedDB is blocked by another connection'))
  })
}

/** Drops the connection when the browser closes it or another version needs it; the next write reopens. */
export function watchConnection(connection: IDBDatabase, dropped: (connection: IDBDatabase) => void): void {
  const drop = (): void => {
    dropped(connection)
    connection.close()
  }
  connection.onversionchange = drop
  connection.onclose = drop
}

/** Writes texts (or removes keys, for `undefined`) in one durable transaction. */
export function writeTexts(db: IDBDatabase, entries: ReadonlyArray<readonly [string, string | undefined]>): Promise<void> {
  return new Promise((resolve, reject) => {
    let tx: IDBTransaction
    try {
      tx = db.transaction(OBJECT_STORE, 'readwrite', { durability: 'strict' })
    } catch (error) {
      reject(error)
      return
    }
    tx.oncomplete = () => resolve()
    tx.onabort = () => reject(tx.error ?? new Error('IndexedDB write was aborted'))
    try {
      const store = tx.objectStore(OBJECT_STORE)
      for (const [key, value] of entries) {
        if (value === undefined) store.delete(key)
        else store.put(value, key)
      }
      // Without an explicit commit the transaction waits for its requests' callbacks, which never
      // run when the page is going away: the write would be lost.
      tx.commit?.()
    } catch (error) {
      try {
        tx.abort()
      } catch {
        // already finished
      }
      reject(error)
    }
  })
}

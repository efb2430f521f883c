// The console's durable key-value store: an in-memory map filled from IndexedDB before start-up,
// so every read is synchronous, and every change written through as whole documents, one record
// per key. Local storage is not used: its quota is too small for the profile store.

import type { KeyValueStore } from './keyValueStore'

export const DEFAULT_DATABASE_NAME = 'corvane'
const DATABASE_VERSION = 1
const OBJECT_STORE = 'kv'

export interface WriteHealthListener {
  /** A write was refused after the last one had succeeded (or none had run yet). */
  onWriteError?(error: unknown): void
  /** A write succeeded again after refused ones. */
  onWriteRecovered?(): void
}

export interface DurableKeyValueStore extends KeyValueStore {
  /** Writes what is still unwritten; true when everything changed so far is stored. */
  flush(): Promise<boolean>
  /** True from a refused write until a later write succeeds. */
  readonly writeFailing: boolean
  /** Subscribes to the start and the end of a run of refused writes. */
  watchWrites(listener: WriteHealthListener): () => void
  close(): void
}

export interface OpenKeyValueStoreOptions extends WriteHealthListener {
  indexedDB?: IDBFactory
  databaseName?: string
}

function requestResult<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result)
    request.onerror = () => reject(request.error ?? new Error('IndexedDB request failed'))
  })
}

function openDatabase(factory: IDBFactory, name: string): Promise<IDBDatabase> {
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

async function readAll(db: IDBDatabase): Promise<Map<string, string>> {
  const tx = db.transaction(OBJECT_STORE, 'readonly')
  const store = tx.objectStore(OBJECT_STORE)
  const [keys, values] = await Promise.all([requestResult(store.getAllKeys()), requestResult(store.getAll())])
  const map = new Map<string, string>()
  keys.forEach((key, i) => {
    const value: unknown = values[i]
    // Only texts are ever written; anything else is left alone in the database, not loaded.
    if (typeof key === 'string' && typeof value === 'string') map.set(key, value)
  })
  return map
}

/**
 * Opens the store and loads every key before resolving. When IndexedDB cannot be opened the store
 * still works in memory, and every write is reported as refused, so the operator learns that
 * nothing is kept.
 */
export async function openKeyValueStore(options: OpenKeyValueStoreOptions = {}): Promise<DurableKeyValueStore> {
  const factory = options.indexedDB ?? globalThis.indexedDB
  const name = options.databaseName ?? DEFAULT_DATABASE_NAME
  const listeners = new Set<WriteHealthListener>()
  listeners.add({ onWriteError: options.onWriteError, onWriteRecovered: options.onWriteRecovered })

  let db: IDBDatabase | null = null
  let openError: unknown = null
  let map = new Map<string, string>()
  try {
    if (!factory) throw new Error('IndexedDB is not available')
    db = await openDatabase(factory, name)
    map = await readAll(db)
  } catch (error) {
    openError = error
    db?.close()
    db = null
  }

  // Keys changed since their last successful write, with the change count at that moment, so a
  // change that lands while its write is under way stays dirty for the next one.
  const dirty = new Map<string, number>()
  let changeCount = 0
  let writing = false
  let writeAgain = false
  let kickQueued = false
  let failing = false
  let closed = false
  let waiters: Array<(ok: boolean) => void> = []

  function watchConnection(connection: IDBDatabase): void {
    const drop = (): void => {
      if (db === connection) db = null
      connection.close()
    }
    connection.onversionchange = drop
    connection.onclose = drop
  }
  if (db) watchConnection(db)

  async function connection(): Promise<IDBDatabase> {
    if (db) return db
    if (closed) throw new Error('The store is closed')
    if (!factory) throw openError ?? new Error('IndexedDB is not available')
    const reopened = await openDatabase(factory, name)
    db = reopened
    watchConnection(reopened)
    return reopened
  }

  function report(ok: boolean, error?: unknown): void {
    if (ok && failing) {
      failing = false
      for (const l of listeners) l.onWriteRecovered?.()
    } else if (!ok && !failing) {
      failing = true
      for (const l of listeners) l.onWriteError?.(error)
    }
  }

  function writeBatch(target: IDBDatabase, batch: Array<[string, number]>): Promise<void> {
    return new Promise((resolve, reject) => {
      let tx: IDBTransaction
      try {
        tx = target.transaction(OBJECT_STORE, 'readwrite', { durability: 'strict' })
      } catch (error) {
        reject(error)
        return
      }
      tx.oncomplete = () => resolve()
      tx.onabort = () => reject(tx.error ?? new Error('IndexedDB write was aborted'))
      try {
        const store = tx.objectStore(OBJECT_STORE)
        for (const [key] of batch) {
          const value = map.get(key)
          if (value === undefined) store.delete(key)
          else store.put(value, key)
        }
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

  async function writeDirty(): Promise<void> {
    if (writing) {
      writeAgain = true
      return
    }
    if (dirty.size === 0) {
      settle(true)
      return
    }
    writing = true
    const batch = [...dirty.entries()]
    let ok = true
    let failure: unknown
    try {
      await writeBatch(await connection(), batch)
      for (const [key, count] of batch) if (dirty.get(key) === count) dirty.delete(key)
    } catch (error) {
      ok = false
      failure = error
    }
    writing = false
    report(ok, failure)
    if (writeAgain) {
      writeAgain = false
      void writeDirty()
      return
    }
    settle(ok && dirty.size === 0)
  }

  function settle(ok: boolean): void {
    const done = waiters
    waiters = []
    for (const resolve of done) resolve(ok)
  }

  function changed(key: string): void {
    changeCount += 1
    dirty.set(key, changeCount)
    // Everything changed in one turn of the event loop goes out in one transaction; a refused
    // write is retried here, with the next change.
    if (!kickQueued) {
      kickQueued = true
      queueMicrotask(() => {
        kickQueued = false
        void writeDirty()
      })
    }
  }

  return {
    get(key) {
      return map.get(key) ?? null
    },
    set(key, value) {
      map.set(key, String(value))
      changed(key)
    },
    remove(key) {
      if (!map.has(key)) return
      map.delete(key)
      changed(key)
    },
    keys() {
      return [...map.keys()]
    },
    flush() {
      if (!writing && !kickQueued && dirty.size === 0) return Promise.resolve(true)
      const result = new Promise<boolean>((resolve) => waiters.push(resolve))
      if (!writing && !kickQueued) void writeDirty()
      return result
    },
    get writeFailing() {
      return failing
    },
    watchWrites(listener) {
      listeners.add(listener)
      return () => listeners.delete(listener)
    },
    close() {
      closed = true
      db?.close()
      db = null
    },
  }
}

/** A store that lives only in memory, for tests and for pages without durable storage. */
export function createMemoryStore(initial: Record<string, string> = {}): KeyValueStore & { entries(): Record<string, string> } {
  const map = new Map(Object.entries(initial))
  return {
    get: (key) => map.get(key) ?? null,
    set: (key, value) => void map.set(key, String(value)),
    remove: (key) => void map.delete(key),
    keys: () => [...map.keys()],
    entries: () => Object.fromEntries(map),
  }
}

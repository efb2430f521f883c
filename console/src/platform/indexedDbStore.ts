// The console's durable key-value store: an in-memory map filled from IndexedDB before start-up,
// so every read is synchronous, and every change written through as whole documents, one record
// per key. Local storage is not used: its quota is too small for the profile store.

import { arrayDocumentText } from './arrayDocument'
import { DocumentWorkerGone, type DocumentWriter } from './documentWriter'
import { DEFAULT_DATABASE_NAME, OBJECT_STORE, openDatabase, requestResult, watchConnection, writeTexts } from './idbDatabase'
import type { Companions, KeyValueStore } from './keyValueStore'

export { DEFAULT_DATABASE_NAME }

export interface WriteHealthListener {
  /** A write was refused after the last one had succeeded (or none had run yet). */
  onWriteError?(error: unknown): void
  /** A write succeeded again after refused ones. */
  onWriteRecovered?(): void
}

export interface DurableKeyValueStore extends KeyValueStore {
  setJsonArray(key: string, elements: readonly string[], companions?: Companions): void
  /** Writes what is still unwritten; true when everything changed so far is stored. */
  flush(): Promise<boolean>
  /**
   * For a page that is going away: starts one transaction now, before returning, with everything
   * unwritten (large documents included, written here rather than by the worker, which goes with
   * the page). True when such a transaction was started or nothing was unwritten.
   */
  leave(): boolean
  /** After `leave`, for a page that came back from the back-forward cache: the worker starts again. */
  resume(): void
  /** True from a refused write until a later write succeeds. */
  readonly writeFailing: boolean
  /** Subscribes to the start and the end of a run of refused writes. */
  watchWrites(listener: WriteHealthListener): () => void
  close(): void
}

export interface OpenKeyValueStoreOptions extends WriteHealthListener {
  indexedDB?: IDBFactory
  databaseName?: string
  /**
   * Writes documents given as element texts away from the page's thread. Without one, or once it
   * has failed, the store puts such a document together and writes it itself.
   */
  documentWriter?: (databaseName: string) => DocumentWriter | null
  /**
   * Keys not loaded at open, because another reader takes them (the profile store, read by its
   * worker): they read as missing here until this store is given them. Writes work as for any key.
   */
  deferredKeys?: readonly string[]
}

async function readAll(db: IDBDatabase, deferred: ReadonlySet<string>): Promise<Map<string, string>> {
  const tx = db.transaction(OBJECT_STORE, 'readonly')
  const store = tx.objectStore(OBJECT_STORE)
  const map = new Map<string, string>()
  if (deferred.size > 0) {
    // Keys only first, then every value but the deferred ones: those are megabytes read elsewhere.
    const keys = (await requestResult(store.getAllKeys())).filter((key) => typeof key === 'string' && !deferred.has(key))
    const values = await Promise.all(keys.map((key) => requestResult(store.get(key))))
    keys.forEach((key, i) => {
      const value: unknown = values[i]
      if (typeof value === 'string') map.set(key as string, value)
    })
    return map
  }
  const [keys, values] = await Promise.all([requestResult(store.getAllKeys()), requestResult(store.getAll())])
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
  // A value is its text, or the element texts of a JSON array document (put together when read).
  let map = new Map<string, string | readonly string[]>()
  try {
    if (!factory) throw new Error('IndexedDB is not available')
    db = await openDatabase(factory, name)
    map = await readAll(db, new Set(options.deferredKeys ?? []))
  } catch (error) {
    openError = error
    db?.close()
    db = null
  }
  let documentWriter = db ? (options.documentWriter?.(name) ?? null) : null
  let writerStoppedByLeave = false
  const textOf = (key: string): string | undefined => {
    const value = map.get(key)
    return value === undefined || typeof value === 'string' ? value : arrayDocumentText(value)
  }

  // Keys changed since their last successful write, with the change count at that moment, so a
  // change that lands while its write is under way stays dirty for the next one.
  const dirty = new Map<string, number>()
  // Keys that go into the same durable write as a document (see `setJsonArray`).
  const companionsOf = new Map<string, Set<string>>()
  let changeCount = 0
  let writing = false
  let writeAgain = false
  let kickQueued = false
  let failing = false
  let closed = false
  let waiters: Array<(ok: boolean) => void> = []

  const dropConnection = (connection: IDBDatabase): void => {
    if (db === connection) db = null
  }
  if (db) watchConnection(db, dropConnection)

  async function connection(): Promise<IDBDatabase> {
    if (db) return db
    if (closed) throw new Error('The store is closed')
    if (!factory) throw openError ?? new Error('IndexedDB is not available')
    const reopened = await openDatabase(factory, name)
    db = reopened
    watchConnection(reopened, dropConnection)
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

  async function writeBatch(target: IDBDatabase, batch: Array<[string, number]>): Promise<void> {
    // Array documents go to the document writer, each with its companions in its own transaction;
    // everything else, in one transaction, here.
    const writer = documentWriter
    const keys = batch.map(([key]) => key)
    const inBatch = new Set(keys)
    const viaWriter = writer ? keys.filter((key) => Array.isArray(map.get(key))) : []
    const riding = new Map<string, string[]>()
    const taken = new Set<string>()
    for (const key of viaWriter) {
      const group = [...(companionsOf.get(key) ?? [])].filter((other) => inBatch.has(other) && !taken.has(other) && !viaWriter.includes(other))
      for (const other of group) taken.add(other)
      riding.set(key, group)
    }
    const here = keys.filter((key) => !viaWriter.includes(key) && !taken.has(key))
    const jobs: Array<Promise<void>> = []
    if (here.length > 0) jobs.push(writeTexts(target, here.map((key) => [key, textOf(key)] as const)))
    for (const key of viaWriter) {
      const companions = (riding.get(key) ?? []).map((other) => [other, textOf(other) ?? null] as const)
      jobs.push((writer as DocumentWriter).write(key, map.get(key) as readonly string[], companions))
    }
    const results = await Promise.allSettled(jobs)
    const failures = results.flatMap((r) => (r.status === 'rejected' ? [r.reason as unknown] : []))
    if (failures.some((reason) => reason instanceof DocumentWorkerGone)) {
      // The worker could not run: from now on this store writes everything itself.
      if (documentWriter === writer) documentWriter = null
      await writeTexts(target, [...viaWriter, ...taken].map((key) => [key, textOf(key)] as const))
      const other = failures.find((reason) => !(reason instanceof DocumentWorkerGone))
      if (other !== undefined) throw other
      return
    }
    if (failures.length > 0) throw failures[0]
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
      return textOf(key) ?? null
    },
    set(key, value) {
      map.set(key, String(value))
      changed(key)
    },
    setJsonArray(key, elements, companions = []) {
      map.set(key, elements)
      changed(key)
      if (companions.length === 0) return
      let group = companionsOf.get(key)
      if (!group) companionsOf.set(key, (group = new Set()))
      for (const [other, value] of companions) {
        group.add(other)
        if (value === null) map.delete(other)
        else map.set(other, String(value))
        changed(other)
      }
    },
    remove(key) {
      if (!map.has(key)) return
      map.delete(key)
      changed(key)
    },
    keys() {
      return [...map.keys()]
    },
    leave() {
      // The worker stops first, so no write of its own can start after the one made here.
      if (documentWriter) {
        documentWriter.close()
        documentWriter = null
        writerStoppedByLeave = true
      }
      if (dirty.size === 0) return true
      const target = db
      if (!target) {
        void writeDirty()
        return false
      }
      const batch = [...dirty.entries()]
      // Written even while another write is under way: the later transaction holds the newer texts.
      void writeTexts(target, batch.map(([key]) => [key, textOf(key)] as const)).then(
        () => {
          for (const [key, count] of batch) if (dirty.get(key) === count) dirty.delete(key)
          report(true)
        },
        (error: unknown) => report(false, error),
      )
      return true
    },
    resume() {
      if (!writerStoppedByLeave || closed || !db) return
      writerStoppedByLeave = false
      documentWriter = options.documentWriter?.(name) ?? null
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
      documentWriter?.close()
      documentWriter = null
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
    setJsonArray: (key, elements, companions = []) => {
      map.set(key, arrayDocumentText(elements))
      for (const [other, value] of companions) {
        if (value === null) map.delete(other)
        else map.set(other, String(value))
      }
    },
    remove: (key) => void map.delete(key),
    keys: () => [...map.keys()],
    entries: () => Object.fromEntries(map),
  }
}

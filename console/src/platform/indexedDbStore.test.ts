import { IDBFactory, IDBObjectStore, forceCloseDatabase } from 'fake-indexeddb'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { databaseContents } from './idb.testing'
import { createDocumentWriter, type WorkerPort } from './documentWriter'
import type { DocumentWriteRequest } from './documentWriterCore'
import { createMemoryStore, openKeyValueStore, type DurableKeyValueStore } from './indexedDbStore'

const opened: DurableKeyValueStore[] = []
async function open(factory: IDBFactory, extra: Parameters<typeof openKeyValueStore>[0] = {}): Promise<DurableKeyValueStore> {
  const store = await openKeyValueStore({ indexedDB: factory, ...extra })
  opened.push(store)
  return store
}

afterEach(() => {
  vi.restoreAllMocks()
  for (const store of opened.splice(0)) store.close()
})

describe('reads', () => {
  it('answers synchronously from memory right after a change', async () => {
    const store = await open(new IDBFactory())
    store.set('corvane-language-v1', 'en')
    expect(store.get('corvane-language-v1')).toBe('en')
    expect(store.get('missing')).toBeNull()
    store.remove('corvane-language-v1')
    expect(store.get('corvane-language-v1')).toBeNull()
    expect(store.keys()).toEqual([])
  })
})

describe('writes', () => {
  it('stores each key as one whole document, the last text of every burst', async () => {
    const factory = new IDBFactory()
    const store = await open(factory)
    // About as large as the profile store (6 MB of JSON text).
    const big = JSON.stringify(Array.from({ length: 14000 }, (_, i) => ({ callsign: `BG${i}ABC`, qth: 'Nanjing Jiangsu '.repeat(25) })))
    store.set('corvane-records-v1', '[1]')
    store.set('corvane-records-v1', '[1,2]')
    store.set('corvane-profiles-v1', big)
    store.set('gone', 'x')
    expect(await store.flush()).toBe(true)
    store.remove('gone')
    store.set('corvane-records-v1', '[1,2,3]')
    expect(await store.flush()).toBe(true)

    expect(await databaseContents(factory)).toEqual({ 'corvane-records-v1': '[1,2,3]', 'corvane-profiles-v1': big })
  })

  it('keeps a change made while an earlier write is under way', async () => {
    const factory = new IDBFactory()
    const store = await open(factory)
    store.set('k', 'first')
    await Promise.resolve()
    await Promise.resolve() // the first transaction is now running
    store.set('k', 'second')
    expect(await store.flush()).toBe(true)
    expect(await databaseContents(factory)).toEqual({ k: 'second' })
  })
})

describe('reload', () => {
  it('fills the map from the database before it resolves', async () => {
    const factory = new IDBFactory()
    const first = await open(factory)
    first.set('corvane-records-v1', '[{"id":"a"}]')
    first.set('corvane-activity-config-v1:abc', '{"name":"x"}')
    await first.flush()
    first.close()

    const second = await open(factory)
    expect(second.get('corvane-records-v1')).toBe('[{"id":"a"}]')
    expect(second.get('corvane-activity-config-v1:abc')).toBe('{"name":"x"}')
    expect(second.keys().sort()).toEqual(['corvane-activity-config-v1:abc', 'corvane-records-v1'])
  })

  it('reopens the database when the browser closed the connection under it', async () => {
    const factory = new IDBFactory()
    const openSpy = vi.spyOn(factory, 'open')
    const store = await open(factory)
    store.set('a', '1')
    await store.flush()
    const own = (openSpy.mock.results[0]?.value as IDBOpenDBRequest).result
    forceCloseDatabase(own as never)

    store.set('b', '2')
    expect(await store.flush()).toBe(true)
    expect(openSpy).toHaveBeenCalledTimes(2)
    expect(await databaseContents(factory)).toEqual({ a: '1', b: '2' })
  })
})

describe('refused writes', () => {
  function refuseNextPut(how: 'throw' | 'abort'): void {
    const original = IDBObjectStore.prototype.put
    vi.spyOn(IDBObjectStore.prototype, 'put').mockImplementationOnce(function (this: IDBObjectStore, ...args) {
      if (how === 'throw') throw new DOMException('The quota has been exceeded.', 'QuotaExceededError')
      const request = original.apply(this, args)
      this.transaction.abort()
      return request
    })
  }

  it.each(['throw', 'abort'] as const)(
    'keeps memory, reports once, and writes everything with the next change (%s)',
    async (how) => {
      const factory = new IDBFactory()
      const onWriteError = vi.fn()
      const onWriteRecovered = vi.fn()
      const store = await open(factory, { onWriteError, onWriteRecovered })
      store.set('corvane-records-v1', '[1]')
      await store.flush()

      refuseNextPut(how)
      store.set('corvane-records-v1', '[1,2]')
      expect(await store.flush()).toBe(false)
      expect(store.get('corvane-records-v1')).toBe('[1,2]')
      expect(store.writeFailing).toBe(true)
      expect(onWriteError).toHaveBeenCalledTimes(1)
      expect(await databaseContents(factory)).toEqual({ 'corvane-records-v1': '[1]' })

      // A second refusal in the same run is not reported again.
      refuseNextPut(how)
      store.set('corvane-activity-config-v1', '{}')
      expect(await store.flush()).toBe(false)
      expect(onWriteError).toHaveBeenCalledTimes(1)

      // The next change carries the refused keys along.
      store.set('corvane-language-v1', 'en')
      expect(await store.flush()).toBe(true)
      expect(store.writeFailing).toBe(false)
      expect(onWriteRecovered).toHaveBeenCalledTimes(1)
      expect(await databaseContents(factory)).toEqual({
        'corvane-records-v1': '[1,2]',
        'corvane-activity-config-v1': '{}',
        'corvane-language-v1': 'en',
      })
    },
  )

  it('works in memory and reports refused writes when the database cannot be opened', async () => {
    const factory = new IDBFactory()
    vi.spyOn(factory, 'open').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError')
    })
    const onWriteError = vi.fn()
    const store = await open(factory, { onWriteError })
    expect(store.keys()).toEqual([])
    store.set('k', 'v')
    expect(store.get('k')).toBe('v')
    expect(await store.flush()).toBe(false)
    expect(onWriteError).toHaveBeenCalledTimes(1)
  })

  it('tells later subscribers too', async () => {
    const store = await open(new IDBFactory())
    const onWriteError = vi.fn()
    const stop = store.watchWrites({ onWriteError })
    refuseNextPut('throw')
    store.set('k', 'v')
    await store.flush()
    expect(onWriteError).toHaveBeenCalledTimes(1)
    stop()
  })
})

describe('leaving the page', () => {
  // A port whose worker takes every message and never answers, as one does while the page goes.
  function silentWorker(): WorkerPort & { posted: DocumentWriteRequest[]; terminated: boolean } {
    const port = {
      posted: [] as DocumentWriteRequest[],
      terminated: false,
      onmessage: null,
      onerror: null,
      onmessageerror: null,
      postMessage(message: DocumentWriteRequest) {
        port.posted.push(message)
      },
      terminate() {
        port.terminated = true
      },
    }
    return port
  }

  it('starts the write of everything unwritten before it returns, even while another write is under way', async () => {
    const factory = new IDBFactory()
    const store = await open(factory)
    store.set('corvane-activity-config-v1', '{"nextSerial":2}')
    await Promise.resolve()
    await Promise.resolve() // that write's transaction is now running
    store.set('corvane-records-v1', '[1,2]')
    store.set('corvane-activity-config-v1', '{"nextSerial":3}')
    expect(store.leave()).toBe(true)
    // The page is gone: nothing can start a transaction from here on.
    store.close()
    expect(await databaseContents(factory)).toEqual({
      'corvane-records-v1': '[1,2]',
      'corvane-activity-config-v1': '{"nextSerial":3}',
    })
  })

  it('writes large documents itself, stops the worker first, and starts it again when the page comes back', async () => {
    const factory = new IDBFactory()
    const workers: Array<ReturnType<typeof silentWorker>> = []
    const store = await open(factory, {
      documentWriter: (name) => {
        const port = silentWorker()
        workers.push(port)
        return createDocumentWriter(port, name)
      },
    })
    store.setJsonArray('corvane-profiles-v1', ['{"callsign":"BA1AA"}'])
    await vi.waitFor(() => expect(workers[0]?.posted).toHaveLength(1)) // the worker never finishes it

    store.setJsonArray('corvane-profiles-v1', ['{"callsign":"BA1AA"}', '{"callsign":"BG4XYZ"}'])
    store.set('corvane-records-v1', '[1]')
    expect(store.leave()).toBe(true)
    expect(workers[0]?.terminated).toBe(true)
    expect(await store.flush()).toBe(true)
    expect(await databaseContents(factory)).toEqual({
      'corvane-profiles-v1': '[{"callsign":"BA1AA"},{"callsign":"BG4XYZ"}]',
      'corvane-records-v1': '[1]',
    })

    store.resume()
    store.setJsonArray('corvane-profiles-v1', ['{"callsign":"BD7ZZ"}'])
    await vi.waitFor(() => expect(workers[1]?.posted).toHaveLength(1))
    expect(workers).toHaveLength(2)
  })

  it('has nothing to do when everything is written', async () => {
    const factory = new IDBFactory()
    const store = await open(factory)
    store.set('k', 'v')
    expect(await store.flush()).toBe(true)
    expect(store.leave()).toBe(true)
    expect(await databaseContents(factory)).toEqual({ k: 'v' })
  })
})

describe('memory store', () => {
  it('behaves as a key-value store', () => {
    const store = createMemoryStore({ a: '1' })
    store.set('b', '2')
    store.remove('a')
    expect(store.get('a')).toBeNull()
    expect(store.get('b')).toBe('2')
    expect(store.keys()).toEqual(['b'])
    expect(store.entries()).toEqual({ b: '2' })
  })
})

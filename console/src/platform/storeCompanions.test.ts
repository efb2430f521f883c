import { IDBFactory, IDBObjectStore } from 'fake-indexeddb'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { createDocumentWriter } from './documentWriter'
import { inProcessWorker } from './documentWriter.testing'
import { databaseContents } from './idb.testing'
import { openKeyValueStore, type DurableKeyValueStore } from './indexedDbStore'

const DOC = 'corvane-profiles-v1'
const MARK = 'corvane-base-library-mark-v1'
const JOURNAL = 'corvane-profiles-pending-v1'

const opened: DurableKeyValueStore[] = []
async function open(factory: IDBFactory, worker: boolean, deferredKeys: string[] = []): Promise<DurableKeyValueStore> {
  const store = await openKeyValueStore({
    indexedDB: factory as unknown as globalThis.IDBFactory,
    ...(worker ? { documentWriter: (name: string) => createDocumentWriter(inProcessWorker(factory).port, name) } : {}),
    deferredKeys,
  })
  opened.push(store)
  return store
}

afterEach(() => {
  vi.restoreAllMocks()
  for (const store of opened.splice(0)) store.close()
})

type Write = (store: DurableKeyValueStore) => Promise<unknown>
const ways: Array<[string, boolean, Write]> = [
  ['by the document writer', true, (store) => store.flush()],
  ['by the store itself', false, (store) => store.flush()],
  ['as the page leaves', true, async (store) => {
    store.leave()
    await new Promise((r) => setTimeout(r, 20))
  }],
]

describe('a document written with companions', () => {
  it.each(ways)('%s: the document, a companion set and one removed in one write', async (_title, worker, write) => {
    const factory = new IDBFactory()
    const first = await open(factory, worker)
    first.set(JOURNAL, '[{"kind":"add"}]')
    await first.flush()
    first.setJsonArray(DOC, ['{"callsign":"BA1AA"}'], [[MARK, '{"size":1}'], [JOURNAL, null]])
    expect(first.get(JOURNAL)).toBeNull()
    expect(first.get(MARK)).toBe('{"size":1}')
    await write(first)
    expect(await databaseContents(factory)).toEqual({ [DOC]: '[{"callsign":"BA1AA"}]', [MARK]: '{"size":1}' })
  })

  it.each(ways)('%s: when the document is refused, the companions are not written either', async (_title, worker, write) => {
    const factory = new IDBFactory()
    const first = await open(factory, worker)
    first.set(JOURNAL, '[{"kind":"add"}]')
    await first.flush()
    const put = IDBObjectStore.prototype.put
    vi.spyOn(IDBObjectStore.prototype, 'put').mockImplementation(function (this: IDBObjectStore, value: unknown, key?: IDBValidKey) {
      if (key === DOC) throw new DOMException('full', 'QuotaExceededError')
      return put.call(this, value, key)
    })
    first.setJsonArray(DOC, ['{"callsign":"BA1AA"}'], [[MARK, '{"size":1}'], [JOURNAL, null]])
    await write(first)
    expect(await databaseContents(factory)).toEqual({ [JOURNAL]: '[{"kind":"add"}]' })
  })
})

describe('a deferred key', () => {
  it('is not loaded at open, and is written like any other', async () => {
    const factory = new IDBFactory()
    const first = await open(factory, false)
    first.set(DOC, '[1]')
    first.set(MARK, 'm')
    await first.flush()
    first.close()
    const second = await open(factory, true, [DOC])
    expect(second.get(DOC)).toBeNull()
    expect(second.get(MARK)).toBe('m')
    second.setJsonArray(DOC, ['2'])
    await second.flush()
    expect(await databaseContents(factory)).toEqual({ [DOC]: '[2]', [MARK]: 'm' })
  })
})

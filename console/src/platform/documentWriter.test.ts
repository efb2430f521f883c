import { IDBFactory, IDBObjectStore } from 'fake-indexeddb'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { arrayDocumentText } from './arrayDocument'
import { createDocumentWriter, WRITE_PART, type LaterTask, type WorkerPort } from './documentWriter'
import { inProcessWorker } from './documentWriter.testing'
import { createDocumentWriterCore } from './documentWriterCore'
import { databaseContents } from './idb.testing'
import { DEFAULT_DATABASE_NAME } from './idbDatabase'
import { openKeyValueStore, type DurableKeyValueStore, type OpenKeyValueStoreOptions } from './indexedDbStore'

const KEY = 'corvane-profiles-v1'

const profiles = (n: number, tag = ''): string[] =>
  Array.from({ length: n }, (_, i) => JSON.stringify({ callsign: `BG${i}ABC`, qth: `江苏 南京 ${tag}${i}` }))

const opened: DurableKeyValueStore[] = []
async function open(factory: IDBFactory, port: WorkerPort, extra: OpenKeyValueStoreOptions = {}, later?: LaterTask): Promise<DurableKeyValueStore> {
  const store = await openKeyValueStore({
    indexedDB: factory as unknown as globalThis.IDBFactory,
    documentWriter: (name) => createDocumentWriter(port, name, later),
    ...extra,
  })
  opened.push(store)
  return store
}

afterEach(() => {
  vi.restoreAllMocks()
  for (const store of opened.splice(0)) store.close()
})

describe('array documents written by the worker', () => {
  it('stores the whole text, and later writes carry only the changed elements', async () => {
    const factory = new IDBFactory()
    const worker = inProcessWorker(factory)
    const store = await open(factory, worker.port)
    const first = profiles(200)
    store.setJsonArray(KEY, first)
    expect(await store.flush()).toBe(true)
    expect(await databaseContents(factory)).toEqual({ [KEY]: arrayDocumentText(first) })
    expect(worker.sent[0]?.delta.kind).toBe('whole')

    // one profile changed and one added, with a plain key changed in the same turn
    const second = [...first.slice(0, 7), JSON.stringify({ callsign: 'BG7ABC', qth: '新地方' }), ...first.slice(8), '{"callsign":"BH1NEW"}']
    store.setJsonArray(KEY, second)
    store.set('corvane-records-v1', '[1]')
    expect(await store.flush()).toBe(true)
    expect(worker.sent[1]?.delta).toEqual({ kind: 'changes', length: 201, changes: [[7, second[7]], [200, second[200]]] })
    expect(await databaseContents(factory)).toEqual({ [KEY]: arrayDocumentText(second), 'corvane-records-v1': '[1]' })
    expect(store.get(KEY)).toBe(arrayDocumentText(second))
    expect(JSON.parse(store.get(KEY) ?? '')).toHaveLength(201)
  })

  it('reads the document back as text after a reload', async () => {
    const factory = new IDBFactory()
    const first = await open(factory, inProcessWorker(factory).port)
    first.setJsonArray(KEY, profiles(3))
    expect(await first.flush()).toBe(true)
    first.close()
    const again = await open(factory, inProcessWorker(factory).port)
    expect(again.get(KEY)).toBe(arrayDocumentText(profiles(3)))
  })
})

describe('a long document', () => {
  /** Later tasks run only when the test says so, so it can see what went out in each. */
  function manualTasks() {
    const queued: Array<() => void> = []
    return { later: ((callback) => void queued.push(callback)) as LaterTask, runOne: () => queued.shift()?.(), size: () => queued.length }
  }

  it('goes to the worker a part per task and is stored once whole; a write made meanwhile follows its parts', async () => {
    const factory = new IDBFactory()
    // the database as the console opens it, empty
    await open(factory, inProcessWorker(factory).port)
    const worker = inProcessWorker(factory)
    const tasks = manualTasks()
    const writer = createDocumentWriter(worker.port, DEFAULT_DATABASE_NAME, tasks.later)
    const first = profiles(WRITE_PART * 2 + 7)
    const firstDone = writer.write(KEY, first)
    expect(worker.sent).toHaveLength(1)
    expect(worker.sent[0]).toMatchObject({ delta: { kind: 'whole' }, more: true })

    const second = first.map((t, i) => (i === 3 ? '{"callsign":"BA3NEW"}' : t))
    const secondDone = writer.write(KEY, second)
    expect(worker.sent).toHaveLength(1)
    tasks.runOne()
    expect(worker.sent[1]).toMatchObject({ delta: { kind: 'extend', start: WRITE_PART }, more: true })
    // nothing is stored from a list that is not whole yet
    await new Promise((r) => setTimeout(r, 0))
    expect(await databaseContents(factory)).toEqual({})
    tasks.runOne()
    expect(worker.sent[2]).toMatchObject({ delta: { kind: 'extend', start: WRITE_PART * 2 } })
    expect(worker.sent[2]?.more).toBeUndefined()
    await firstDone
    const stored = (await databaseContents(factory))[KEY]
    expect(stored === arrayDocumentText(first) || stored === arrayDocumentText(second)).toBe(true)
    tasks.runOne()
    expect(worker.sent[3]?.delta).toEqual({ kind: 'changes', length: second.length, changes: [[3, second[3]]] })
    await secondDone
    expect(await databaseContents(factory)).toEqual({ [KEY]: arrayDocumentText(second) })
    expect(tasks.size()).toBe(0)
  })

  it('that the worker stops half-way is written by the store itself', async () => {
    const factory = new IDBFactory()
    const worker = inProcessWorker(factory)
    const tasks = manualTasks()
    const store = await open(factory, worker.port, {}, tasks.later)
    store.setJsonArray(KEY, profiles(WRITE_PART * 3))
    const flushed = store.flush()
    await vi.waitFor(() => expect(worker.sent).toHaveLength(1))
    worker.crash()
    tasks.runOne()
    expect(await flushed).toBe(true)
    expect(worker.sent).toHaveLength(1)
    expect(await databaseContents(factory)).toEqual({ [KEY]: arrayDocumentText(profiles(WRITE_PART * 3)) })
  })
})

describe('a worker that cannot go on', () => {
  it('is replaced by the store writing itself, including the write it had in hand', async () => {
    const factory = new IDBFactory()
    const worker = inProcessWorker(factory, { answer: false })
    const store = await open(factory, worker.port)
    store.setJsonArray(KEY, profiles(10))
    const flushed = store.flush()
    await vi.waitFor(() => expect(worker.sent).toHaveLength(1))
    worker.crash()
    expect(await flushed).toBe(true)
    expect(worker.terminated()).toBe(true)
    expect(await databaseContents(factory)).toEqual({ [KEY]: arrayDocumentText(profiles(10)) })

    // later writes no longer try it
    store.setJsonArray(KEY, profiles(12, 'x'))
    expect(await store.flush()).toBe(true)
    expect(worker.sent).toHaveLength(1)
    expect(await databaseContents(factory)).toEqual({ [KEY]: arrayDocumentText(profiles(12, 'x')) })
  })

  it('is not needed where none can be started', async () => {
    const factory = new IDBFactory()
    const store = await openKeyValueStore({ indexedDB: factory as unknown as globalThis.IDBFactory, documentWriter: () => null })
    opened.push(store)
    store.setJsonArray(KEY, profiles(4))
    expect(await store.flush()).toBe(true)
    expect(await databaseContents(factory)).toEqual({ [KEY]: arrayDocumentText(profiles(4)) })
  })
})

describe('a write the worker could not store', () => {
  it('is reported like any refused write, and the next write sends the whole list again', async () => {
    const factory = new IDBFactory()
    const worker = inProcessWorker(factory)
    const onWriteError = vi.fn()
    const onWriteRecovered = vi.fn()
    const store = await open(factory, worker.port, { onWriteError, onWriteRecovered })
    store.setJsonArray(KEY, profiles(6))
    expect(await store.flush()).toBe(true)

    vi.spyOn(IDBObjectStore.prototype, 'put').mockImplementationOnce(() => {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError')
    })
    const refused = profiles(6).map((t, i) => (i === 2 ? '{"callsign":"BA2REF"}' : t))
    store.setJsonArray(KEY, refused)
    expect(await store.flush()).toBe(false)
    expect(onWriteError).toHaveBeenCalledTimes(1)
    expect(await databaseContents(factory)).toEqual({ [KEY]: arrayDocumentText(profiles(6)) })

    const next = refused.map((t, i) => (i === 4 ? '{"callsign":"BA4NXT"}' : t))
    store.setJsonArray(KEY, next)
    expect(await store.flush()).toBe(true)
    expect(worker.sent.at(-1)?.delta.kind).toBe('whole')
    expect(onWriteRecovered).toHaveBeenCalledTimes(1)
    expect(await databaseContents(factory)).toEqual({ [KEY]: arrayDocumentText(next) })
  })

  it('is refused by the worker when a list of changes does not fit what it holds', async () => {
    const factory = new IDBFactory()
    const core = createDocumentWriterCore(factory as unknown as globalThis.IDBFactory)
    const reply = await core.handle({ id: 1, database: 'corvane', key: KEY, delta: { kind: 'changes', length: 1, changes: [[0, '1']] } })
    expect(reply).toMatchObject({ id: 1, ok: false })
    // nothing of it was kept: the whole list the page sends next is what gets stored
    const whole = await core.handle({ id: 2, database: 'corvane', key: KEY, delta: { kind: 'whole', elements: ['"a"'] } })
    expect(whole).toEqual({ id: 2, ok: true })
    expect(await databaseContents(factory)).toEqual({ [KEY]: '["a"]' })
  })
})

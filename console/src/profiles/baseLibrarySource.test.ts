import { describe, expect, it, vi } from 'vitest'
import type { LibraryReply, LibraryRequest } from './baseLibrary.worker'
import type { LibraryEnd, LibraryMessage } from './baseLibraryLoad'
import { createBaseLibrarySource, pageRunner, workerRunner, type LibraryPart, type LibraryWorkerPort } from './baseLibrarySource'

const URL = 'http://127.0.0.1:37175/data/profiles/base-profiles.json'
const PLAN = { stored: ['BH1OWN'], now: '2025-03-01T08:00:00.000Z' }
const body = JSON.stringify({ profiles: [{ callsign: 'BA1AA', qth: '北京' }, { callsign: 'BH1OWN', qth: '上海' }] })

function fakeWorker() {
  const requests: LibraryRequest[] = []
  let terminated = false
  const port: LibraryWorkerPort = {
    onmessage: null,
    onerror: null,
    postMessage: (request) => void requests.push(structuredClone(request)),
    terminate: () => void (terminated = true),
  }
  return {
    port,
    requests,
    terminated: () => terminated,
    reply: (message: LibraryReply) => port.onmessage?.({ data: structuredClone(message) } as MessageEvent),
    fail: (message = 'worker script error') => port.onerror?.({ message, preventDefault() {} } as unknown as ErrorEvent),
  }
}

function collect() {
  const parts: LibraryPart[] = []
  return { parts, onPart: (part: LibraryPart) => void parts.push(part) }
}

const chunk: LibraryMessage = { kind: 'chunk', callsigns: ['BA1AA'], bases: ['BA1AA'], source: '{"callsign":"BA1AA"}', spans: [0, 20] }

describe('the library source', () => {
  it('fetches once: the load at start-up takes over what the prefetch has read, in order', async () => {
    const fetchText = vi.fn(async () => ({ status: 200, text: body }))
    const source = createBaseLibrarySource(pageRunner(fetchText))
    source.prefetch()
    source.prefetch()
    await new Promise((r) => setTimeout(r, 0))
    const { parts, onPart } = collect()
    const loading = source.load(PLAN, onPart)
    expect(await loading.end).toEqual({ ok: true, count: 2 })
    expect(fetchText).toHaveBeenCalledTimes(1)
    expect(parts.map((p) => p.kind)).toEqual(['chunk', 'merged'])
    // the next load, a sync cycle's, fetches again
    await source.load(PLAN, () => {}).end
    expect(fetchText).toHaveBeenCalledTimes(2)
  })

  it('hands each load its own replies from the worker, and tells the worker the plan', async () => {
    const worker = fakeWorker()
    const source = createBaseLibrarySource(workerRunner(worker.port, URL, pageRunner(vi.fn()), true))
    source.prefetch()
    const first = collect()
    const loading = source.load(PLAN, first.onPart)
    const second = collect()
    const next = source.load(PLAN, second.onPart)
    expect(worker.requests).toEqual([
      { id: 0, kind: 'load', url: URL },
      { id: 0, kind: 'plan', ...PLAN },
      { id: 1, kind: 'load', url: URL },
      { id: 1, kind: 'plan', ...PLAN },
    ])
    worker.reply({ ...chunk, id: 1 })
    worker.reply({ ...chunk, id: 0 })
    worker.reply({ kind: 'end', ok: true, count: 1, id: 0 })
    expect(await loading.end).toEqual({ ok: true, count: 1 })
    expect(first.parts).toHaveLength(1)
    expect(second.parts).toHaveLength(1)
    loading.release()
    expect(worker.requests.at(-1)).toEqual({ id: 0, kind: 'release' })
    worker.reply({ kind: 'end', ok: false, message: { zh: 'x', en: 'x' }, id: 1 })
    expect((await next.end).ok).toBe(false)
  })

  it('reads the library in the page when the worker fails before it has answered, and later loads too', async () => {
    const worker = fakeWorker()
    const fetchText = vi.fn(async () => ({ status: 200, text: body }))
    const source = createBaseLibrarySource(workerRunner(worker.port, URL, pageRunner(fetchText), true))
    source.prefetch()
    const { parts, onPart } = collect()
    const loading = source.load(PLAN, onPart)
    worker.fail()
    expect(worker.terminated()).toBe(true)
    expect(await loading.end).toEqual({ ok: true, count: 2 })
    // the plan went on to the page's load: the stored station came as the file has it only
    expect(parts.filter((p) => p.kind === 'merged')).toEqual([{ kind: 'merged', piece: 0, places: [0], lines: expect.any(String) }])
    expect(await source.load(PLAN, () => {}).end).toEqual({ ok: true, count: 2 })
    expect(fetchText).toHaveBeenCalledTimes(2)
  })

  it('ends a load the worker dropped half-way as failed, with the reason', async () => {
    const worker = fakeWorker()
    const fetchText = vi.fn(async () => ({ status: 200, text: body }))
    const source = createBaseLibrarySource(workerRunner(worker.port, URL, pageRunner(fetchText), true))
    const { parts, onPart } = collect()
    const loading = source.load(PLAN, onPart)
    worker.reply({ ...chunk, id: 0 })
    worker.fail('out of memory')
    const end: LibraryEnd = await loading.end
    expect(end).toEqual({ ok: false, message: { zh: 'out of memory', en: 'out of memory' } })
    expect(parts).toHaveLength(1)
    expect(fetchText).not.toHaveBeenCalled()
  })
})

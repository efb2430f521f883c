import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { KeyValueStore } from '../platform/keyValueStore'
import { createPersister, PERSIST_DELAY_MS } from './persist'

function recordingStore(): KeyValueStore & { writes: Array<[string, string]> } {
  const map = new Map<string, string>()
  const writes: Array<[string, string]> = []
  return {
    writes,
    get: (k) => map.get(k) ?? null,
    set: (k, v) => {
      writes.push([k, v])
      map.set(k, v)
    },
    remove: (k) => void map.delete(k),
    keys: () => [...map.keys()],
  }
}

beforeEach(() => {
  vi.useFakeTimers()
})
afterEach(() => {
  vi.useRealTimers()
})

describe('debounced writes', () => {
  it('writes ten changes within 100 ms once, 140 ms after the last', () => {
    const store = recordingStore()
    const state = { name: '' }
    const persister = createPersister(store, () => 'corvane-activity-config-v1', () => JSON.stringify(state))
    for (let i = 1; i <= 10; i += 1) {
      state.name = `Net ${i}`
      persister.schedule()
      vi.advanceTimersByTime(10)
    }
    // 100 ms have passed since the first change, 10 since the last.
    vi.advanceTimersByTime(PERSIST_DELAY_MS - 10 - 1)
    expect(store.writes).toEqual([])
    vi.advanceTimersByTime(1)
    expect(store.writes).toEqual([['corvane-activity-config-v1', '{"name":"Net 10"}']])
    vi.advanceTimersByTime(1000)
    expect(store.writes).toHaveLength(1)
  })

  it('serialises the whole state under the key current at write time', () => {
    const store = recordingStore()
    let key = 'corvane-records-v1'
    const records = [{ id: 'a' }]
    const persister = createPersister(store, () => key, () => JSON.stringify(records))
    persister.schedule()
    key = 'corvane-records-v1:new'
    records.push({ id: 'b' })
    vi.advanceTimersByTime(PERSIST_DELAY_MS)
    expect(store.writes).toEqual([['corvane-records-v1:new', '[{"id":"a"},{"id":"b"}]']])
  })

  it('keeps separate states on separate timers', () => {
    const store = recordingStore()
    const log = createPersister(store, () => 'log', () => '[]')
    const header = createPersister(store, () => 'header', () => '{}')
    log.schedule()
    vi.advanceTimersByTime(100)
    header.schedule()
    vi.advanceTimersByTime(40)
    expect(store.writes.map(([k]) => k)).toEqual(['log'])
    vi.advanceTimersByTime(100)
    expect(store.writes.map(([k]) => k)).toEqual(['log', 'header'])
  })
})

describe('flush, write now and cancel', () => {
  it.each([
    ['flush with a pending write', true, (p: ReturnType<typeof createPersister>) => p.flush(), 1],
    ['flush with nothing pending', false, (p: ReturnType<typeof createPersister>) => p.flush(), 0],
    ['write now with nothing pending', false, (p: ReturnType<typeof createPersister>) => p.writeNow(), 1],
    ['cancel a pending write', true, (p: ReturnType<typeof createPersister>) => p.cancel(), 0],
  ])('%s', (_title, scheduled, act, expectedWrites) => {
    const store = recordingStore()
    const persister = createPersister(store, () => 'k', () => 'v')
    if (scheduled) persister.schedule()
    act(persister)
    expect(persister.pending).toBe(false)
    vi.advanceTimersByTime(1000)
    expect(store.writes).toHaveLength(expectedWrites)
  })
})

describe('refused writes', () => {
  it('reports the refusal and writes the whole state again with the next change', () => {
    const store = recordingStore()
    const set = store.set
    let refuse = true
    store.set = (k, v) => {
      if (refuse) throw new DOMException('full', 'QuotaExceededError')
      set(k, v)
    }
    const onError = vi.fn()
    const state = { n: 1 }
    const persister = createPersister(store, () => 'k', () => JSON.stringify(state), 140, undefined, { onError })
    persister.schedule()
    vi.advanceTimersByTime(140)
    expect(onError).toHaveBeenCalledWith(expect.any(DOMException), 'k')
    expect(store.writes).toEqual([])

    refuse = false
    state.n = 2
    persister.schedule()
    vi.advanceTimersByTime(140)
    expect(store.writes).toEqual([['k', '{"n":2}']])
  })
})

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryStore } from '../platform/indexedDbStore'
import {
  GRID_ADDRESS_CACHE_KEY,
  createGridAddressLookup,
  placeFromData,
  readGridAddressCache,
  type GridAddressDeps,
} from './gridAddress'
import type { LookupFetch } from './lookupRequest'
import {
  failureOf,
  globalLookupTimers,
  noFetch,
  recordingFetch,
  settle,
  startFakeService,
  until,
  type FakeReply,
  type FakeService,
} from './lookupServices.testing'

const START = Date.parse('2025-03-01T08:00:00.000Z')

const PLACES: Record<string, Record<string, string>> = {
  OM89: { province: '北京市', city: '北京市', district: '东城区' },
  OL72: { province: '广东省', city: '深圳市', district: '南山区' },
  OM92: { province: '河北省', city: '秦皇岛市', district: '' },
}

function placeReply(path: string): FakeReply {
  const grid = decodeURIComponent(path.replace('/api/grid2addr/', ''))
  const data = PLACES[grid.slice(0, 4)]
  return data ? { status: 200, body: { retcode: 0, retmsg: 'ok', data } } : { status: 200, body: { retcode: 0, data: {} } }
}

let service: FakeService | null = null
let sent: string[] = []

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'], now: START })
  sent = []
})

afterEach(async () => {
  vi.useRealTimers()
  await service?.close()
  service = null
})

async function serve(answer: (path: string) => FakeReply = placeReply, prefix = ''): Promise<FakeService> {
  service = await startFakeService(answer, prefix)
  return service
}

function lookupWith(base: string, overrides: Partial<GridAddressDeps> = {}) {
  return createGridAddressLookup({
    baseUrl: base,
    fetch: recordingFetch(sent),
    store: createMemoryStore(),
    timers: globalLookupTimers,
    now: () => Date.now(),
    ...overrides,
  })
}

describe('reading the stored cache', () => {
  it.each([
    ['nothing stored', null, {}, false],
    ['an object of places', '{"OM89":"北京市 东城区","OL72ab":"广东省 深圳市"}', { OM89: '北京市 东城区', OL72AB: '广东省 深圳市' }, false],
    ['lower-case locators', '{"om89":"北京市"}', { OM89: '北京市' }, false],
    ['text that is not JSON', '{"OM89":', {}, true],
    ['an array', '["OM89"]', {}, true],
    ['null', 'null', {}, true],
    ['an empty place among good ones', '{"OM89":"北京市","OL72":""}', { OM89: '北京市' }, true],
    ['a key that is no locator', '{"Paris":"巴黎","OM89":"北京市"}', { OM89: '北京市' }, true],
    ['a place that is no text', '{"OM89":5}', {}, true],
  ])('%s', (_title, text, entries, unreadable) => {
    const read = readGridAddressCache(text)
    expect(Object.fromEntries(read.cache)).toEqual(entries)
    expect(read.unreadable).toBe(unreadable)
  })
})

describe('the place name of a reply', () => {
  it.each([
    [{ province: '广东省', city: '深圳市', district: '南山区' }, '广东省 深圳市 南山区'],
    // a municipality's province and city are the same
    [{ province: '北京市', city: '北京市', district: '东城区' }, '北京市 东城区'],
    [{ province: '上海市', city: '上海市', district: '上海市' }, '上海市'],
    [{ province: '河北省', city: '秦皇岛市', district: '' }, '河北省 秦皇岛市'],
    [{ province: ' 广东省 ', city: '深圳市' }, '广东省 深圳市'],
    [{ city: '深圳市', district: 7 }, '深圳市'],
    [{}, ''],
  ])('%j gives %j', (data, expected) => {
    expect(placeFromData(data)).toBe(expected)
  })
})

describe('looking up the place of a locator', () => {
  it('asks the service for the upper-case locator under its base address and returns the place', async () => {
    const fake = await serve(placeReply, '/geo')
    const grids = lookupWith(`${fake.base}/`)
    await expect(grids.lookup('  om89ab ')).resolves.toBe('北京市 东城区')
    expect(fake.received).toEqual([{ path: '/geo/api/grid2addr/OM89AB', accept: 'application/json' }])
  })

  it.each(['', 'Paris', 'SN31', 'OM89Y'])('answers %j, which is no locator, with an empty place and no request', async (text) => {
    await expect(lookupWith('http://127.0.0.1:9', { fetch: noFetch }).lookup(text)).resolves.toBe('')
  })

  it('answers a known locator from the cache at once, in either letter case', async () => {
    const fake = await serve()
    const grids = lookupWith(fake.base)
    await grids.lookup('OL72')
    // no timer is advanced: an answer that waited for the spacing would never come
    await expect(grids.lookup('ol72')).resolves.toBe('广东省 深圳市 南山区')
    expect(sent).toEqual([`${fake.base}/api/grid2addr/OL72`])
  })

  it('writes the cache after each new place and reads it back in a later session', async () => {
    const fake = await serve()
    const store = createMemoryStore()
    const first = lookupWith(fake.base, { store })
    await first.lookup('OM89')
    expect(JSON.parse(store.get(GRID_ADDRESS_CACHE_KEY) ?? '')).toEqual({ OM89: '北京市 东城区' })
    const second = first.lookup('OL72')
    await vi.advanceTimersByTimeAsync(650)
    await second
    expect(JSON.parse(store.get(GRID_ADDRESS_CACHE_KEY) ?? '')).toEqual({ OM89: '北京市 东城区', OL72: '广东省 深圳市 南山区' })

    const later = lookupWith(fake.base, { store, fetch: noFetch })
    await expect(later.lookup('OL72')).resolves.toBe('广东省 深圳市 南山区')
    expect(later.cached('om89')).toBe('北京市 东城区')
  })

  it('does not cache an empty place', async () => {
    const fake = await serve()
    const store = createMemoryStore()
    const grids = lookupWith(fake.base, { store })
    await expect(grids.lookup('AA00')).resolves.toBe('')
    expect(store.get(GRID_ADDRESS_CACHE_KEY)).toBeNull()
    const again = grids.lookup('AA00')
    await vi.advanceTimersByTimeAsync(650)
    await again
    expect(sent).toEqual([`${fake.base}/api/grid2addr/AA00`, `${fake.base}/api/grid2addr/AA00`])
  })

  it('still answers when the store refuses the write, and reports the refusal', async () => {
    const fake = await serve()
    const store = createMemoryStore()
    const refusal = new Error('quota')
    store.set = () => {
      throw refusal
    }
    const onWriteError = vi.fn()
    await expect(lookupWith(fake.base, { store, onWriteError }).lookup('OM89')).resolves.toBe('北京市 东城区')
    expect(onWriteError).toHaveBeenCalledWith(refusal)
  })
})

describe('spacing of requests', () => {
  it('sends requests that start together 650 ms apart', async () => {
    const fake = await serve()
    const grids = lookupWith(fake.base)
    const url = (grid: string) => `${fake.base}/api/grid2addr/${grid}`
    const answers = Promise.all(['OM89', 'OL72', 'OM92'].map((grid) => grids.lookup(grid)))
    await settle()
    expect(sent).toEqual([url('OM89')])
    await vi.advanceTimersByTimeAsync(649)
    await settle()
    expect(sent).toEqual([url('OM89')])
    await vi.advanceTimersByTimeAsync(1)
    await until(() => sent.length > 1, 'the second request')
    expect(sent).toEqual([url('OM89'), url('OL72')])
    await vi.advanceTimersByTimeAsync(649)
    await settle()
    expect(sent).toEqual([url('OM89'), url('OL72')])
    await vi.advanceTimersByTimeAsync(1)
    await expect(answers).resolves.toEqual(['北京市 东城区', '广东省 深圳市 南山区', '河北省 秦皇岛市'])
    expect(sent).toEqual([url('OM89'), url('OL72'), url('OM92')])
  })

  it('waits only for what is left of the 650 ms since the last request', async () => {
    const fake = await serve()
    const grids = lookupWith(fake.base)
    await grids.lookup('OM89')
    await vi.advanceTimersByTimeAsync(400)
    const second = grids.lookup('OL72')
    await vi.advanceTimersByTimeAsync(249)
    await settle()
    expect(sent).toEqual([`${fake.base}/api/grid2addr/OM89`])
    await vi.advanceTimersByTimeAsync(1)
    await expect(second).resolves.toBe('广东省 深圳市 南山区')
  })

  it('does not wait when the last request is longer ago than 650 ms', async () => {
    const fake = await serve()
    const grids = lookupWith(fake.base)
    await grids.lookup('OM89')
    await vi.advanceTimersByTimeAsync(650)
    await expect(grids.lookup('OL72')).resolves.toBe('广东省 深圳市 南山区')
  })

  it('shares one request between lookups of the same locator at once', async () => {
    const fake = await serve()
    const grids = lookupWith(fake.base)
    await expect(Promise.all([grids.lookup('OL72'), grids.lookup(' ol72 ')])).resolves.toEqual([
      '广东省 深圳市 南山区',
      '广东省 深圳市 南山区',
    ])
    expect(fake.received.map((request) => request.path)).toEqual(['/api/grid2addr/OL72'])
  })
})

describe('failures', () => {
  it.each<[string, FakeReply, string]>([
    ['an error status', { status: 503, text: 'busy' }, 'grid2addr HTTP 503'],
    ['a not-found status', { status: 404, body: { retcode: 0, data: {} } }, 'grid2addr HTTP 404'],
    ['a service error with its message', { status: 200, body: { retcode: 7, retmsg: 'quota exceeded', data: {} } }, 'quota exceeded'],
    ['a service error without a message', { status: 200, body: { retcode: 7 } }, 'grid2addr failed'],
    ['a reply without data', { status: 200, body: { retcode: 0, retmsg: 'no data' } }, 'no data'],
    ['a reply without data or message', { status: 200, body: { retcode: 0 } }, 'grid2addr failed'],
    ['a body that is not JSON', { status: 200, text: '<html>' }, 'grid2addr failed'],
  ])('%s fails the lookup, caches nothing and is asked again next time', async (_title, reply, message) => {
    const fake = await serve(() => reply)
    const store = createMemoryStore()
    const grids = lookupWith(fake.base, { store })
    const failure = await failureOf(grids.lookup('OM89'))
    expect(failure.texts).toEqual({ zh: message, en: message })
    expect(failure.message).toBe(message)
    expect(store.get(GRID_ADDRESS_CACHE_KEY)).toBeNull()
    expect(grids.cached('OM89')).toBeUndefined()
    const again = failureOf(grids.lookup('OM89'))
    await vi.advanceTimersByTimeAsync(650)
    await again
    expect(fake.received.map((request) => request.path)).toEqual(['/api/grid2addr/OM89', '/api/grid2addr/OM89'])
  })

  it('fails a request the service leaves unanswered after ten seconds', async () => {
    const fake = await serve(() => 'hold')
    const grids = lookupWith(fake.base)
    const failure = failureOf(grids.lookup('OM89'))
    await until(() => fake.received.length === 1, 'the request')
    await vi.advanceTimersByTimeAsync(9999)
    await settle()
    let done = false
    void failure.then(() => (done = true))
    await settle()
    expect(done).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect((await failure).texts.en).toBe('grid2addr timed out')
  })

  it('fails when the service cannot be reached', async () => {
    const unreachable: LookupFetch = () => Promise.reject(new TypeError('fetch failed'))
    const failure = await failureOf(lookupWith('http://127.0.0.1:9', { fetch: unreachable }).lookup('OM89'))
    expect(failure.texts.en).toBe('grid2addr failed')
  })

  it('fails at once without a configured address, yet answers cached places', async () => {
    const store = createMemoryStore({ [GRID_ADDRESS_CACHE_KEY]: '{"OM89":"北京市 东城区"}' })
    const grids = lookupWith('  ', { store, fetch: noFetch })
    const failure = await failureOf(grids.lookup('OL72'))
    expect(failure.texts.en).toMatch(/not configured/)
    await expect(grids.lookup('OM89')).resolves.toBe('北京市 东城区')
  })
})

describe('an unreadable stored cache', () => {
  it.each([
    ['text that is not JSON', '{"OM89":"北京', undefined],
    ['an object with a bad entry', '{"OM89":"北京市 东城区","x":1}', '北京市 东城区'],
  ])('%s is kept aside, reported, and the usable part served', async (_title, text, cachedOM89) => {
    const fake = await serve()
    const store = createMemoryStore({ [GRID_ADDRESS_CACHE_KEY]: text })
    const onUnreadableCache = vi.fn()
    const grids = lookupWith(fake.base, { store, onUnreadableCache })
    const asideKey = `${GRID_ADDRESS_CACHE_KEY}:unreadable-2025-03-01T08:00:00.000Z`
    expect(onUnreadableCache).toHaveBeenCalledWith(asideKey)
    expect(store.get(asideKey)).toBe(text)
    expect(grids.cached('OM89')).toBe(cachedOM89)

    await grids.lookup('OL72')
    expect(JSON.parse(store.get(GRID_ADDRESS_CACHE_KEY) ?? '')).toMatchObject({ OL72: '广东省 深圳市 南山区' })
    expect(store.get(asideKey)).toBe(text)
  })

  it('a readable cache is not copied aside', () => {
    const store = createMemoryStore({ [GRID_ADDRESS_CACHE_KEY]: '{"OM89":"北京市"}' })
    lookupWith('', { store, onUnreadableCache: () => expect.fail('reported as unreadable') })
    expect(store.keys()).toEqual([GRID_ADDRESS_CACHE_KEY])
  })
})

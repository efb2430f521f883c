import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryStore } from '../platform/indexedDbStore'
import { createGridAddressLookup } from './gridAddress'
import { LookupFailure } from './lookupRequest'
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
import {
  LOCATION_FROM_APRS,
  LOCATION_FROM_CONTACT,
  aprsCallsign,
  createPositionLookup,
  stationGrid,
  type HeardStation,
  type PositionLookupDeps,
} from './positionLookup'

// Shenzhen: worked out by hand, OL72 then subsquare A M, then 7 9
const SHENZHEN = { latitude: 22.54, longitude: 114.06 }
const SHENZHEN_GRID = 'OL72AM79'

describe('the APRS callsign of a name', () => {
  it.each([
    ['BG7ABC', 'BG7ABC'],
    [' bg7abc ', 'BG7ABC'],
    ['BG7ABC-9', 'BG7ABC-9'],
    ['bg7abc-15', 'BG7ABC-15'],
    ['M.BG7ABC', 'BG7ABC'],
    ['p.bg7abc', 'BG7ABC'],
    ['BG7ABC.R', 'BG7ABC'],
    ['m.bg7abc-2.r', 'BG7ABC-2'],
    ['K1A', 'K1A'],
    ['AI-BG7ABC', ''],
    ['ai-bot', ''],
    ['M.P.BG7ABC', ''],
    ['BG7ABC/P', ''],
    ['K1', ''],
    ['BG7ABCD', ''],
    ['BG7ABC-123', ''],
    ['BG7ABC-', ''],
    ['BG7 ABC', ''],
    ['', ''],
  ])('%j gives %j', (name, expected) => {
    expect(aprsCallsign(name)).toBe(expected)
  })
})

describe("a station's own locator", () => {
  it.each<[string, HeardStation, string]>([
    ['its grid', { callsign: 'BG7ABC', grid: ' ol72 ', raw: { toGrid: 'OM89' } }, 'OL72'],
    ['the event toGrid', { callsign: 'BG7ABC', grid: 'nowhere', raw: { toGrid: 'OM89aa', grid: 'OL72' } }, 'OM89AA'],
    ['the event grid', { callsign: 'BG7ABC', raw: { toGrid: 'ZZ99', grid: 'OL72', gridsquare: 'OM89' } }, 'OL72'],
    ['the event gridsquare', { callsign: 'BG7ABC', raw: { grid: 7, gridsquare: 'om89' } }, 'OM89'],
    ['the event position', { callsign: 'BG7ABC', raw: { lat: 22.54, lng: 114.06 } }, SHENZHEN_GRID],
    ['a grid before a position', { callsign: 'BG7ABC', raw: { gridsquare: 'OM89', ...SHENZHEN } }, 'OM89'],
    ['nothing usable', { callsign: 'BG7ABC', raw: { grid: 'X', latitude: 91, longitude: 0 } }, ''],
    ['no event', { callsign: 'BG7ABC' }, ''],
  ])('%s', (_title, station, expected) => {
    expect(stationGrid(station)).toBe(expected)
  })
})

let positions: FakeService | null = null
let grids: FakeService | null = null
let sent: string[] = []

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'], now: Date.parse('2025-03-01T08:00:00.000Z') })
  sent = []
})

afterEach(async () => {
  vi.useRealTimers()
  await positions?.close()
  await grids?.close()
  positions = null
  grids = null
})

/** A position service that answers each callsign from `replies` (404 for others). */
async function servePositions(replies: Record<string, FakeReply | (() => FakeReply)>): Promise<FakeService> {
  positions = await startFakeService((path) => {
    const call = decodeURIComponent(new URL(path, 'http://fake').searchParams.get('callsign') ?? '')
    const reply = replies[call]
    if (reply === undefined) return { status: 404, body: { error: 'unknown' } }
    return typeof reply === 'function' ? reply() : reply
  })
  return positions
}

const fakeGridAddress = vi.fn(async (grid: string) => `地址 ${grid}`)

function positionLookup(base: string, overrides: Partial<PositionLookupDeps> = {}) {
  fakeGridAddress.mockClear()
  return createPositionLookup({
    baseUrl: base,
    fetch: recordingFetch(sent),
    timers: globalLookupTimers,
    now: () => Date.now(),
    gridAddress: fakeGridAddress,
    ...overrides,
  })
}

const aprsFix = (extra: Record<string, unknown> = {}): FakeReply => ({
  status: 200,
  body: { callsign: 'BG7ABC', ...SHENZHEN, receivedAt: 1740816000, ...extra },
})

describe('stations that need no position service', () => {
  it.each<[string, HeardStation]>([
    ['a display callsign beginning with AI-', { callsign: 'BG7ABC', displayCallsign: 'ai-helper' }],
    ['a callsign beginning with AI-', { callsign: 'AI-BG7ABC' }],
    ['an event naming its place in qth', { callsign: 'BG7ABC', raw: { qth: '广东省 深圳市' } }],
    ['an event naming its place in address', { callsign: 'BG7ABC', raw: { address: 'Shenzhen' } }],
    ['an event naming its place in location', { callsign: 'BG7ABC', raw: { location: 'Home' } }],
    ['a name that is no APRS callsign', { callsign: 'BG7ABC/P' }],
  ])('%s gives none without a request', async (_title, station) => {
    const lookup = positionLookup('http://127.0.0.1:9', { fetch: noFetch })
    await expect(lookup.lookup(station)).resolves.toBeNull()
    expect(fakeGridAddress).not.toHaveBeenCalled()
  })

  it.each<[string, HeardStation, string]>([
    ['its own grid', { callsign: 'BG7ABC', grid: 'ol72' }, 'OL72'],
    ['a grid in the event, beside a place text', { callsign: 'BG7ABC', raw: { gridsquare: 'OM89', qth: 'Beijing' } }, 'OM89'],
    ['a position in the event', { callsign: 'BG7ABC', raw: SHENZHEN }, SHENZHEN_GRID],
  ])('a station with %s gets the address of that grid', async (_title, station, grid) => {
    const lookup = positionLookup('', { fetch: noFetch })
    await expect(lookup.lookup(station)).resolves.toEqual({ qth: `地址 ${grid}`, grid, locationSource: LOCATION_FROM_CONTACT })
    expect(fakeGridAddress).toHaveBeenCalledWith(grid)
  })
})

describe('asking the position service', () => {
  it('asks for the APRS callsign of the display callsign and takes the address it gives', async () => {
    const fake = await servePositions({ 'BG7ABC-9': aprsFix({ address: ' 广东省深圳市南山区 ' }) })
    const lookup = positionLookup(`${fake.base}/`)
    await expect(lookup.lookup({ callsign: 'XYZ', displayCallsign: 'm.bg7abc-9' })).resolves.toEqual({
      qth: '广东省深圳市南山区',
      locationSource: LOCATION_FROM_APRS,
    })
    expect(fake.received).toEqual([{ path: '/aprs/api/position?callsign=BG7ABC-9', accept: 'application/json' }])
    expect(fakeGridAddress).not.toHaveBeenCalled()
  })

  it('falls back to the callsign when the display callsign is empty', async () => {
    const fake = await servePositions({ BG7ABC: aprsFix({ address: '深圳' }) })
    await positionLookup(fake.base).lookup({ callsign: 'BG7ABC', displayCallsign: '  ' })
    expect(fake.received.map((request) => request.path)).toEqual(['/aprs/api/position?callsign=BG7ABC'])
  })

  it('an event place that is itself a locator does not stop the request', async () => {
    const fake = await servePositions({ BG7ABC: aprsFix({ address: '深圳' }) })
    await expect(positionLookup(fake.base).lookup({ callsign: 'BG7ABC', raw: { qth: 'OL72' } })).resolves.toMatchObject({
      qth: '深圳',
    })
  })

  it.each([
    ['no address', {}],
    ['an empty address', { address: '   ' }],
    ['an address that is no text', { address: 42 }],
  ])('with %s, names the place by the address of the reported position', async (_title, extra) => {
    const fake = await servePositions({ BG7ABC: aprsFix(extra) })
    await expect(positionLookup(fake.base).lookup({ callsign: 'BG7ABC' })).resolves.toEqual({
      qth: `地址 ${SHENZHEN_GRID}`,
      locationSource: LOCATION_FROM_APRS,
    })
    expect(fakeGridAddress).toHaveBeenCalledWith(SHENZHEN_GRID)
  })

  it.each<[string, FakeReply]>([
    ['a 404', { status: 404, text: '' }],
    ['no position', { status: 200, body: { callsign: 'BG7ABC', receivedAt: 1740816000 } }],
    ['a position out of range', aprsFix({ latitude: 95 })],
    ['no receipt time', aprsFix({ receivedAt: undefined })],
    ['a receipt time of zero', aprsFix({ receivedAt: 0 })],
    ['a receipt time that is text', aprsFix({ receivedAt: '1740816000' })],
    ['a receipt time of null', aprsFix({ receivedAt: null })],
  ])('%s gives none and is remembered for five minutes', async (_title, reply) => {
    const fake = await servePositions({ BG7ABC: reply })
    const lookup = positionLookup(fake.base)
    await expect(lookup.lookup({ callsign: 'BG7ABC' })).resolves.toBeNull()
    await vi.advanceTimersByTimeAsync(299_999)
    await expect(lookup.lookup({ callsign: 'bg7abc' })).resolves.toBeNull()
    expect(fake.received.map((request) => request.path)).toEqual(['/aprs/api/position?callsign=BG7ABC'])
    await vi.advanceTimersByTimeAsync(1)
    await lookup.lookup({ callsign: 'BG7ABC' })
    expect(fake.received.map((request) => request.path)).toEqual([
      '/aprs/api/position?callsign=BG7ABC',
      '/aprs/api/position?callsign=BG7ABC',
    ])
  })

  it('remembers a place for five minutes from its arrival', async () => {
    let moved = false
    const fake = await servePositions({ BG7ABC: () => aprsFix({ address: moved ? '广州' : '深圳' }) })
    const lookup = positionLookup(fake.base)
    await expect(lookup.lookup({ callsign: 'BG7ABC' })).resolves.toMatchObject({ qth: '深圳' })
    moved = true
    await vi.advanceTimersByTimeAsync(299_999)
    await expect(lookup.lookup({ callsign: 'BG7ABC' })).resolves.toMatchObject({ qth: '深圳' })
    await vi.advanceTimersByTimeAsync(1)
    await expect(lookup.lookup({ callsign: 'BG7ABC' })).resolves.toMatchObject({ qth: '广州' })
  })

  it('makes one request for lookups of the same callsign at once', async () => {
    const fake = await servePositions({ BG7ABC: aprsFix({ address: '深圳' }) })
    const lookup = positionLookup(fake.base)
    const answers = await Promise.all([
      lookup.lookup({ callsign: 'BG7ABC' }),
      lookup.lookup({ callsign: 'X', displayCallsign: 'P.BG7ABC' }),
      lookup.lookup({ callsign: 'BG7ABC.R' }),
    ])
    expect(answers).toEqual(Array(3).fill({ qth: '深圳', locationSource: LOCATION_FROM_APRS }))
    expect(fake.received.map((request) => request.path)).toEqual(['/aprs/api/position?callsign=BG7ABC'])
  })
})

describe('failures of the position lookup', () => {
  it.each<[string, FakeReply]>([
    ['an error status', { status: 500, body: { error: 'down' } }],
    ['a forbidden status', { status: 403, text: 'no' }],
    ['a body that is not JSON', { status: 200, text: '<html>' }],
  ])('%s fails with "位置服务暂不可用" and is asked again next time', async (_title, reply) => {
    const fake = await servePositions({ BG7ABC: reply })
    const lookup = positionLookup(fake.base)
    const failure = await failureOf(lookup.lookup({ callsign: 'BG7ABC' }))
    expect(failure.message).toBe('位置服务暂不可用')
    await failureOf(lookup.lookup({ callsign: 'BG7ABC' }))
    expect(fake.received.map((request) => request.path)).toEqual([
      '/aprs/api/position?callsign=BG7ABC',
      '/aprs/api/position?callsign=BG7ABC',
    ])
  })

  it('times out after 3000 ms and leaves nothing in flight', async () => {
    let hold = true
    const fake = await servePositions({ BG7ABC: () => (hold ? 'hold' : aprsFix({ address: '深圳' })) })
    const lookup = positionLookup(fake.base)
    let settled = false
    const first = lookup.lookup({ callsign: 'BG7ABC' })
    void first.then(
      () => (settled = true),
      () => (settled = true),
    )
    await until(() => fake.received.length === 1, 'the request')
    await vi.advanceTimersByTimeAsync(2999)
    await settle()
    expect(settled).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect((await failureOf(first)).texts.en).toMatch(/in time/)
    hold = false
    await expect(lookup.lookup({ callsign: 'BG7ABC' })).resolves.toMatchObject({ qth: '深圳' })
  })

  it('fails when the grid-to-address step fails, and caches nothing', async () => {
    const fake = await servePositions({ BG7ABC: aprsFix() })
    const lookup = positionLookup(fake.base, {
      gridAddress: () => Promise.reject(new LookupFailure({ zh: 'grid2addr HTTP 502', en: 'grid2addr HTTP 502' })),
    })
    expect((await failureOf(lookup.lookup({ callsign: 'BG7ABC' }))).message).toBe('grid2addr HTTP 502')
    await failureOf(lookup.lookup({ callsign: 'BG7ABC' }))
    expect(sent).toEqual([`${fake.base}/aprs/api/position?callsign=BG7ABC`, `${fake.base}/aprs/api/position?callsign=BG7ABC`])
  })

  it('fails at once without a configured address', async () => {
    const failure = await failureOf(positionLookup('', { fetch: noFetch }).lookup({ callsign: 'BG7ABC' }))
    expect(failure.texts.en).toMatch(/not configured/)
  })
})

describe('with the grid-to-address service behind it', () => {
  it('spaces the grid requests of stations looked up together and names their places', async () => {
    grids = await startFakeService((path) => {
      const grid = path.replace('/api/grid2addr/', '')
      const data = grid.startsWith('OL72') ? { province: '广东省', city: '深圳市' } : { province: '北京市', city: '北京市' }
      return { status: 200, body: { retcode: 0, data } }
    })
    const fake = await servePositions({ BG7ABC: aprsFix() })
    const gridAddress = createGridAddressLookup({
      baseUrl: grids.base,
      fetch: recordingFetch(sent),
      store: createMemoryStore(),
      timers: globalLookupTimers,
      now: () => Date.now(),
    })
    const asked: string[] = []
    const lookup = positionLookup(fake.base, {
      gridAddress: (grid) => {
        asked.push(grid)
        return gridAddress.lookup(grid)
      },
    })
    const answers = Promise.all([
      lookup.lookup({ callsign: 'BA1AA', grid: 'OM89' }),
      lookup.lookup({ callsign: 'BG7ABC' }),
    ])
    const firstTwo = [`${grids.base}/api/grid2addr/OM89`, `${fake.base}/aprs/api/position?callsign=BG7ABC`]
    // the position has arrived and its grid waits for its turn
    await until(() => asked.length === 2, 'the grid of the reported position')
    await vi.advanceTimersByTimeAsync(649)
    await settle()
    expect([...sent].sort()).toEqual([...firstTwo].sort())
    await vi.advanceTimersByTimeAsync(1)
    await expect(answers).resolves.toEqual([
      { qth: '北京市', grid: 'OM89', locationSource: LOCATION_FROM_CONTACT },
      { qth: '广东省 深圳市', locationSource: LOCATION_FROM_APRS },
    ])
    expect(sent.slice(2)).toEqual([`${grids.base}/api/grid2addr/${SHENZHEN_GRID}`])
  })
})

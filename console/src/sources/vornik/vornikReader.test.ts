import { WebSocket as WsSocket } from 'ws'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { FakeVornikDevice } from '../../../../e2e/fakes/vornikDevice'
import type { HeardStation, PlaceResult } from '../../profiles/positionLookup'
import { timeFromEpoch } from '../candidateTime'
import { createManualTimers, type ManualTimers } from './manualTimers.testing'
import { recordingContext, type RecordingContext } from './readerContext.testing'
import type { ControlIdentity } from './talkSessions'
import { createVornikReader, type PlaceFields, type VornikReader } from './vornikReader'
import { eventually, flushPromises } from './wait.testing'

// A local moment, so the clock texts hold in every time zone.
const START = new Date(2025, 4, 6, 20, 15, 30).getTime()

let device: FakeVornikDevice
let timers: ManualTimers
let reader: VornikReader
let identity: ControlIdentity
let lookups: HeardStation[]
let lookupPosition: (station: HeardStation) => Promise<PlaceResult | null>
let queued: Array<{ id: string; place: PlaceFields }>
let warnings: string[]
let framesIn = 0

/** The `ws` client, counting the frames that reach the console before the client handles them. */
class CountingSocket extends WsSocket {
  constructor(url: string) {
    super(url)
    this.on('message', () => (framesIn += 1))
  }
}

function newReader(): VornikReader {
  return createVornikReader({
    WebSocket: CountingSocket,
    timers,
    now: () => new Date(timers.now()),
    lookupPosition: (station) => {
      lookups.push(station)
      return lookupPosition(station)
    },
    controlIdentity: () => identity,
    mergeQueued: (id, place) => queued.push({ id, place }),
    warn: (message) => warnings.push(message),
  })
}

function context(overrides: { host?: string; protocol?: 'ws' | 'wss' } = {}, generation = 1): RecordingContext {
  return recordingContext({ host: overrides.host ?? device.address, protocol: overrides.protocol ?? 'ws' }, generation)
}

const qso = (data: Record<string, unknown>): Record<string, unknown> => ({ type: 'qso', subType: 'callsign', data })

beforeEach(async () => {
  device = await FakeVornikDevice.start()
  device.stationName('深圳 438.500')
  timers = createManualTimers(START)
  identity = { controlCallsign: '', controlTxCallsign: '' }
  lookups = []
  lookupPosition = () => Promise.resolve(null)
  queued = []
  warnings = []
  framesIn = 0
  reader = newReader()
})

afterEach(async () => {
  reader.stop()
  await device.stop()
})

describe('connecting the device', () => {
  it('refuses an invalid address with a notice and opens nothing', async () => {
    const ctx = context({ host: '192.168.40.3:65536' })
    await reader.refresh(ctx)
    expect(ctx.notices).toEqual([{ zh: '请输入有效的 Vornik 地址', en: 'Enter a valid Vornik address.' }])
    expect(ctx.busy).toEqual([])
    expect(device.handshakes).toEqual({ '/ws': 0, '/events': 0 })
  })

  it.each([
    ['host and port', (port: number) => `127.0.0.1:${port}`],
    ['a whole ws URL', (port: number) => `ws://127.0.0.1:${port}/ws`],
    ['an http URL', (port: number) => `http://127.0.0.1:${port}/`],
  ])('opens both channels for %s, names the heading and reports each step', async (_, typed) => {
    const ctx = context({ host: typed(device.port) })
    await reader.refresh(ctx)
    expect(ctx.statusTexts()).toEqual(['连接 Vornik 实时事件', '实时事件已连接', 'Vornik 已连接 20:15:30'])
    expect(ctx.statuses.at(-1)?.en).toBe('Vornik connected 20:15:30')
    expect(ctx.headings).toEqual(['深圳 438.500'])
    expect(ctx.busy).toEqual([true, false])
    expect(ctx.notices).toEqual([])
    expect(device.openClients('/ws')).toBe(1)
    expect(device.openClients('/events')).toBe(1)
  })

  it('reuses both channels on the next refresh and reads the station again', async () => {
    await reader.refresh(context())
    timers.advance(10_000)
    const ctx = context({}, 2)
    await reader.refresh(ctx)
    expect(ctx.statusTexts()).toEqual(['实时监听中 20:15:40'])
    expect(ctx.headings).toEqual(['深圳 438.500'])
    expect(device.handshakes).toEqual({ '/ws': 1, '/events': 1 })
    expect(device.requests.map((r) => r.key)).toEqual(['station:getCurrent', 'station:getCurrent'])
  })

  it('keeps the heading when the station read fails', async () => {
    device.onRequest('station:getCurrent', { type: 'station', subType: 'getCurrentResponse', code: 5, data: {} })
    const ctx = context()
    await reader.refresh(ctx)
    expect(ctx.headings).toEqual([])
    expect(ctx.statusTexts().at(-1)).toBe('Vornik 已连接 20:15:30')
    expect(ctx.notices).toEqual([])
  })

  it('goes on from the live events when the control channel fails, with the notice at most once in 30 s', async () => {
    device.setHandshake('/ws', 'refuse')
    const first = context()
    await reader.refresh(first)
    expect(first.statusTexts()).toEqual(['连接 Vornik 实时事件', '实时事件已连接', '实时监听中 20:15:30'])
    expect(first.notices).toEqual([{ zh: 'Vornik 控制接口超时，已使用实时监听', en: 'Vornik control API timed out; live monitoring is active.' }])

    timers.advance(10_000)
    const second = context({}, 2)
    await reader.refresh(second)
    expect(device.handshakes['/ws']).toBe(2)
    expect(second.statusTexts().at(-1)).toBe('实时监听中 20:15:40')
    expect(second.notices).toEqual([])

    timers.advance(20_000)
    const third = context({}, 3)
    await reader.refresh(third)
    expect(third.notices).toHaveLength(1)
    expect(device.handshakes['/events']).toBe(1)
  })

  it('tries the control channel again on a later refresh and then uses it', async () => {
    device.setHandshake('/ws', 'refuse')
    await reader.refresh(context())
    device.setHandshake('/ws', 'accept')
    const ctx = context({}, 2)
    await reader.refresh(ctx)
    expect(ctx.statusTexts().at(-1)).toBe('Vornik 已连接 20:15:30')
    expect(ctx.headings).toEqual(['深圳 438.500'])
  })

  it('uses the control channel alone when the live events are unavailable', async () => {
    device.setHandshake('/events', 'refuse')
    const ctx = context()
    await reader.refresh(ctx)
    expect(ctx.statusTexts()).toEqual(['连接 Vornik 实时事件', '实时事件不可用', 'Vornik 已连接 20:15:30'])
    expect(ctx.notices).toEqual([])
  })

  it('fails with the live events error when both channels are down, and closes everything', async () => {
    const url = `ws://${device.address}/events`
    await device.stop()
    const ctx = context()
    await reader.refresh(ctx)
    expect(ctx.statusTexts()).toEqual(['连接 Vornik 实时事件', '实时事件不可用', '连接失败'])
    expect(ctx.notices).toEqual([{ zh: `实时事件连接失败：${url}`, en: `实时事件连接失败：${url}` }])
    expect(ctx.busy).toEqual([true, false])
    timers.advance(60_000)
    expect(device.handshakes).toEqual({ '/ws': 0, '/events': 0 })
  })

  it('connects both again on the refresh after a failure', async () => {
    device.setHandshake('/ws', 'refuse')
    device.setHandshake('/events', 'refuse')
    await reader.refresh(context())
    device.setHandshake('/ws', 'accept')
    device.setHandshake('/events', 'accept')
    const ctx = context({}, 2)
    await reader.refresh(ctx)
    expect(ctx.statusTexts()).toEqual(['连接 Vornik 实时事件', '实时事件已连接', 'Vornik 已连接 20:15:30'])
  })

  it('keeps no control client that never connected: a device that never answers fails, and the next refresh tries again', async () => {
    device.setHandshake('/ws', 'hold')
    device.setHandshake('/events', 'hold')
    const ctx = context()
    const running = reader.refresh(ctx)
    await device.until(() => device.handshakes['/events'] === 1, 'the events handshake')
    timers.advance(6000)
    await device.until(() => device.handshakes['/ws'] === 1, 'the control handshake')
    timers.advance(6000)
    await running
    expect(ctx.statusTexts()).toEqual(['连接 Vornik 实时事件', '实时事件不可用', '连接失败'])
    expect(ctx.failures).toHaveLength(1)
    expect(ctx.busy).toEqual([true, false])

    // The next tick: nothing was kept, so nothing claims live monitoring.
    const next = context({}, 2)
    const again = reader.refresh(next)
    await device.until(() => device.handshakes['/events'] === 2, 'a new events handshake')
    timers.advance(6000)
    await device.until(() => device.handshakes['/ws'] === 2, 'a new control handshake')
    timers.advance(6000)
    await again
    expect(next.statusTexts().at(-1)).toBe('连接失败')
    expect(next.statusTexts().some((text) => text.startsWith('实时监听中'))).toBe(false)
  })

  it('reopens a closed event stream on the next refresh and says live monitoring only while it is open', async () => {
    await reader.refresh(context())
    // The stream drops and its reconnect hangs: the client gives up for good.
    device.setHandshake('/events', 'hold')
    device.closeClients('/events')
    await device.until(() => device.openClients('/events') === 0, 'the dropped stream')
    timers.advance(5000)
    await device.until(() => device.handshakes['/events'] === 2, 'the hung reconnect')
    timers.advance(6000)
    await flushPromises()

    const second = context({}, 2)
    const refreshing = reader.refresh(second)
    await device.until(() => device.handshakes['/events'] === 3, 'the reopening attempt')
    timers.advance(6000)
    await refreshing
    expect(second.statusTexts().at(-1)).toBe('实时事件不可用')
    expect(second.statusTexts().some((text) => text.startsWith('实时监听中'))).toBe(false)

    device.setHandshake('/events', 'accept')
    const third = context({}, 3)
    await reader.refresh(third)
    expect(device.openClients('/events')).toBe(1)
    expect(third.statusTexts()).toEqual(['连接 Vornik 实时事件', '实时事件已连接', '实时监听中 20:15:47'])
    expect(device.handshakes['/ws']).toBe(1)
  })

  it('reports the live events reconnecting and connected again', async () => {
    const ctx = context()
    await reader.refresh(ctx)
    device.closeClients('/events')
    await eventually(() => ctx.statusTexts().at(-1) === '实时事件重连中', 'the reconnecting status')
    timers.advance(5000)
    await eventually(() => ctx.statusTexts().at(-1) === '实时事件已连接', 'the connected status')
    expect(device.handshakes['/events']).toBe(2)
  })
})

describe('live events', () => {
  async function connected(): Promise<RecordingContext> {
    const ctx = context()
    await reader.refresh(ctx)
    return ctx
  }

  it('lists a speaking station, names the heading from the event and shows the speaker', async () => {
    const ctx = await connected()
    device.sendEvent(qso({ callsign: 'ｂｇ７ａｂｃ', isSpeaking: true, relayName: '广州中继' }))
    await eventually(() => ctx.recents.length === 1, 'the list')
    expect(ctx.latest()).toMatchObject([
      { id: `vornik-live-BG7ABC-${START}`, callsign: 'BG7ABC', displayCallsign: 'BG7ABC', sourceLabel: '正在通联', relayName: '广州中继', isSpeaking: true },
    ])
    expect(ctx.headings.at(-1)).toBe('广州中继')
    expect(ctx.statuses.at(-1)).toEqual({ zh: '实时 BG7ABC', en: 'Live BG7ABC' })
  })

  it('reads every event of a glued frame and ignores other frames', async () => {
    const ctx = await connected()
    device.sendEvent(
      JSON.stringify(qso({ callsign: 'BG7AAA', isSpeaking: true })) + JSON.stringify(qso({ callsign: 'BG7BBB', isSpeaking: true })),
      { type: 'system', subType: 'heartbeat', data: {} },
      'garbage',
    )
    await eventually(() => ctx.recents.length === 2, 'both events')
    timers.advance(1000)
    device.sendEvent(qso({ callsign: 'BG7BBB', state: 'stop' }))
    await eventually(() => ctx.recents.length === 3, 'the stop')
    expect(ctx.latest().map((c) => [c.callsign, c.sourceLabel])).toEqual([
      ['BG7BBB', '最近发言'],
      ['BG7AAA', '最近发言'],
    ])
  })

  it('refreshes while someone speaks keep the live status', async () => {
    const ctx = await connected()
    device.sendEvent(qso({ callsign: 'BG7ABC', isSpeaking: true }))
    await eventually(() => ctx.recents.length === 1, 'the list')
    const next = context({}, 2)
    await reader.refresh(next)
    expect(next.statuses).toEqual([])
  })

  it('ends the control transmission on a stop of the control station or of a host, at the minute of the stop', async () => {
    identity = { controlCallsign: 'BG7CTL', controlTxCallsign: '' }
    const ctx = await connected()
    device.sendEvent(qso({ callsign: 'BG7CTL', isSpeaking: true }))
    await eventually(() => ctx.recents.length === 1, 'the start')
    timers.advance(95_000)
    device.sendEvent(qso({ callsign: 'BG7CTL', isSpeaking: false }))
    await eventually(() => ctx.recents.length === 2, 'the stop')
    device.sendEvent(qso({ callsign: 'BG7ZZZ', state: 'end' }))
    await eventually(() => ctx.recents.length === 3, 'a stop of another station')
    device.sendEvent(qso({ callsign: 'BG7HST', state: 'end', isHost: true }))
    await eventually(() => ctx.recents.length === 4, 'a stop of a host')
    const stopAt = timeFromEpoch(Math.floor((START + 95_000) / 1000), new Date())
    expect(ctx.controlEnds).toEqual([stopAt, stopAt])
    expect(stopAt).toBe('2025-05-06T20:17')
  })

  it('lets the device heartbeat run without touching the list or the status', async () => {
    const ctx = await connected()
    const statuses = ctx.statuses.length
    const before = framesIn
    device.startHeartbeat(5)
    await eventually(() => framesIn >= before + 3, 'three heartbeats')
    device.stopHeartbeat()
    expect(ctx.recents).toEqual([])
    expect(ctx.statuses).toHaveLength(statuses)
  })

  it('ignores events once the panel has moved on', async () => {
    const ctx = await connected()
    ctx.retire()
    const before = framesIn
    device.sendEvent(qso({ callsign: 'BG7ABC', isSpeaking: true }))
    await eventually(() => framesIn === before + 1, 'the event to arrive')
    expect(ctx.recents).toEqual([])
    expect(reader.sessions.sessions).toEqual([])
  })

  it('closes both channels and forgets the sessions when stopped', async () => {
    const ctx = await connected()
    device.sendEvent(qso({ callsign: 'BG7ABC', isSpeaking: true }))
    await eventually(() => ctx.recents.length === 1, 'the list')
    reader.stop()
    expect(reader.sessions.sessions).toEqual([])
    expect(reader.sessions.liveSpeaker).toBe('')
    await device.until(() => device.openClients('/ws') === 0 && device.openClients('/events') === 0, 'both channels to close')
    timers.advance(60_000)
    expect(device.handshakes).toEqual({ '/ws': 1, '/events': 1 })
  })
})

describe('places of heard stations', () => {
  const place: PlaceResult = { qth: '广东省 深圳市', grid: 'OL72BM', locationSource: '通联位置' }

  it('looks each listed station up and merges a place into the list and the queue', async () => {
    lookupPosition = (station) => Promise.resolve(station.callsign === 'BG7ABC' ? place : null)
    const ctx = context()
    await reader.refresh(ctx)
    device.sendEvent(qso({ callsign: 'M.BG7ABC', isSpeaking: true, toGrid: 'OL72bm' }))
    await eventually(() => ctx.recents.length === 2, 'the merged list')
    const id = `vornik-live-BG7ABC-${START}`
    expect(lookups).toMatchObject([{ callsign: 'BG7ABC', displayCallsign: 'M.BG7ABC', grid: 'OL72bm', raw: { grid: 'OL72bm' } }])
    expect(ctx.recents[0]?.[0]).toMatchObject({ qth: '', grid: 'OL72bm' })
    expect(ctx.latest()[0]).toMatchObject({ id, qth: '广东省 深圳市', grid: 'OL72BM', locationSource: '通联位置' })
    expect(queued).toEqual([{ id, place: { qth: '广东省 深圳市', grid: 'OL72BM', locationSource: '通联位置' } }])
  })

  it('merges an APRS place without touching the grid', async () => {
    lookupPosition = () => Promise.resolve({ qth: '北京市', locationSource: 'APRS 最近位置' })
    const ctx = context()
    await reader.refresh(ctx)
    device.sendEvent(qso({ callsign: 'BG7ABC', isSpeaking: true }))
    await eventually(() => ctx.recents.length === 2, 'the merged list')
    expect(ctx.latest()[0]).toMatchObject({ qth: '北京市', grid: '', locationSource: 'APRS 最近位置' })
  })

  it.each([
    ['no place', () => Promise.resolve(null)],
    ['an empty place', () => Promise.resolve({ qth: '', locationSource: 'APRS 最近位置' as const })],
  ])('changes nothing for %s', async (_, answer) => {
    lookupPosition = answer
    const ctx = context()
    await reader.refresh(ctx)
    device.sendEvent(qso({ callsign: 'BG7ABC', isSpeaking: true }))
    await eventually(() => lookups.length === 1, 'the lookup')
    await flushPromises()
    expect(ctx.recents).toHaveLength(1)
    expect(queued).toEqual([])
  })

  it('logs a failed lookup as a warning and changes nothing', async () => {
    lookupPosition = () => Promise.reject(new Error('位置服务暂不可用'))
    const ctx = context()
    await reader.refresh(ctx)
    device.sendEvent(qso({ callsign: 'BG7ABC', isSpeaking: true }))
    await eventually(() => warnings.length === 1, 'the warning')
    expect(warnings).toEqual(['位置查询暂不可用'])
    expect(ctx.recents).toHaveLength(1)
    expect(queued).toEqual([])
  })

  it('remembers a failed lookup as no place for five minutes', async () => {
    lookupPosition = () => Promise.reject(new Error('位置服务暂不可用'))
    const ctx = context()
    await reader.refresh(ctx)
    device.sendEvent(qso({ callsign: 'BG7ABC', isSpeaking: true }))
    await eventually(() => warnings.length === 1, 'the warning')
    for (const speaking of [false, true, false]) {
      device.sendEvent(qso({ callsign: 'BG7ABC', isSpeaking: speaking }))
    }
    device.sendEvent(qso({ callsign: 'BH1XYZ', isSpeaking: true }))
    await eventually(() => lookups.length === 2, 'the other station asked', 1000)
    await flushPromises()
    expect(lookups.map((l) => l.callsign)).toEqual(['BG7ABC', 'BH1XYZ'])
    device.sendEvent(qso({ callsign: 'BH1XYZ', isSpeaking: false }))
    await eventually(() => ctx.latest()[0]?.isSpeaking === false, 'the end of the other station')
    await flushPromises()
    expect(lookups).toHaveLength(2)
    timers.advance(5 * 60_000)
    device.sendEvent(qso({ callsign: 'BG7ABC', isSpeaking: true }))
    await eventually(() => lookups.filter((l) => l.callsign === 'BG7ABC').length === 2, 'the station asked again after five minutes')
  })

  it('keeps a merged place when the list is built anew, without asking again', async () => {
    lookupPosition = (station) => Promise.resolve(station.callsign === 'BG7ABC' ? place : null)
    const ctx = context()
    await reader.refresh(ctx)
    device.sendEvent(qso({ callsign: 'BG7ABC', isSpeaking: true }))
    await eventually(() => ctx.latest()[0]?.qth === '广东省 深圳市', 'the merged place')
    const before = ctx.recents.length
    device.sendEvent(qso({ callsign: 'BH1XYZ', isSpeaking: true }))
    await eventually(() => ctx.recents.length > before && ctx.latest().length === 2, 'the rebuilt list')
    for (const list of ctx.recents.slice(before)) {
      expect(list.find((entry) => entry.callsign === 'BG7ABC')).toMatchObject({ qth: '广东省 深圳市', grid: 'OL72BM' })
    }
    expect(lookups.filter((l) => l.callsign === 'BG7ABC')).toHaveLength(1)
  })

  it('drops a place that arrives after the reader was stopped', async () => {
    let answer: (place: PlaceResult) => void = () => undefined
    lookupPosition = () => new Promise((resolve) => (answer = resolve))
    const ctx = context()
    await reader.refresh(ctx)
    device.sendEvent(qso({ callsign: 'BG7ABC', isSpeaking: true }))
    await eventually(() => lookups.length === 1, 'the lookup')
    reader.stop()
    const later = context({}, 2)
    await reader.refresh(later)
    answer(place)
    await flushPromises()
    expect(later.recents).toEqual([])
    expect(queued).toEqual([])
  })
})

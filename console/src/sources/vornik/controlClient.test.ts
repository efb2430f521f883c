import { WebSocket as WsSocket } from 'ws'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { FakeVornikDevice, replyFor, type DeviceRequest } from '../../../../e2e/fakes/vornikDevice'
import { VornikControlClient, replyKey, stationNameOf } from './controlClient'
import { createManualTimers, type ManualTimers } from './manualTimers.testing'
import { eventually, flushPromises, rejection, track } from './wait.testing'

let device: FakeVornikDevice
let timers: ManualTimers
const clients: VornikControlClient[] = []

function client(address = device.address, protocol = 'ws'): VornikControlClient {
  const made = new VornikControlClient(address, protocol, { WebSocket: WsSocket, timers })
  clients.push(made)
  return made
}

beforeEach(async () => {
  device = await FakeVornikDevice.start()
  timers = createManualTimers()
})

afterEach(async () => {
  for (const made of clients.splice(0)) made.close()
  await device.stop()
})

describe('the request channel address', () => {
  it.each([
    ['a whole ws URL with a path', (port: number) => `ws://127.0.0.1:${port}/ws`],
    ['an http URL', (port: number) => `http://127.0.0.1:${port}/`],
    ['host and port', (port: number) => `127.0.0.1:${port}`],
    ['a full-width colon and a query', (port: number) => `127.0.0.1：${port}/status?x=1`],
  ])('%s leads to "/ws" on the device', async (_, typed) => {
    const made = client(typed(device.port))
    expect(made.url).toBe(`ws://127.0.0.1:${device.port}/ws`)
    await made.connect()
    expect(device.handshakes['/ws']).toBe(1)
    expect(device.openClients('/ws')).toBe(1)
  })

  it('uses wss when the protocol says so', () => {
    expect(client('192.168.40.3', 'wss').url).toBe('wss://192.168.40.3/ws')
  })
})

describe('connecting', () => {
  it('shares one attempt between callers that arrive while it runs', async () => {
    const made = client()
    await Promise.all([made.connect(), made.connect(), made.connect()])
    await made.connect()
    await device.until(() => device.openClients('/ws') === 1, 'one client')
    expect(device.handshakes['/ws']).toBe(1)
  })

  it('fails with the time-out text when the socket has not opened within 6000 ms, and lets it go', async () => {
    device.setHandshake('/ws', 'hold')
    const made = client()
    const attempt = track(made.connect())
    await device.until(() => device.heldHandshakes() === 1, 'the held handshake')
    timers.advance(5999)
    await flushPromises()
    expect(attempt.settled).toBe(false)
    timers.advance(1)
    await attempt.done
    expect((attempt.error as Error).message).toBe(`连接超时：ws://127.0.0.1:${device.port}/ws`)
    expect(made.isOpenOrOpening()).toBe(false)
  })

  it.each([
    ['the device refuses the handshake', (d: FakeVornikDevice) => d.setHandshake('/ws', 'refuse')],
    ['nothing listens on the port', (d: FakeVornikDevice) => d.stop()],
  ])('fails with the connect text when %s', async (_, breakIt) => {
    await breakIt(device)
    const made = client()
    expect(await rejection(made.connect())).toBe(`WebSocket 连接失败：ws://127.0.0.1:${device.port}/ws`)
    expect(made.isOpenOrOpening()).toBe(false)
  })

  it('fails an attempt that is still running when the client is closed', async () => {
    device.setHandshake('/ws', 'hold')
    const made = client()
    const attempt = made.connect()
    made.close()
    expect(await rejection(attempt)).toBe(`Vornik 控制连接已关闭：ws://127.0.0.1:${device.port}/ws`)
  })
})

describe('requests and replies', () => {
  it('sends the frame with type, subType and data in this order', async () => {
    const made = client()
    device.onRequest('station:getCurrent', (request: DeviceRequest) => replyFor(request, { name: 'BR7ABC' }))
    await made.request('station', 'getCurrent', { a: 1 })
    await made.request('station', 'getCurrent')
    expect(device.requests.map((request) => request.text)).toEqual([
      '{"type":"station","subType":"getCurrent","data":{"a":1}}',
      '{"type":"station","subType":"getCurrent","data":{}}',
    ])
  })

  it.each([
    ['the same subType', 'getCurrent', 0],
    ['the subType with "Response"', 'getCurrentResponse', 0],
    ['no code at all', 'getCurrentResponse', undefined],
  ])('completes with the reply data for %s', async (_, subType, code) => {
    device.onRequest('station:getCurrent', { type: 'station', subType, code, data: { name: '中继 A' } })
    const made = client()
    const data = await made.getCurrentStation()
    expect(data).toEqual({ name: '中继 A' })
    expect(stationNameOf(data)).toBe('中继 A')
  })

  it('waits for a slow device as long as the time-out has not expired', async () => {
    device.onRequest('station:getCurrent', { reply: (request: DeviceRequest) => replyFor(request, { name: 'slow' }), delayMs: 50 })
    const made = client()
    const waiting = track(made.getCurrentStation())
    await device.until(() => device.requests.length === 1, 'the request')
    timers.advance(11_999)
    await waiting.done
    expect(waiting.value).toEqual({ name: 'slow' })
  })

  it('fails with the device code when it is not 0', async () => {
    device.onRequest('station:getCurrent', (request: DeviceRequest) => replyFor(request, {}, 7))
    expect(await rejection(client().getCurrentStation())).toBe('Vornik API Error: code 7')
  })

  it('completes both requests when one frame holds both replies', async () => {
    const made = client()
    const first = track(made.request('station', 'getCurrent'))
    const second = track(made.request('radio', 'getVolume'))
    await device.until(() => device.requests.length === 2, 'both requests')
    device.sendControlFrame(
      JSON.stringify({ type: 'radio', subType: 'getVolumeResponse', code: 0, data: { volume: 5 } }) +
        JSON.stringify({ type: 'station', subType: 'getCurrent', code: 0, data: { name: 'X' } }),
    )
    await Promise.all([first.done, second.done])
    expect([first.value, second.value]).toEqual([{ name: 'X' }, { volume: 5 }])
  })

  it('ignores replies of other keys, broken pieces and frames nobody waits for', async () => {
    const made = client()
    const waiting = track(made.request('station', 'getCurrent'))
    await device.until(() => device.requests.length === 1, 'the request')
    device.sendControlFrame('{"type":"station","subType":"getOther","code":0,"data":1}{broken', 'not json', { type: 'x', subType: 'y', code: 0 })
    device.sendControlFrame({ type: 'station', subType: 'getCurrentResponse', data: 'late' })
    await waiting.done
    expect(waiting.value).toBe('late')
  })

  it('fails with the request time-out text after 12000 ms without a reply', async () => {
    const made = client()
    const waiting = track(made.request('station', 'getCurrent'))
    await device.until(() => device.requests.length === 1, 'the request')
    timers.advance(11999)
    await flushPromises()
    expect(waiting.settled).toBe(false)
    timers.advance(1)
    await waiting.done
    expect((waiting.error as Error).message).toBe('请求超时：station:getCurrent')
  })

  it('lets a newer request of the same key take over; the older one fails at its own time-out', async () => {
    const made = client()
    const older = track(made.request('station', 'getCurrent', {}, 12000))
    await device.until(() => device.requests.length === 1, 'the first request')
    timers.advance(5000)
    const newer = track(made.request('station', 'getCurrent', {}, 12000))
    await device.until(() => device.requests.length === 2, 'the second request')
    device.sendControlFrame({ type: 'station', subType: 'getCurrentResponse', code: 0, data: { name: 'new' } })
    await newer.done
    expect(newer.value).toEqual({ name: 'new' })
    expect(older.settled).toBe(false)
    timers.advance(7000)
    await older.done
    expect((older.error as Error).message).toBe('请求超时：station:getCurrent')
  })

  it('ends only the request whose time-out expired', async () => {
    const made = client()
    const older = track(made.request('station', 'getCurrent'))
    await device.until(() => device.requests.length === 1, 'the first request')
    timers.advance(5000)
    const newer = track(made.request('station', 'getCurrent'))
    await device.until(() => device.requests.length === 2, 'the second request')
    timers.advance(7000)
    await older.done
    expect(newer.settled).toBe(false)
    device.sendControlFrame({ type: 'station', subType: 'getCurrent', data: 'still mine' })
    await newer.done
    expect(newer.value).toBe('still mine')
  })

  it('matches by removing only the first "Response"', () => {
    expect(replyKey('a', 'getCurrentResponse')).toBe('a:getCurrent')
    expect(replyKey('a', 'xResponseResponse')).toBe('a:xResponse')
    expect(replyKey('a', 'plain')).toBe('a:plain')
  })
})

describe('closing', () => {
  it('releases every waiting request with a failure, those that lost their key included', async () => {
    const made = client()
    const older = track(made.request('station', 'getCurrent'))
    await device.until(() => device.requests.length === 1, 'the first request')
    const newer = track(made.request('station', 'getCurrent'))
    const other = track(made.request('radio', 'getVolume'))
    await device.until(() => device.requests.length === 3, 'all requests')
    made.close()
    await Promise.all([older.done, newer.done, other.done])
    for (const request of [older, newer, other]) {
      expect((request.error as Error).message).toBe(`Vornik 控制连接已关闭：ws://127.0.0.1:${device.port}/ws`)
    }
    expect(timers.pending()).toBe(0)
    await device.until(() => device.openClients('/ws') === 0, 'the socket to close')
  })

  it('releases waiting requests when the device drops the connection, and opens a new socket for the next request', async () => {
    const made = client()
    const waiting = track(made.request('station', 'getCurrent'))
    await device.until(() => device.requests.length === 1, 'the request')
    device.closeClients('/ws')
    await waiting.done
    expect((waiting.error as Error).message).toBe(`Vornik 控制连接已断开：ws://127.0.0.1:${device.port}/ws`)
    await eventually(() => !made.isOpenOrOpening(), 'the client to see the close')
    device.stationName('Again')
    expect(await made.getCurrentStation()).toEqual({ name: 'Again' })
    expect(device.handshakes['/ws']).toBe(2)
  })
})

describe('the station name of a reply', () => {
  it.each([
    [{ name: 'A', relayName: 'B', serverName: 'C' }, 'A'],
    [{ name: ' ', relayName: 'B', serverName: 'C' }, 'B'],
    [{ serverName: 'C' }, 'C'],
    [{ name: 5 }, ''],
    [null, ''],
    ['text', ''],
  ])('%j gives %j', (data, name) => {
    expect(stationNameOf(data)).toBe(name)
  })
})

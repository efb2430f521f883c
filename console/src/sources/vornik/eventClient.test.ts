import { WebSocket as WsSocket } from 'ws'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { FakeVornikDevice } from '../../../../e2e/fakes/vornikDevice'
import { VornikEventClient, type EventClientStatus } from './eventClient'
import { createManualTimers, type ManualTimers } from './manualTimers.testing'
import { eventually, flushPromises, rejection, track } from './wait.testing'

let device: FakeVornikDevice
let timers: ManualTimers
const clients: VornikEventClient[] = []
const sockets: WsSocket[] = []

/** The `ws` client, noting every socket made so that a test can wait for one to end. */
class RecordingSocket extends WsSocket {
  constructor(url: string) {
    super(url)
    sockets.push(this)
  }
}

interface Made {
  client: VornikEventClient
  events: Array<Record<string, unknown>>
  statuses: EventClientStatus[]
}

function make(options: { address?: string; protocol?: string; onStatus?: (status: EventClientStatus) => void } = {}): Made {
  const events: Array<Record<string, unknown>> = []
  const statuses: EventClientStatus[] = []
  const client = new VornikEventClient(
    {
      host: options.address ?? device.address,
      protocol: options.protocol ?? 'ws',
      onEvent: (event) => events.push(event),
      onStatus: (status) => {
        statuses.push(status)
        options.onStatus?.(status)
      },
    },
    { WebSocket: RecordingSocket, timers },
  )
  clients.push(client)
  return { client, events, statuses }
}

beforeEach(async () => {
  device = await FakeVornikDevice.start()
  timers = createManualTimers()
})

afterEach(async () => {
  for (const client of clients.splice(0)) client.close()
  sockets.splice(0)
  await device.stop()
})

describe('the live event stream', () => {
  it.each([
    ['a whole ws URL', (port: number) => `ws://127.0.0.1:${port}/ws`],
    ['an http URL', (port: number) => `http://127.0.0.1:${port}/`],
    ['host and port', (port: number) => `127.0.0.1:${port}`],
  ])('opens "/events" for %s and reports "connected"', async (_, typed) => {
    const { client, statuses } = make({ address: typed(device.port) })
    expect(client.url).toBe(`ws://127.0.0.1:${device.port}/events`)
    await client.connect()
    expect(statuses).toEqual(['connected'])
    await device.until(() => device.openClients('/events') === 1, 'the stream')
  })

  it('builds a wss URL for the wss protocol', () => {
    expect(make({ address: 'gw.example.local:8443', protocol: 'wss' }).client.url).toBe('wss://gw.example.local:8443/events')
  })

  it('shares one attempt between callers that arrive while it runs', async () => {
    const { client } = make()
    await Promise.all([client.connect(), client.connect()])
    await client.connect()
    expect(device.handshakes['/events']).toBe(1)
  })

  it('passes every object of every frame on, glued ones one by one, and skips what does not parse', async () => {
    const { client, events } = make()
    await client.connect()
    device.sendEvent(
      { type: 'qso', subType: 'callsign', data: { callsign: 'BG7AAA' } },
      '{"type":"qso","n":1}{"type":"qso","n":2}{oops}{"type":"qso","n":3}',
      'not json',
      '[1,2]',
      { type: 'last' },
    )
    await eventually(() => events.length === 5, 'five events')
    expect(events).toEqual([
      { type: 'qso', subType: 'callsign', data: { callsign: 'BG7AAA' } },
      { type: 'qso', n: 1 },
      { type: 'qso', n: 2 },
      { type: 'qso', n: 3 },
      { type: 'last' },
    ])
  })

  it('keeps working when the status listener throws', async () => {
    const { client, events } = make({
      onStatus: () => {
        throw new Error('listener broke')
      },
    })
    await client.connect()
    device.sendEvent({ type: 'after' })
    await eventually(() => events.length === 1, 'the event')
  })
})

describe('failing to open', () => {
  it('fails with the time-out text after 6000 ms, ends "disconnected" and does not come back', async () => {
    device.setHandshake('/events', 'hold')
    const { client, statuses } = make()
    const attempt = track(client.connect())
    await device.until(() => device.heldHandshakes() === 1, 'the held handshake')
    timers.advance(5999)
    await flushPromises()
    expect(attempt.settled).toBe(false)
    timers.advance(1)
    await attempt.done
    expect((attempt.error as Error).message).toBe(`实时事件连接超时：ws://127.0.0.1:${device.port}/events`)
    expect(statuses).toEqual(['disconnected'])
    device.setHandshake('/events', 'accept')
    timers.advance(60_000)
    expect(client.isOpenOrOpening()).toBe(false)
    expect(device.handshakes['/events']).toBe(1)
  })

  it.each([
    ['the device refuses the handshake', (d: FakeVornikDevice) => d.setHandshake('/events', 'refuse')],
    ['nothing listens on the port', (d: FakeVornikDevice) => d.stop()],
  ])('fails with the connect text when %s', async (_, breakIt) => {
    await breakIt(device)
    const { client } = make()
    expect(await rejection(client.connect())).toBe(`实时事件连接失败：ws://127.0.0.1:${device.port}/events`)
  })
})

describe('reconnecting', () => {
  it('opens the stream again 5000 ms after the device dropped it', async () => {
    const { client, statuses, events } = make()
    await client.connect()
    device.closeClients('/events')
    await eventually(() => statuses.length === 2, 'the drop to be seen')
    expect(statuses).toEqual(['connected', 'reconnecting'])
    timers.advance(4999)
    expect(client.isOpenOrOpening()).toBe(false)
    timers.advance(1)
    expect(client.isOpenOrOpening()).toBe(true)
    await eventually(() => statuses.length === 3, 'the new connection')
    expect(statuses).toEqual(['connected', 'reconnecting', 'connected'])
    expect(device.handshakes['/events']).toBe(2)
    device.sendEvent({ type: 'qso', n: 9 })
    await eventually(() => events.length === 1, 'an event on the new stream')
  })

  it('tries every 5000 ms for as long as the attempts fail, until the device is back', async () => {
    const { client, statuses } = make()
    await client.connect()
    await device.stop()
    await eventually(() => statuses.at(-1) === 'reconnecting', 'the drop to be seen')
    for (let attempt = 1; attempt <= 3; attempt += 1) {
      const seen = statuses.length
      timers.advance(5000)
      expect(client.isOpenOrOpening()).toBe(true)
      await eventually(() => statuses.length > seen, `failed attempt ${attempt}`)
      expect(statuses.at(-1)).toBe('reconnecting')
      expect(timers.pending()).toBe(1)
    }
    await device.restart()
    timers.advance(5000)
    await eventually(() => statuses.at(-1) === 'connected', 'the device to be reached again')
    expect(device.openClients('/events')).toBe(1)
  })

  it('does not reconnect after the console closed the client, even when a reconnect was due', async () => {
    const { client, statuses } = make()
    await client.connect()
    device.closeClients('/events')
    await eventually(() => statuses.at(-1) === 'reconnecting', 'the drop to be seen')
    client.close()
    expect(statuses.at(-1)).toBe('disconnected')
    timers.advance(60_000)
    expect(client.isOpenOrOpening()).toBe(false)
    expect(timers.pending()).toBe(0)
    expect(device.handshakes['/events']).toBe(1)
  })

  it('closed by the console while open: "disconnected" once, no reconnect when the old socket ends later', async () => {
    const { client, statuses } = make()
    await client.connect()
    client.close()
    await client.connect()
    await eventually(() => sockets[0]?.readyState === WsSocket.CLOSED, 'the old socket to end')
    timers.advance(60_000)
    expect(statuses).toEqual(['connected', 'disconnected', 'connected'])
    expect(device.handshakes['/events']).toBe(2)
  })
})

import net from 'node:net'
import { afterEach, describe, expect, it } from 'vitest'
import { FakeBrandmeisterFeed } from '../../../../e2e/fakes/brandmeisterFeed'
import { eventually } from '../vornik/wait.testing'
import { feedEndpoint, openBrandmeisterFeed, type FeedConnection, type FeedHandlers } from './brandmeisterFeed'

let feed: FakeBrandmeisterFeed | null = null
let connection: FeedConnection | null = null
afterEach(async () => {
  connection?.close()
  connection = null
  await feed?.stop()
  feed = null
})

/** Handlers that write down what happened, in order. */
function recorder() {
  const seen: string[] = []
  const messages: unknown[] = []
  const handlers: FeedHandlers = {
    open: () => seen.push('open'),
    connected: () => seen.push('connected'),
    error: () => seen.push('error'),
    close: () => seen.push('close'),
    mqtt: (message) => {
      seen.push('mqtt')
      messages.push(message)
    },
  }
  return { seen, messages, handlers }
}

/** A port on loopback that nothing listens on. */
async function closedPort(): Promise<number> {
  const server = net.createServer()
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
  const port = (server.address() as net.AddressInfo).port
  await new Promise<void>((resolve) => server.close(() => resolve()))
  return port
}

describe('the feed address', () => {
  it.each([
    ['https://api.brandmeister.network', 'https://api.brandmeister.network', '/lh/socket.io/'],
    ['http://127.0.0.1:9002/', 'http://127.0.0.1:9002', '/lh/socket.io/'],
    ['wss://feed.example/bm/', 'wss://feed.example', '/bm/lh/socket.io/'],
  ])('%s connects to %s at %s', (base, origin, path) => {
    expect(feedEndpoint(base)).toEqual({ origin, path })
  })

  it.each(['', 'api.brandmeister.network', 'ftp://feed.example/'])('refuses %j', (base) => {
    expect(() => feedEndpoint(base)).toThrow(/not a feed address/)
  })
})

describe('the feed connection', () => {
  it('opens, joins the namespace and passes the "mqtt" events on', async () => {
    feed = await FakeBrandmeisterFeed.start()
    const r = recorder()
    connection = openBrandmeisterFeed(feed.base, r.handlers)
    await eventually(() => r.seen.includes('connected'), 'the namespace')
    expect(r.seen).toEqual(['open', 'connected'])
    connection.emit('join', 'dst_46001')
    connection.emit('searchMongo', { query: 'DestinationID = 46001', amount: 80 })
    await feed.until(() => feed!.received.length === 2, 'both requests')
    expect(feed.received.map(({ event, args }) => [event, args])).toEqual([
      ['join', ['dst_46001']],
      ['searchMongo', [{ query: 'DestinationID = 46001', amount: 80 }]],
    ])
    expect(feed.joinedRooms()).toEqual(['dst_46001'])

    feed.sendLive({ SourceCall: 'BG4ABC' })
    feed.sendEvent('other', { topic: 'x' })
    await eventually(() => r.messages.length === 1, 'the live event')
    expect(r.messages).toEqual([{ topic: 'LH', payload: '{"SourceCall":"BG4ABC"}' }])
  })

  it('answers the pings of the feed, so the connection lasts', async () => {
    feed = await FakeBrandmeisterFeed.start({ pingIntervalMs: 30, pingTimeoutMs: 60 })
    const r = recorder()
    connection = openBrandmeisterFeed(feed.base, r.handlers)
    await eventually(() => r.seen.includes('connected'), 'the namespace')
    // A client that did not answer would be dropped 90 ms after the first ping.
    await feed.until(() => feed!.pongs >= 6, 'six pongs')
    expect(r.seen).toEqual(['open', 'connected'])
    expect(feed.openClients()).toBe(1)
  })

  it.each([
    ['ends the session', (f: FakeBrandmeisterFeed) => f.disconnectAll()],
    ['cuts the connection', (f: FakeBrandmeisterFeed) => f.dropConnections()],
  ])('reports it once when the feed %s, and never connects again', async (_title, close) => {
    feed = await FakeBrandmeisterFeed.start()
    const r = recorder()
    connection = openBrandmeisterFeed(feed.base, r.handlers)
    await feed.until(() => feed!.openClients() === 1, 'the client')
    await eventually(() => r.seen.includes('connected'), 'the namespace')
    close(feed)
    await eventually(() => r.seen.includes('close'), 'the close')
    // The library's first reconnect would come within 1.5 s; none may come.
    await new Promise((resolve) => setTimeout(resolve, 1700))
    expect(r.seen).toEqual(['open', 'connected', 'close'])
    expect(feed.connections).toBe(1)
  })

  it('reports an error and then a close when nothing answers', async () => {
    const r = recorder()
    connection = openBrandmeisterFeed(`http://127.0.0.1:${await closedPort()}`, r.handlers)
    await eventually(() => r.seen.includes('close'), 'the close')
    expect(r.seen).toEqual(['error', 'close'])
  })

  it('calls nothing after it was closed by the console', async () => {
    feed = await FakeBrandmeisterFeed.start()
    const r = recorder()
    connection = openBrandmeisterFeed(feed.base, r.handlers)
    await eventually(() => r.seen.includes('connected'), 'the namespace')
    connection.close()
    await feed.until(() => feed!.openClients() === 0, 'the client to leave')
    expect(r.seen).toEqual(['open', 'connected'])
  })
})

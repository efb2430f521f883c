import net from 'node:net'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { FakeBrandmeisterFeed } from '../../../../e2e/fakes/brandmeisterFeed'
import { browserTimers, type Timers } from '../../platform/timers'
import { defaultMonitorConfig } from '../monitorConfig'
import { createMonitorController } from '../monitorController'
import type { MonitorCandidate } from '../types'
import { recordingContext, type RecordingContext } from '../vornik/readerContext.testing'
import { eventually, flushPromises } from '../vornik/wait.testing'
import type { FeedHandlers, OpenFeed } from './brandmeisterFeed'
import { bmTexts, createBrandmeisterReader, type BrandmeisterReader, type BrandmeisterReaderDeps } from './brandmeisterReader'
import type { HostFetch } from './hostRequests'

const NOW = new Date(2025, 4, 14, 20, 30, 15)
const CLOCK = '20:30:15'
const START = Math.floor(new Date(2025, 4, 14, 20, 12, 0).getTime() / 1000)

/** A host without devices: every lookup is answered, with none. */
const noDevices: HostFetch = async (url) => {
  const id = new URLSearchParams(url.split('?')[1]).get('id')
  return { status: 200, text: async () => JSON.stringify({ ok: true, id, device: null }) }
}

function reader(over: Partial<BrandmeisterReaderDeps> = {}): BrandmeisterReader {
  return createBrandmeisterReader({
    now: () => NOW,
    feedBase: () => feed?.base ?? '',
    fetch: noDevices,
    profile: () => undefined,
    controlCallsign: () => '',
    warn: () => undefined,
    ...over,
  })
}

function record(callsign: string, fields: Record<string, unknown> = {}): Record<string, unknown> {
  return { SourceCall: callsign, SourceID: 4600100, DestinationID: 46001, Start: START, ...fields }
}

const callsigns = (list: readonly MonitorCandidate[]) => list.map((c) => `${c.callsign} ${c.sourceLabel}${c.isSpeaking ? ' speaking' : ''}`)

let feed: FakeBrandmeisterFeed | null = null
let open: BrandmeisterReader | null = null
afterEach(async () => {
  open?.stop()
  open = null
  await feed?.stop()
  feed = null
})

async function connected(r: BrandmeisterReader, ctx: RecordingContext): Promise<void> {
  r.refresh(ctx)
  await eventually(() => ctx.statusTexts().some((s) => s.startsWith('BM 实时监听中')), 'the live status')
}

describe('the BrandMeister talkgroup over the feed', () => {
  it('joins the digits of the talkgroup, lists its history, then live stations', async () => {
    feed = await FakeBrandmeisterFeed.start()
    feed.history = [
      record('BG4AAA', { SessionID: 'h1', Event: 'Session-Stop' }),
      record('BD7OTHER', { SessionID: 'h2', DestinationID: 91 }),
      record('BH1BBB', { SessionID: 'h3', Event: 'Session-Start' }),
    ]
    open = reader()
    const ctx = recordingContext({ source: 'bm', bmTalkgroup: ' TG 46001 ' })
    await connected(open, ctx)
    await feed.until(() => feed!.received.length === 2, 'the two requests')
    expect(feed.received.map(({ event, args }) => [event, args])).toEqual([
      ['join', ['dst_46001']],
      ['searchMongo', [{ query: 'DestinationID = 46001', amount: 80 }]],
    ])
    await eventually(() => ctx.latest().length === 2, 'the history')
    // each record is put first; the history is never shown as speaking, the other talkgroup not at all
    expect(callsigns(ctx.latest())).toEqual(['BH1BBB BM最近通联', 'BG4AAA BM最近通联'])

    feed.sendLive(record('BA5CCC', { SessionID: 'l1', Event: 'Session-Start' }))
    await eventually(() => ctx.latest().length === 3, 'the live start')
    expect(callsigns(ctx.latest())[0]).toBe('BA5CCC BM实时 speaking')
    feed.sendLive(record('BA5CCC', { SessionID: 'l1', Event: 'Session-Stop', Stop: START + 12 }))
    await eventually(() => ctx.latest()[0]?.isSpeaking === false, 'the live stop')
    expect(callsigns(ctx.latest())).toEqual(['BA5CCC BM实时', 'BH1BBB BM最近通联', 'BG4AAA BM最近通联'])
    expect(ctx.latest()[0]?.durationSeconds).toBe(12)

    expect(ctx.statusTexts()).toEqual([
      '连接 BM TG46001',
      `BM 实时监听中 ${CLOCK}`,
      `BM BG4AAA ${CLOCK}`,
      `BM BH1BBB ${CLOCK}`,
      `BM BA5CCC ${CLOCK}`,
      `BM BA5CCC ${CLOCK}`,
    ])
    expect(ctx.headings).toEqual(['BrandMeister TG46001', 'BrandMeister TG46001'])
    expect(ctx.busy).toEqual([true, false])
    expect(ctx.notices).toEqual([])
  })

  it('passes over what does not parse, other events, other talkgroups and records without a callsign', async () => {
    feed = await FakeBrandmeisterFeed.start()
    open = reader()
    const ctx = recordingContext({ source: 'bm', bmTalkgroup: '46001' })
    await connected(open, ctx)
    const statuses = ctx.statuses.length
    feed.sendLive(['not json', '[1,2]', 'null', record('BD7OTHER', { DestinationID: '460010' }), record('???', { SourceName: '' })])
    feed.sendEvent('mqtt', { topic: 'LH', payload: { SourceCall: 'BG4OBJ', DestinationID: 46001 } })
    feed.sendEvent('mqtt', 'LH')
    feed.sendEvent('mqtt')
    feed.sendEvent('lastHeard', { topic: 'LH', payload: JSON.stringify(record('BG4EVT')) })
    feed.sendLive(record('BG4ABC', { DestinationID: '46001' }))
    await eventually(() => ctx.recents.length > 0, 'the good record')
    expect(ctx.recents.map(callsigns)).toEqual([['BG4ABC BM实时']])
    expect(ctx.statuses.length).toBe(statuses + 1)
  })

  it('reconnects by itself when the feed drops, with one notice, and fills the list again', async () => {
    feed = await FakeBrandmeisterFeed.start()
    feed.history = [record('BG4AAA', { SessionID: 'h1' })]
    open = reader({ reconnectDelaysMs: [30, 60] })
    const ctx = recordingContext({ source: 'bm', bmTalkgroup: '46001' })
    await connected(open, ctx)
    await eventually(() => ctx.latest().length === 1, 'the history')
    feed.history = [record('BG4AAA', { SessionID: 'h1' }), record('BH1NEW', { SessionID: 'h2', Start: START + 60 })]
    feed.disconnectAll()
    await eventually(() => feed!.connections === 2, 'the second connection')
    await eventually(() => ctx.latest().length === 2, 'the history again')
    expect(ctx.statusTexts()).toContain('BM 网络已断开，0 秒后重连')
    expect(ctx.statusTexts()).toContain('BM 网络重连中')
    expect(ctx.statusTexts().at(-1)).toMatch(/^BM (实时监听中|BH1NEW|BG4AAA)/)
    expect(ctx.failures).toEqual([bmTexts.droppedNotice])
    expect(ctx.successes).toBe(2)
    expect(callsigns(ctx.latest())).toEqual(['BH1NEW BM最近通联', 'BG4AAA BM最近通联'])
  })

  it('keeps trying while the feed is down, pausing longer each time, and joins once it is back', async () => {
    feed = await FakeBrandmeisterFeed.start()
    const port = feed.port
    open = reader({ reconnectDelaysMs: [20, 40, 80, 160] })
    const ctx = recordingContext({ source: 'bm', bmTalkgroup: '46001' })
    await connected(open, ctx)
    await feed.stop()
    await eventually(() => ctx.statusTexts().filter((s) => s === 'BM 网络重连中').length >= 3, 'three attempts')
    feed = await FakeBrandmeisterFeed.start({ port })
    await feed.until(() => feed!.joinedRooms().includes('dst_46001'), 'the join after coming back')
    await eventually(() => ctx.statusTexts().at(-1)?.startsWith('BM 实时监听中') === true, 'the live status')
    // Each attempt reports its failure (the panel shows only the first); the join reports the recovery.
    expect(ctx.failures[0]).toEqual(bmTexts.droppedNotice)
    expect(ctx.failures.length).toBeGreaterThanOrEqual(3)
    expect(ctx.successes).toBe(2)
  })

  it('stops reconnecting once stopped', async () => {
    feed = await FakeBrandmeisterFeed.start()
    open = reader({ reconnectDelaysMs: [30] })
    const ctx = recordingContext({ source: 'bm', bmTalkgroup: '46001' })
    await connected(open, ctx)
    feed.disconnectAll()
    await eventually(() => ctx.statusTexts().includes('BM 网络已断开，0 秒后重连'), 'the reconnect pause')
    open.stop()
    await new Promise((resolve) => setTimeout(resolve, 150))
    expect(feed.connections).toBe(1)
  })

  it('closes the previous connection when it connects again', async () => {
    feed = await FakeBrandmeisterFeed.start()
    open = reader()
    const first = recordingContext({ source: 'bm', bmTalkgroup: '46001' })
    await connected(open, first)
    first.retire()
    const second = recordingContext({ source: 'bm', bmTalkgroup: '46001' }, 2)
    await connected(open, second)
    await feed.until(() => feed!.openClients() === 1, 'one client left')
    expect(feed.connections).toBe(2)
    // the first connection's close is not reported as the feed going away
    expect(second.statusTexts()).not.toContain('BM 网络已断开')
  })

  it('reports a connection that fails with its status and notice, then waits to try again', async () => {
    const server = net.createServer()
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
    const port = (server.address() as net.AddressInfo).port
    await new Promise<void>((resolve) => server.close(() => resolve()))
    open = reader({ feedBase: () => `http://127.0.0.1:${port}`, reconnectDelaysMs: [10_000] })
    const ctx = recordingContext({ source: 'bm', bmTalkgroup: '46001' })
    open.refresh(ctx)
    await eventually(() => ctx.statusTexts().length === 3, 'the reconnect status')
    expect(ctx.statusTexts()).toEqual(['连接 BM TG46001', 'BM 网络连接失败', 'BM 网络已断开，10 秒后重连'])
    expect(ctx.failures).toEqual([bmTexts.failedNotice])
    expect(ctx.busy).toEqual([true, false])
  })

  it('closes the connection on stop and drops what it had heard', async () => {
    feed = await FakeBrandmeisterFeed.start()
    open = reader()
    const ctx = recordingContext({ source: 'bm', bmTalkgroup: '46001' })
    await connected(open, ctx)
    open.stop()
    await feed.until(() => feed!.openClients() === 0, 'the client to leave')
    expect(ctx.statusTexts()).not.toContain('BM 网络已断开')
  })
})

describe('before connecting', () => {
  function scriptedOpen() {
    const opened: string[] = []
    const openFeed: OpenFeed = (base) => {
      opened.push(base)
      return { emit: () => undefined, close: () => undefined }
    }
    return { opened, openFeed }
  }

  it.each(['', 'TG', '  '])('asks for a talkgroup when %j has no digits, and opens nothing', (typed) => {
    const s = scriptedOpen()
    const r = reader({ openFeed: s.openFeed, feedBase: () => 'https://feed.example' })
    const ctx = recordingContext({ source: 'bm', bmTalkgroup: typed })
    r.refresh(ctx)
    expect(ctx.notices).toEqual([bmTexts.missingTalkgroup])
    expect(ctx.busy).toEqual([])
    expect(s.opened).toEqual([])
  })

  it('fails at once, saying so, when the feed is not configured', () => {
    const s = scriptedOpen()
    const r = reader({ openFeed: s.openFeed, feedBase: () => '' })
    const ctx = recordingContext({ source: 'bm', bmTalkgroup: '46001' })
    r.refresh(ctx)
    expect(ctx.statusTexts()).toEqual(['连接 BM TG46001', 'BM 网络连接失败'])
    expect(ctx.notices).toEqual([bmTexts.notConfigured])
    expect(ctx.busy).toEqual([true, false])
    expect(s.opened).toEqual([])
  })
})

/** A feed the test drives by hand: the handlers of the latest connection. */
function handDrivenFeed() {
  let handlers: FeedHandlers | null = null
  const sent: unknown[][] = []
  let closed = 0
  const openFeed: OpenFeed = (_base, h) => {
    handlers = h
    return { emit: (...args) => void sent.push(args), close: () => void (closed += 1) }
  }
  return {
    openFeed,
    sent,
    get closed() {
      return closed
    },
    connect() {
      handlers?.open()
      handlers?.connected()
    },
    live(fields: Record<string, unknown>, topic = 'LH') {
      handlers?.mqtt({ topic, payload: JSON.stringify(fields) })
    },
  }
}

describe('device lookups', () => {
  it('fills the heard station from its device record, asking once per DMR id', async () => {
    const asked: string[] = []
    const fetch: HostFetch = async (url) => {
      asked.push(url)
      const device = { city: 'Nanjing', country: 'China', hardware: 'MMDVM', firmware: '1.6', pep: 5, website: '', lat: 32, lng: 118 }
      return { status: 200, text: async () => JSON.stringify({ ok: true, id: '4600100', device }) }
    }
    const f = handDrivenFeed()
    const r = reader({ openFeed: f.openFeed, feedBase: () => 'https://feed.example', fetch })
    const ctx = recordingContext({ source: 'bm', bmTalkgroup: '46001' })
    r.refresh(ctx)
    f.connect()
    f.live(record('BG4ABC', { SessionID: 's1', Event: 'Session-Start', SourceName: 'Wang' }))
    await vi.waitFor(() => expect(ctx.latest()[0]?.device).toBe('MMDVM / 1.6'))
    expect(ctx.latest()[0]).toMatchObject({ qth: '南京市', power: '5W', comment: 'Wang / Session-Start / ID 4600100 / 32,118' })
    f.live(record('BG4ABC', { SessionID: 's1', Event: 'Session-Stop' }))
    await vi.waitFor(() => expect(ctx.latest()[0]?.device).toBe('MMDVM / 1.6'))
    expect(ctx.latest()[0]?.comment).toBe('Session-Stop / ID 4600100 / 32,118')
    expect(asked).toEqual(['/api/brandmeister/device?id=4600100'])
    expect(r.devices.size).toBe(1)
  })

  it('changes nothing when the station has left the list or monitoring stopped', async () => {
    let answer: (text: string) => void = () => undefined
    const fetch: HostFetch = async () => ({ status: 200, text: () => new Promise<string>((resolve) => (answer = resolve)) })
    const f = handDrivenFeed()
    const r = reader({ openFeed: f.openFeed, feedBase: () => 'https://feed.example', fetch })
    const ctx = recordingContext({ source: 'bm', bmTalkgroup: '46001' })
    r.refresh(ctx)
    f.connect()
    f.live(record('BG4ABC', { SessionID: 's1' }))
    r.stop()
    answer(JSON.stringify({ ok: true, device: { hardware: 'MMDVM' } }))
    await flushPromises()
    expect(ctx.recents.map((list) => list.map((c) => c.device))).toEqual([['']])
  })
})

describe('the control station on the talkgroup', () => {
  // The global timers, which fake time replaces.
  const timers: Timers = browserTimers

  beforeEach(() => {
    vi.useFakeTimers()
    vi.setSystemTime(NOW)
  })
  afterEach(() => {
    vi.useRealTimers()
  })

  function monitoring() {
    const f = handDrivenFeed()
    const r = reader({ openFeed: f.openFeed, feedBase: () => 'https://feed.example', controlCallsign: () => 'bg4op', now: () => new Date() })
    const panel = createMonitorController({
      config: { ...defaultMonitorConfig(), source: 'bm', autoRefresh: true },
      readers: [r],
      timers,
      now: () => new Date(),
      language: () => 'zh',
      notify: () => undefined,
      hasRecords: () => false,
      controlCallsign: () => 'bg4op',
    })
    panel.start()
    f.connect()
    return { f, panel }
  }

  const onAir = (panel: ReturnType<typeof monitoring>['panel']) => panel.controlTx?.isSpeaking ?? null

  it('lights OP TX for 6000 ms after the control station starts talking', () => {
    const { f, panel } = monitoring()
    f.live(record('BG4OP', { SessionID: 'op1', Event: 'Session-Start' }))
    expect(panel.controlTx).toMatchObject({ callsign: 'BG4OP', source: 'BM实时', relayName: 'BrandMeister TG46001', mode: 'DMR', isSpeaking: true })
    vi.advanceTimersByTime(5999)
    expect(onAir(panel)).toBe(true)
    vi.advanceTimersByTime(1)
    expect(onAir(panel)).toBe(false)
    // the strip keeps what was last heard
    expect(panel.controlTx?.callsign).toBe('BG4OP')
  })

  it('ends at once when a stop of the control station comes first', () => {
    const { f, panel } = monitoring()
    f.live(record('BG4OP', { SessionID: 'op1', Event: 'Session-Start' }))
    vi.advanceTimersByTime(2000)
    f.live(record('BG4OP', { SessionID: 'op1', Event: 'Session-Stop', Start: START + 60 }))
    expect(panel.controlTx).toMatchObject({ isSpeaking: false, time: '2025-05-14T20:13' })
  })

  it('keeps it lit from every later live event of the control station', () => {
    const { f, panel } = monitoring()
    f.live(record('BG4OP', { SessionID: 'op1', Event: 'Session-Start' }))
    vi.advanceTimersByTime(4000)
    f.live(record('BG4OP', { SessionID: 'op1', Status: 'voice' }))
    vi.advanceTimersByTime(5999)
    expect(onAir(panel)).toBe(true)
    vi.advanceTimersByTime(1)
    expect(onAir(panel)).toBe(false)
  })

  it.each([
    ['a live event', 'LH', true],
    ['the history', 'LH-Startup', false],
  ])('takes a record of the control station saying it talks as a start only from %s', (_title, topic, lit) => {
    const { f, panel } = monitoring()
    f.live(record('BG4OP', { SessionID: 'op0', Status: 'voice' }), topic)
    expect(onAir(panel) === true).toBe(lit)
  })

  it('does not light for another station talking', () => {
    const { f, panel } = monitoring()
    f.live(record('BA1AA', { SessionID: 'x1', Event: 'Session-Start' }))
    expect(panel.recent.map((c) => c.callsign)).toEqual(['BA1AA'])
    expect(panel.controlTx).toBeNull()
  })

  it('sends its requests only once connected', () => {
    const f = handDrivenFeed()
    const r = reader({ openFeed: f.openFeed, feedBase: () => 'https://feed.example' })
    r.refresh(recordingContext({ source: 'bm', bmTalkgroup: '46001' }))
    expect(f.sent).toEqual([])
    f.connect()
    expect(f.sent).toEqual([
      ['join', 'dst_46001'],
      ['searchMongo', { query: 'DestinationID = 46001', amount: 80 }],
    ])
  })
})

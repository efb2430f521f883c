// The monitor source `bm`: a BrandMeister talkgroup's last-heard feed. The history of the talkgroup
// arrives once after joining, live events follow; each record of the talkgroup becomes a candidate,
// the control station's records light or end the OP TX strip, and device records add place and radio.
import { sameStation } from '../../log/callsign'
import type { Bilingual } from '../../log/types'
import { browserTimers, type Timers } from '../../platform/timers'
import { clockText } from '../candidateTime'
import type { MonitorCandidate, ReaderContext, SourceReader } from '../types'
import { createDeviceCache, type DeviceCache } from './brandmeisterDevices'
import { openBrandmeisterFeed, type FeedConnection, type OpenFeed } from './brandmeisterFeed'
import {
  addBmCandidate,
  bmCandidate,
  bmControlAction,
  BM_LIVE_LABEL,
  deviceIdOf,
  HISTORY_AMOUNT,
  HISTORY_TOPIC,
  talkgroupDigits,
  withDevice,
  type ProfileLookup,
} from './brandmeisterRecords'
import { field, isObject, parseJson, textOf, type HostFetch } from './hostRequests'

export const bmTexts = {
  missingTalkgroup: { zh: '请填写 BrandMeister 通话组 ID', en: 'Enter a BrandMeister talkgroup ID.' },
  connecting: (talkgroup: string): Bilingual => ({ zh: `连接 BM TG${talkgroup}`, en: `Connecting BM TG${talkgroup}` }),
  failed: { zh: 'BM 网络连接失败', en: 'BM network connection failed' },
  failedNotice: { zh: 'BM 网络连接失败，请稍后重试', en: 'BM network connection failed. Try again later.' },
  notConfigured: { zh: '未设置 BrandMeister 实时源地址', en: 'The BrandMeister feed is not configured.' },
  disconnected: { zh: 'BM 网络已断开', en: 'BM network disconnected' },
  droppedNotice: { zh: 'BM 网络已断开，正在自动重连', en: 'BM network disconnected; reconnecting by itself.' },
  reconnectingIn: (seconds: number): Bilingual => ({
    zh: `BM 网络已断开，${seconds} 秒后重连`,
    en: `BM network disconnected; reconnecting in ${seconds} s`,
  }),
  reconnecting: { zh: 'BM 网络重连中', en: 'Reconnecting to the BM network' },
  live: (clock: string): Bilingual => ({ zh: `BM 实时监听中 ${clock}`, en: `BM live monitoring ${clock}` }),
  heard: (callsign: string, clock: string): Bilingual => ({ zh: `BM ${callsign} ${clock}`, en: `BM ${callsign} ${clock}` }),
} as const

/** Pauses before each reconnect of a lost feed; the last one repeats until the feed is back. */
export const BM_RECONNECT_DELAYS_MS: readonly number[] = [2000, 5000, 10_000, 30_000, 60_000]

export function bmHeading(talkgroup: string): string {
  return `BrandMeister TG${talkgroup}`
}

export interface BrandmeisterReaderDeps {
  now(): Date
  /** The feed's base address from the installation settings; empty: not configured. */
  feedBase(): string
  /** The host's endpoints (device lookups). */
  fetch: HostFetch
  profile: ProfileLookup
  /** The control callsign of the net header, as typed. */
  controlCallsign(): string
  /** The library's feed by default; tests may script one. */
  openFeed?: OpenFeed
  /** A lookup that fails is logged, never shown. */
  warn?(message: string, error: unknown): void
  /** The browser's by default. */
  timers?: Timers
  reconnectDelaysMs?: readonly number[]
}

export interface BrandmeisterReader extends SourceReader {
  /** The device records known so far (kept for the console's lifetime, across stops). */
  readonly devices: DeviceCache
}

export function createBrandmeisterReader(deps: BrandmeisterReaderDeps): BrandmeisterReader {
  const openFeed = deps.openFeed ?? openBrandmeisterFeed
  const warn = deps.warn ?? ((message: string, error: unknown) => console.warn(message, error))
  const timers = deps.timers ?? browserTimers
  const delays = deps.reconnectDelaysMs ?? BM_RECONNECT_DELAYS_MS
  const devices = createDeviceCache(deps.fetch, { warn })
  let feed: FeedConnection | null = null
  let reconnectTimer: unknown = null
  /** Reconnects since the feed last joined the talkgroup. */
  let attempts = 0
  let latest: ReaderContext | null = null
  let recent: MonitorCandidate[] = []
  /** Rises with every stop, so that lookups of an earlier run change nothing. */
  let run = 0

  const clock = (): string => clockText(deps.now())

  function closeFeed(): void {
    const old = feed
    feed = null
    old?.close()
  }

  function cancelReconnect(): void {
    if (reconnectTimer === null) return
    timers.clearTimeout(reconnectTimer)
    reconnectTimer = null
  }

  /** The feed is lost while `bm` is still the source: try again after a pause that grows. */
  function scheduleReconnect(ctx: ReaderContext, talkgroup: string, base: string): void {
    cancelReconnect()
    const delay = delays[Math.min(attempts, delays.length - 1)] ?? 60_000
    attempts += 1
    ctx.setStatus(bmTexts.reconnectingIn(Math.round(delay / 1000)))
    reconnectTimer = timers.setTimeout(() => {
      reconnectTimer = null
      if (latest !== ctx || !ctx.isCurrent()) return
      connect(ctx, talkgroup, base, true)
    }, delay)
  }

  function lookUpDevice(candidate: MonitorCandidate): void {
    const id = deviceIdOf(candidate)
    if (id === '') return
    const startedIn = run
    devices.lookup(id).then(
      (device) => {
        const current = latest
        if (device === null || startedIn !== run || current === null || !current.isCurrent()) return
        const index = recent.findIndex((entry) => entry.id === candidate.id)
        const entry = recent[index]
        if (entry === undefined) return
        recent = recent.map((item, i) => (i === index ? withDevice(entry, device) : item))
        current.setRecent(recent)
      },
      (error: unknown) => warn('BrandMeister 设备查询失败', error),
    )
  }

  function applyControlRule(ctx: ReaderContext, candidate: MonitorCandidate, history: boolean): void {
    if (!sameStation(candidate.callsign, deps.controlCallsign())) return
    const action = bmControlAction(candidate, history)
    if (action === 'stop') {
      ctx.control.end(candidate.time)
    } else if (action === 'start') {
      const live: MonitorCandidate = { ...candidate, sourceLabel: BM_LIVE_LABEL, isSpeaking: true }
      ctx.control.setFromEntry(live, true)
      ctx.control.armHold(live)
    }
  }

  function onMqtt(ctx: ReaderContext, talkgroup: string, message: unknown): void {
    if (!isObject(message)) return
    const payload = field(message, 'payload')
    if (typeof payload !== 'string') return
    const record = parseJson(payload)
    if (!isObject(record) || textOf(field(record, 'DestinationID')) !== talkgroup) return
    const history = field(message, 'topic') === HISTORY_TOPIC
    const candidate = bmCandidate({ record, talkgroup, history, recentLength: recent.length, now: deps.now(), profile: deps.profile })
    if (candidate === null) return
    recent = addBmCandidate(recent, candidate)
    ctx.setRecent(recent)
    applyControlRule(ctx, candidate, history)
    lookUpDevice(candidate)
    ctx.setStatus(bmTexts.heard(candidate.callsign, clock()))
  }

  function connect(ctx: ReaderContext, talkgroup: string, base: string, again: boolean): void {
    if (again) ctx.setStatus(bmTexts.reconnecting)
    let connection: FeedConnection | null = null
    let joined = false
    // Acted on only while this connection is still the feed and the panel has not moved on.
    const own = (): boolean => connection !== null && feed === connection && ctx.isCurrent()
    try {
      connection = openFeed(base, {
        open() {
          if (own()) ctx.setBusy(false)
        },
        connected() {
          if (!own() || connection === null) return
          attempts = 0
          joined = true
          // The history that follows the join rebuilds the list; until it comes the old one stays.
          if (again) recent = []
          connection.emit('join', `dst_${talkgroup}`)
          connection.emit('searchMongo', { query: `DestinationID = ${talkgroup}`, amount: HISTORY_AMOUNT })
          ctx.setHeading(bmHeading(talkgroup))
          ctx.setStatus(bmTexts.live(clock()))
          ctx.succeeded()
        },
        error() {
          if (own()) ctx.setStatus(bmTexts.failed)
        },
        close() {
          if (connection === null || feed !== connection) return
          feed = null
          if (!ctx.isCurrent()) return
          ctx.setBusy(false)
          ctx.failed(joined ? bmTexts.droppedNotice : bmTexts.failedNotice)
          scheduleReconnect(ctx, talkgroup, base)
        },
        mqtt(message) {
          if (own()) onMqtt(ctx, talkgroup, message)
        },
      })
      feed = connection
    } catch (error) {
      // An address that is no feed address: retrying cannot help.
      warn('BrandMeister 实时源无法打开', error)
      ctx.setBusy(false)
      ctx.setStatus(bmTexts.disconnected)
      ctx.failed(bmTexts.failedNotice)
    }
  }

  function refresh(ctx: ReaderContext): void {
    latest = ctx
    cancelReconnect()
    attempts = 0
    closeFeed()
    const talkgroup = talkgroupDigits(ctx.config.bmTalkgroup)
    if (talkgroup === '') {
      ctx.notify(bmTexts.missingTalkgroup)
      return
    }
    ctx.setBusy(true)
    ctx.setStatus(bmTexts.connecting(talkgroup))
    ctx.setHeading(bmHeading(talkgroup))
    const base = deps.feedBase()
    if (base === '') {
      ctx.setBusy(false)
      ctx.setStatus(bmTexts.failed)
      ctx.failed(bmTexts.notConfigured)
      return
    }
    connect(ctx, talkgroup, base, false)
  }

  return {
    sources: ['bm'],
    devices,
    refresh,
    stop() {
      run += 1
      cancelReconnect()
      attempts = 0
      closeFeed()
      recent = []
    },
  }
}

// The monitor source `bm`: a BrandMeister talkgroup's last-heard feed. The history of the talkgroup
// arrives once after joining, live events follow; each record of the talkgroup becomes a candidate,
// the control station's records light or end the OP TX strip, and device records add place and radio.
import { sameStation } from '../../log/callsign'
import type { Bilingual } from '../../log/types'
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
  live: (clock: string): Bilingual => ({ zh: `BM 实时监听中 ${clock}`, en: `BM live monitoring ${clock}` }),
  heard: (callsign: string, clock: string): Bilingual => ({ zh: `BM ${callsign} ${clock}`, en: `BM ${callsign} ${clock}` }),
} as const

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
}

export interface BrandmeisterReader extends SourceReader {
  /** The device records known so far (kept for the console's lifetime, across stops). */
  readonly devices: DeviceCache
}

export function createBrandmeisterReader(deps: BrandmeisterReaderDeps): BrandmeisterReader {
  const openFeed = deps.openFeed ?? openBrandmeisterFeed
  const warn = deps.warn ?? ((message: string, error: unknown) => console.warn(message, error))
  const devices = createDeviceCache(deps.fetch)
  let feed: FeedConnection | null = null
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

  function refresh(ctx: ReaderContext): void {
    latest = ctx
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
    let connection: FeedConnection | null = null
    // Acted on only while this connection is still the feed and the panel has not moved on.
    const own = (): boolean => connection !== null && feed === connection && ctx.isCurrent()
    const fail = (): void => {
      ctx.setBusy(false)
      ctx.setStatus(bmTexts.failed)
      ctx.notify(bmTexts.failedNotice)
    }
    if (base === '') {
      ctx.setBusy(false)
      ctx.setStatus(bmTexts.failed)
      ctx.notify(bmTexts.notConfigured)
      return
    }
    try {
      connection = openFeed(base, {
        open() {
          if (own()) ctx.setBusy(false)
        },
        connected() {
          if (!own() || connection === null) return
          connection.emit('join', `dst_${talkgroup}`)
          connection.emit('searchMongo', { query: `DestinationID = ${talkgroup}`, amount: HISTORY_AMOUNT })
          ctx.setHeading(bmHeading(talkgroup))
          ctx.setStatus(bmTexts.live(clock()))
        },
        error() {
          if (own()) fail()
        },
        close() {
          if (connection === null || feed !== connection) return
          feed = null
          if (!ctx.isCurrent()) return
          ctx.setBusy(false)
          ctx.setStatus(bmTexts.disconnected)
        },
        mqtt(message) {
          if (own()) onMqtt(ctx, talkgroup, message)
        },
      })
      feed = connection
    } catch (error) {
      warn('BrandMeister 实时源无法打开', error)
      fail()
      ctx.setStatus(bmTexts.disconnected)
    }
  }

  return {
    sources: ['bm'],
    devices,
    refresh,
    stop() {
      run += 1
      closeFeed()
      recent = []
    },
  }
}

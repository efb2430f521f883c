// The monitor source `vornik`: a radio gateway on the LAN whose live events feed the recent list
// and whose request channel names the repeater or server it is linked to.
import type { Bilingual } from '../../log/types'
import type { HeardStation, PlaceResult } from '../../profiles/positionLookup'
import { clockText, timeFromEpoch } from '../candidateTime'
import { isValidDeviceAddress, normalizeDeviceAddress, protocolFromAddress } from '../deviceAddress'
import type { MonitorCandidate, ReaderContext, SourceReader } from '../types'
import { VornikControlClient, stationNameOf } from './controlClient'
import { failureText, type ClientTimers, type DeviceSocketConstructor } from './deviceSocket'
import { VornikEventClient, type EventClientStatus } from './eventClient'
import { TalkSessions, readLiveEvent, recentFromSessions, type ControlIdentity } from './talkSessions'

/** The control-channel notice is shown at most this often. */
export const CONTROL_NOTICE_INTERVAL_MS = 30_000

/** A station whose position lookup failed is not asked about again for this long. */
export const LOOKUP_FAILURE_MEMORY_MS = 5 * 60_000

export const vornikTexts = {
  invalidAddress: { zh: '请输入有效的 Vornik 地址', en: 'Enter a valid Vornik address.' },
  connectingEvents: { zh: '连接 Vornik 实时事件', en: 'Connecting Vornik live events' },
  eventsUnavailable: { zh: '实时事件不可用', en: 'Live events unavailable' },
  eventsConnected: { zh: '实时事件已连接', en: 'Live events connected' },
  eventsReconnecting: { zh: '实时事件重连中', en: 'Live events reconnecting' },
  eventsDisconnected: { zh: '实时事件已断开', en: 'Live events disconnected' },
  connected: (clock: string): Bilingual => ({ zh: `Vornik 已连接 ${clock}`, en: `Vornik connected ${clock}` }),
  liveMonitoring: (clock: string): Bilingual => ({ zh: `实时监听中 ${clock}`, en: `Live monitoring ${clock}` }),
  controlTimedOut: { zh: 'Vornik 控制接口超时，已使用实时监听', en: 'Vornik control API timed out; live monitoring is active.' },
  connectionFailed: { zh: '连接失败', en: 'Connection failed' },
  connectFailedNotice: { zh: 'Vornik 连接失败', en: 'Vornik connection failed.' },
  lookupWarning: '位置查询暂不可用',
} as const

/** What the position lookup adds to a heard station. */
export interface PlaceFields {
  qth: string
  grid?: string
  locationSource: string
}

export interface VornikReaderDeps {
  /** The page's WebSocket (the `ws` package's in tests). */
  WebSocket: DeviceSocketConstructor
  timers: ClientTimers
  now(): Date
  /** Where a heard station is; null when there is nothing to say; rejects when the lookup fails. */
  lookupPosition(station: HeardStation): Promise<PlaceResult | null>
  /** The control station as the control-station rules know it at this moment. */
  controlIdentity(): ControlIdentity
  /** Copies a place found for a heard station onto the queued card with the same id, if there is one. */
  mergeQueued(id: string, place: PlaceFields): void
  /** A failed lookup is logged, never shown; the console's warning log by default. */
  warn?(message: string, error: unknown): void
}

export interface VornikReader extends SourceReader {
  /** The live talk sessions (emptied by `stop`). */
  readonly sessions: TalkSessions
}

function placeFields(place: PlaceResult): PlaceFields {
  const fields: PlaceFields = { qth: place.qth, locationSource: place.locationSource }
  if (place.grid !== undefined && place.grid !== '') fields.grid = place.grid
  return fields
}

function alreadyHas(entry: MonitorCandidate, fields: PlaceFields): boolean {
  return entry.qth === fields.qth && entry.locationSource === fields.locationSource && (fields.grid === undefined || entry.grid === fields.grid)
}

export function createVornikReader(deps: VornikReaderDeps): VornikReader {
  const talk = new TalkSessions()
  const warn = deps.warn ?? ((message: string, error: unknown) => console.warn(message, error))
  let ctx: ReaderContext | null = null
  let control: VornikControlClient | null = null
  let events: VornikEventClient | null = null
  /** The repeater or server named by the device; empty until it names one. */
  let heading = ''
  let recent: MonitorCandidate[] = []
  let lastControlNotice = Number.NEGATIVE_INFINITY
  /** Places found, by candidate id: a rebuild of the list keeps them. */
  const places = new Map<string, PlaceFields>()
  /** Lookups in flight by candidate id, and stations whose lookup failed (until when they are not asked). */
  const looking = new Set<string>()
  const failedLookups = new Map<string, number>()
  /** Rises with every stop, so that lookups of an earlier run change nothing. */
  let run = 0

  const clock = (): string => clockText(deps.now())
  const clientDeps = { WebSocket: deps.WebSocket, timers: deps.timers }

  function closeClients(): void {
    const oldControl = control
    const oldEvents = events
    control = null
    events = null
    oldControl?.close()
    oldEvents?.close()
  }

  function setHeading(current: ReaderContext, name: string): void {
    heading = name
    current.setHeading(name)
  }

  function mergePlace(id: string, place: PlaceResult | null, startedIn: number): void {
    if (place === null || place.qth === '' || startedIn !== run) return
    const fields = placeFields(place)
    places.set(id, fields)
    const current = ctx
    if (current === null || !current.isCurrent()) return
    const index = recent.findIndex((entry) => entry.id === id)
    const entry = recent[index]
    if (entry !== undefined && !alreadyHas(entry, fields)) {
      recent = recent.map((item, i) => (i === index ? { ...item, ...fields } : item))
      current.setRecent(recent)
    }
    deps.mergeQueued(id, fields)
  }

  function lookUp(entry: MonitorCandidate): void {
    if (places.has(entry.id) || looking.has(entry.id)) return
    const key = entry.callsign.toUpperCase()
    const now = deps.now().getTime()
    const until = failedLookups.get(key)
    // A failed lookup counts as "no place" for a while: a service that is down is not asked on every event.
    if (until !== undefined && now < until) return
    failedLookups.delete(key)
    const station: HeardStation = { callsign: entry.callsign, grid: entry.grid, raw: entry.raw }
    if (entry.displayCallsign !== undefined) station.displayCallsign = entry.displayCallsign
    const startedIn = run
    const failed = (error: unknown): void => {
      if (startedIn === run) failedLookups.set(key, deps.now().getTime() + LOOKUP_FAILURE_MEMORY_MS)
      warn(vornikTexts.lookupWarning, error)
    }
    let pending: Promise<PlaceResult | null>
    try {
      pending = deps.lookupPosition(station)
    } catch (error) {
      failed(error)
      return
    }
    looking.add(entry.id)
    pending
      .then(
        (place) => mergePlace(entry.id, place, startedIn),
        (error: unknown) => failed(error),
      )
      .finally(() => {
        if (startedIn === run) looking.delete(entry.id)
      })
  }

  function rebuild(current: ReaderContext, now: number): void {
    // A place found earlier stays on its row when the list is built anew.
    recent = recentFromSessions(talk.sessions, now, heading).map((entry) => {
      const place = places.get(entry.id)
      return place === undefined || alreadyHas(entry, place) ? entry : { ...entry, ...place }
    })
    current.setRecent(recent)
    for (const entry of recent) lookUp(entry)
  }

  function onLiveEvent(frame: Record<string, unknown>): void {
    const current = ctx
    if (current === null || !current.isCurrent()) return
    const event = readLiveEvent(frame)
    if (event === null) return
    const now = deps.now()
    const outcome = talk.handle(event, now.getTime(), heading, deps.controlIdentity())
    if (outcome.heading !== null) setHeading(current, outcome.heading)
    if (outcome.endControlAt !== null) current.control.end(timeFromEpoch(Math.floor(outcome.endControlAt / 1000), now))
    if (outcome.rebuild) rebuild(current, now.getTime())
    if (outcome.status !== null) current.setStatus(outcome.status)
  }

  function onEventStatus(client: VornikEventClient, status: EventClientStatus): void {
    const current = ctx
    if (client !== events || current === null) return
    if (status === 'connected') {
      if (talk.liveSpeaker === '') current.setStatus(vornikTexts.eventsConnected)
    } else if (status === 'reconnecting') {
      current.setStatus(vornikTexts.eventsReconnecting)
    } else {
      current.setStatus(vornikTexts.eventsDisconnected)
    }
  }

  /** Reuses the event client of the same address and protocol; opens a new one otherwise. */
  async function openEvents(current: ReaderContext): Promise<void> {
    const host = normalizeDeviceAddress(current.config.host)
    const protocol = protocolFromAddress('', current.config.protocol)
    const existing = events
    if (existing !== null) {
      if (existing.host === host && existing.protocol === protocol) {
        await existing.connect()
        return
      }
      events = null
      existing.close()
    }
    // Until the first attempt is over its failure is reported by the connect flow, not as a
    // reconnect of a client that is about to be dropped.
    let firstAttemptOver = false
    const client: VornikEventClient = new VornikEventClient(
      {
        host,
        protocol,
        onEvent: onLiveEvent,
        onStatus: (status) => {
          if (firstAttemptOver || status === 'connected') onEventStatus(client, status)
        },
      },
      clientDeps,
    )
    events = client
    try {
      await client.connect()
    } catch (error) {
      if (events === client) events = null
      client.close()
      throw error
    } finally {
      firstAttemptOver = true
    }
  }

  /** The heading from the device's current station; a failure is not shown. */
  async function readStation(current: ReaderContext, client: VornikControlClient): Promise<void> {
    try {
      const name = stationNameOf(await client.getCurrentStation())
      if (name !== '' && current.isCurrent()) setHeading(current, name)
    } catch {
      // The heading stays; the live events still name the server when they have it.
    }
  }

  function noticeControlTimeout(current: ReaderContext): void {
    const now = deps.now().getTime()
    if (now - lastControlNotice < CONTROL_NOTICE_INTERVAL_MS) return
    lastControlNotice = now
    current.notify(vornikTexts.controlTimedOut)
  }

  async function openClients(current: ReaderContext): Promise<void> {
    current.setStatus(vornikTexts.connectingEvents)
    let eventError: unknown = null
    let eventsOpened = false
    try {
      await openEvents(current)
      eventsOpened = true
    } catch (error) {
      eventError = error
      current.setStatus(vornikTexts.eventsUnavailable)
    }
    if (!current.isCurrent()) return

    // Kept only once connected: a client still connecting (or never answering) is no connection,
    // and a later refresh must try again rather than trust it. The panel's timer waits for this read.
    const client = new VornikControlClient(current.config.host, current.config.protocol, clientDeps)
    try {
      await client.connect()
    } catch (controlError) {
      client.close()
      if (!current.isCurrent()) return
      if (eventsOpened && eventsOpen()) {
        current.setStatus(vornikTexts.liveMonitoring(clock()))
        current.succeeded()
        noticeControlTimeout(current)
        return
      }
      throw eventError ?? controlError
    }
    if (!current.isCurrent()) {
      client.close()
      return
    }
    control?.close()
    control = client
    await readStation(current, client)
    if (!current.isCurrent()) return
    current.setStatus(vornikTexts.connected(clock()))
    current.succeeded()
  }

  function eventsOpen(): boolean {
    return events !== null && events.isOpen()
  }

  /** A refresh over a kept control client: a closed event stream is opened again. */
  async function reopenEvents(current: ReaderContext): Promise<void> {
    if (eventsOpen()) return
    current.setStatus(vornikTexts.connectingEvents)
    try {
      await openEvents(current)
    } catch {
      // Shown below as "live events unavailable"; the control channel still works.
    }
  }

  function sameDevice(client: VornikControlClient, current: ReaderContext): boolean {
    return client.host === normalizeDeviceAddress(current.config.host) && client.protocol === protocolFromAddress('', current.config.protocol)
  }

  async function refresh(current: ReaderContext): Promise<void> {
    ctx = current
    if (!isValidDeviceAddress(current.config.host)) {
      current.notify(vornikTexts.invalidAddress)
      return
    }
    current.setBusy(true)
    try {
      if (control !== null && !sameDevice(control, current)) closeClients()
      const existing = control
      if (existing === null) {
        await openClients(current)
        return
      }
      if (!current.isCurrent()) return
      if (!existing.isOpenOrOpening()) {
        // The device dropped the control channel: connect anew.
        closeClients()
        await openClients(current)
        return
      }
      await reopenEvents(current)
      if (!current.isCurrent()) return
      await readStation(current, existing)
      if (!current.isCurrent()) return
      // "Live monitoring" only while the event stream is really open.
      if (!eventsOpen()) current.setStatus(vornikTexts.eventsUnavailable)
      else if (talk.liveSpeaker === '') current.setStatus(vornikTexts.liveMonitoring(clock()))
      current.succeeded()
    } catch (error) {
      if (!current.isCurrent()) return
      closeClients()
      current.setStatus(vornikTexts.connectionFailed)
      const text = failureText(error).trim()
      current.failed(text !== '' ? { zh: text, en: text } : vornikTexts.connectFailedNotice)
    } finally {
      current.setBusy(false)
    }
  }

  return {
    sources: ['vornik'],
    sessions: talk,
    refresh,
    stop() {
      run += 1
      closeClients()
      talk.clear()
      heading = ''
      recent = []
      places.clear()
      looking.clear()
    },
  }
}

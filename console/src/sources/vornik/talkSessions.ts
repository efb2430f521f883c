// Who talks on the Vornik device's repeater or server, as its live events tell it: one session per
// transmission, turned into the recent list's candidates.
import { sameStation, toHalfWidth } from '../../log/callsign'
import type { Bilingual } from '../../log/types'
import { deviceHint, extractCallsign } from '../../profiles/callsignParsing'
import { isGridLocator } from '../../profiles/gridLocator'
import { timeFromEpoch } from '../candidateTime'
import type { MonitorCandidate } from '../types'

export const SESSION_LIMIT = 40
export const RECENT_WINDOW_MS = 3_600_000
export const VORNIK_RECENT_LIMIT = 20

export const LABEL_ON_AIR = '正在通联'
export const LABEL_RECENT_TALK = '最近发言'
export const COMMENT_SPEAKING = '正在发言'
export const DEFAULT_MODE = 'Vornik'

const SPEAKING_WORDS = ['start', 'begin', 'tx', 'transmit', 'talk', 'speaking'] as const

/** One station's transmission as the live events describe it. */
export interface TalkSession {
  /** Extracted from the heard text, upper case. */
  callsign: string
  grid: string
  qth: string
  /** Epoch milliseconds. */
  startTime: number
  /** Epoch milliseconds; absent while the station talks. */
  endTime?: number
  serverName: string
  serverUid: string
  /** The device a decorated callsign points to ("M." for M5 and so on). */
  detectedMode: string
  /** The heard text, half-width, trimmed, upper case. */
  displayCallsign: string
  latitude?: number
  longitude?: number
  isHost: boolean
}

/** What the console reads from a live event of type "qso" and subType "callsign". */
export interface LiveEvent {
  /** Extracted; empty when the event names nobody. */
  callsign: string
  /** The callsign text as the device sent it. */
  heard: string
  relayName: string
  isHost: boolean
  stateText: string
  /** One of the speaking flags is exactly true. */
  speakingFlag: boolean
  grid: string
  qth: string
  serverUid: string
  latitude?: number
  longitude?: number
}

function record(value: unknown): Record<string, unknown> | null {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null
}

function textOf(value: unknown): string {
  if (typeof value === 'string') return value.trim()
  if (typeof value === 'number' && Number.isFinite(value)) return String(value)
  return ''
}

/** The first member among `names` that holds a non-empty text. */
function firstText(data: Record<string, unknown>, names: readonly string[]): string {
  for (const name of names) {
    const text = textOf(data[name])
    if (text !== '') return text
  }
  return ''
}

function firstNumber(data: Record<string, unknown>, names: readonly string[]): number | undefined {
  for (const name of names) {
    const value = data[name]
    const number = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : Number.NaN
    if (Number.isFinite(number)) return number
  }
  return undefined
}

/** The live event in a parsed frame; null for every other frame and for one without a data object. */
export function readLiveEvent(frame: Record<string, unknown>): LiveEvent | null {
  if (frame['type'] !== 'qso' || frame['subType'] !== 'callsign') return null
  const data = record(frame['data'])
  if (data === null) return null
  const heard = firstText(data, ['callsign', 'toCallsign'])
  const event: LiveEvent = {
    callsign: extractCallsign(heard),
    heard,
    relayName: firstText(data, ['relayName', 'serverName', 'stationName']),
    isHost: data['isHost'] === true,
    stateText: firstText(data, ['Event', 'event', 'status', 'state']),
    speakingFlag: data['isSpeaking'] === true || data['speaking'] === true || data['transmitting'] === true,
    grid: firstText(data, ['grid', 'toGrid', 'gridsquare']),
    qth: firstText(data, ['qth', 'address', 'location']),
    serverUid: firstText(data, ['serverUid', 'uid']),
  }
  const latitude = firstNumber(data, ['latitude', 'lat'])
  const longitude = firstNumber(data, ['longitude', 'lon', 'lng'])
  if (latitude !== undefined) event.latitude = latitude
  if (longitude !== undefined) event.longitude = longitude
  return event
}

export function isSpeakingEvent(event: LiveEvent): boolean {
  if (event.speakingFlag) return true
  const state = event.stateText.toLowerCase()
  return SPEAKING_WORDS.some((word) => state.includes(word))
}

/** Who the control-station rules know as the control station. */
export interface ControlIdentity {
  /** The control callsign of the net header. */
  controlCallsign: string
  /** The callsign of the control station's last heard transmission; empty when none. */
  controlTxCallsign: string
}

/** What the reader does after a live event, in this order. */
export interface LiveOutcome {
  /** The event names the repeater or server: the new heading. */
  heading: string | null
  /** The control transmission ends at this moment (epoch ms). */
  endControlAt: number | null
  /** The sessions changed: the recent list is built again. */
  rebuild: boolean
  status: Bilingual | null
}

/** A stop event of this station, or one the device marks as the host's, ends the control transmission. */
export function endsControlTransmission(callsign: string, event: LiveEvent, control: ControlIdentity): boolean {
  return event.isHost || sameStation(callsign, control.controlCallsign) || sameStation(callsign, control.controlTxCallsign)
}

export class TalkSessions {
  private list: TalkSession[] = []
  private speaker = ''

  /** Newest first, at most 40. */
  get sessions(): readonly TalkSession[] {
    return this.list
  }

  /** The callsign talking now, or empty. */
  get liveSpeaker(): string {
    return this.speaker
  }

  clear(): void {
    this.list = []
    this.speaker = ''
  }

  /** Applies one live event at `now` (epoch ms); `heading` is the heading before the event. */
  handle(event: LiveEvent, now: number, heading: string, control: ControlIdentity): LiveOutcome {
    const outcome: LiveOutcome = { heading: null, endControlAt: null, rebuild: true, status: null }
    if (event.relayName !== '') outcome.heading = event.relayName
    const currentHeading = outcome.heading ?? heading

    if (isSpeakingEvent(event) && event.callsign !== '') {
      this.endOpen(now)
      const session: TalkSession = {
        callsign: event.callsign,
        grid: event.grid,
        qth: event.qth,
        startTime: now,
        serverName: event.relayName !== '' ? event.relayName : currentHeading,
        serverUid: event.serverUid,
        detectedMode: deviceHint(event.heard),
        displayCallsign: toHalfWidth(event.heard).trim().toUpperCase(),
        isHost: event.isHost,
      }
      if (event.latitude !== undefined) session.latitude = event.latitude
      if (event.longitude !== undefined) session.longitude = event.longitude
      this.list = [session, ...this.list.filter((old) => old.callsign !== event.callsign)].slice(0, SESSION_LIMIT)
      this.speaker = event.callsign
      outcome.status = { zh: `实时 ${event.callsign}`, en: `Live ${event.callsign}` }
      return outcome
    }

    const callsign = event.callsign !== '' ? event.callsign : this.speaker
    if (callsign === '') {
      this.endOpen(now)
      return outcome
    }
    for (const session of this.list) {
      if (session.callsign === callsign && session.endTime === undefined) session.endTime = now
    }
    if (endsControlTransmission(callsign, event, control)) outcome.endControlAt = now
    if (this.speaker === callsign) this.speaker = ''
    return outcome
  }

  private endOpen(now: number): void {
    for (const session of this.list) if (session.endTime === undefined) session.endTime = now
  }
}

/** The recent-list entry of a session at `now` (epoch ms). */
export function candidateFromSession(session: TalkSession, now: number, heading: string): MonitorCandidate {
  const open = session.endTime === undefined
  const end = session.endTime ?? now
  return {
    id: `vornik-live-${session.callsign}-${session.startTime}`,
    callsign: session.callsign,
    displayCallsign: session.displayCallsign !== '' ? session.displayCallsign : session.callsign,
    time: timeFromEpoch(Math.floor(session.startTime / 1000), new Date(now)),
    durationSeconds: Math.max(1, Math.floor((end - session.startTime) / 1000)),
    liveStartedAt: session.startTime,
    qth: isGridLocator(session.grid) ? '' : session.qth,
    grid: session.grid,
    device: '',
    power: '',
    mode: session.detectedMode !== '' ? session.detectedMode : DEFAULT_MODE,
    comment: open ? COMMENT_SPEAKING : LABEL_RECENT_TALK,
    relayName: session.serverName !== '' ? session.serverName : heading,
    sourceLabel: open ? LABEL_ON_AIR : LABEL_RECENT_TALK,
    isSpeaking: open,
    isHost: session.isHost,
    raw: { ...session },
  }
}

/** The recent list: sessions of the last hour, newest first, one per callsign, at most 20. */
export function recentFromSessions(sessions: readonly TalkSession[], now: number, heading: string): MonitorCandidate[] {
  const candidates = sessions
    .filter((session) => session.callsign !== '' && now - (session.endTime ?? session.startTime) <= RECENT_WINDOW_MS)
    .map((session) => candidateFromSession(session, now, heading))
  // Array sort is stable: equal times keep the session order, newest session first.
  candidates.sort((a, b) => (a.time < b.time ? 1 : a.time > b.time ? -1 : 0))
  const seen = new Set<string>()
  const recent: MonitorCandidate[] = []
  for (const candidate of candidates) {
    if (seen.has(candidate.callsign)) continue
    seen.add(candidate.callsign)
    recent.push(candidate)
    if (recent.length === VORNIK_RECENT_LIMIT) break
  }
  return recent
}

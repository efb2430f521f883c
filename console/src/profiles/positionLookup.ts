// Where a heard station is: from its own grid or position, or else from the latest position the
// APRS position service knows for its callsign.
import { isGridLocator, locatorFromPosition } from './gridLocator'
import {
  LookupFailure,
  getText,
  jsonObject,
  nonEmptyText,
  serviceUrl,
  type LookupFetch,
  type LookupTimers,
} from './lookupRequest'

export const POSITION_TIMEOUT_MS = 3000
export const POSITION_CACHE_MS = 300_000

export const LOCATION_FROM_CONTACT = '通联位置'
export const LOCATION_FROM_APRS = 'APRS 最近位置'

export interface PlaceResult {
  qth: string
  /** Only when the locator came with the station's own data. */
  grid?: string
  locationSource: typeof LOCATION_FROM_CONTACT | typeof LOCATION_FROM_APRS
}

export interface HeardStation {
  callsign: string
  displayCallsign?: string
  grid?: string
  /** The source's own event for the station. */
  raw?: unknown
}

export const positionTexts = {
  notConfigured: { zh: '未设置位置服务地址', en: 'The position service is not configured' },
  unavailable: { zh: '位置服务暂不可用', en: 'The position service is not available' },
  timedOut: { zh: '位置服务超时', en: 'The position service did not answer in time' },
} as const

const APRS_CALLSIGN = /^[A-Z0-9]{3,6}(?:-[A-Z0-9]{1,2})?$/

/** The callsign under which the position service knows a station; empty when it cannot know it. */
export function aprsCallsign(name: string): string {
  let call = name.trim().toUpperCase()
  if (call.startsWith('AI-')) return ''
  if (call.startsWith('M.') || call.startsWith('P.')) call = call.slice(2)
  if (call.endsWith('.R')) call = call.slice(0, -2)
  return APRS_CALLSIGN.test(call) ? call : ''
}

function record(value: unknown): Record<string, unknown> {
  return value !== null && typeof value === 'object' ? (value as Record<string, unknown>) : {}
}

/** The station's own locator: its grid, the event's grid members, else the event's position. */
export function stationGrid(station: HeardStation): string {
  const raw = record(station.raw)
  for (const candidate of [station.grid, raw['toGrid'], raw['grid'], raw['gridsquare']]) {
    if (typeof candidate === 'string' && isGridLocator(candidate)) return candidate.trim().toUpperCase()
  }
  return locatorFromPosition(raw)
}

/** Whether the event already names the place in words. */
function namesPlace(station: HeardStation): boolean {
  const raw = record(station.raw)
  return [raw['qth'], raw['address'], raw['location']].some((value) => {
    const text = nonEmptyText(value)
    return text !== '' && !isGridLocator(text)
  })
}

export interface PositionLookupDeps {
  /** The position service's base address; empty when it is not configured. */
  baseUrl: string
  fetch: LookupFetch
  timers: LookupTimers
  now(): number
  /** Grid to address (see gridAddress.ts). */
  gridAddress(grid: string): Promise<string>
}

export interface PositionLookup {
  /** The station's place, or null when there is none to give; rejects with a LookupFailure. */
  lookup(station: HeardStation): Promise<PlaceResult | null>
}

export function createPositionLookup(deps: PositionLookupDeps): PositionLookup {
  const answers = new Map<string, { answer: PlaceResult | null; until: number }>()
  const inFlight = new Map<string, Promise<PlaceResult | null>>()

  const request = async (call: string, url: string): Promise<PlaceResult | null> => {
    const reply = await getText(url, {
      fetch: deps.fetch,
      timers: deps.timers,
      timeoutMs: POSITION_TIMEOUT_MS,
      timedOut: positionTexts.timedOut,
      unreachable: positionTexts.unavailable,
    })
    let answer: PlaceResult | null = null
    if (reply.status !== 404) {
      if (reply.status < 200 || reply.status > 299) throw new LookupFailure(positionTexts.unavailable)
      const body = jsonObject(reply.text)
      if (body === null) throw new LookupFailure(positionTexts.unavailable)
      const grid = locatorFromPosition(body)
      const receivedAt = body['receivedAt']
      if (grid !== '' && typeof receivedAt === 'number' && Number.isFinite(receivedAt) && receivedAt > 0) {
        const address = nonEmptyText(body['address'])
        answer = { qth: address !== '' ? address : await deps.gridAddress(grid), locationSource: LOCATION_FROM_APRS }
      }
    }
    answers.set(call, { answer, until: deps.now() + POSITION_CACHE_MS })
    return answer
  }

  return {
    async lookup(station) {
      const name = nonEmptyText(station.displayCallsign) || station.callsign
      if (name.trim().toUpperCase().startsWith('AI-')) return null

      const grid = stationGrid(station)
      if (grid !== '') return { qth: await deps.gridAddress(grid), grid, locationSource: LOCATION_FROM_CONTACT }
      if (namesPlace(station)) return null

      const call = aprsCallsign(name)
      if (call === '') return null
      const known = answers.get(call)
      if (known !== undefined && known.until > deps.now()) return known.answer
      const pending = inFlight.get(call)
      if (pending) return pending

      const url = serviceUrl(deps.baseUrl, `/aprs/api/position?callsign=${encodeURIComponent(call)}`)
      if (url === null) throw new LookupFailure(positionTexts.notConfigured)
      // Failures reject and leave nothing behind, so the next rebuild of the list asks again.
      const started = request(call, url).finally(() => inFlight.delete(call))
      inFlight.set(call, started)
      return started
    },
  }
}

// What the monitor panel's rows, cards and strip show, made from what they bind to. Kept out of
// the components so each rule is tested once.
import type { ControlTxState, MonitorCandidate, SourceCatalogEntry } from './types'

export const APRS_LOCATION = 'APRS 最近位置'

/** The config field an editable address field is bound to; null for the read-only and selector kinds. */
export type AddressField = 'host' | 'mmdvmHost' | 'hamboxHost' | 'bmTalkgroup'

export function addressField(entry: SourceCatalogEntry): AddressField | null {
  switch (entry.addressKind) {
    case 'vornik':
      return 'host'
    case 'mmdvm':
      return 'mmdvmHost'
    case 'hambox':
      return 'hamboxHost'
    case 'bm':
      return 'bmTalkgroup'
    default:
      return null
  }
}

export function shownCallsign(candidate: Pick<MonitorCandidate, 'callsign' | 'displayCallsign'>): string {
  return candidate.displayCallsign || candidate.callsign
}

/** YYYY-MM-DD HH:MM, or "-". */
export function recentTime(time: string): string {
  const match = /^(\d{4}-\d{2}-\d{2})[T ](\d{2}:\d{2})/.exec(time)
  return match === null ? '-' : `${match[1]} ${match[2]}`
}

export function placeText(candidate: Pick<MonitorCandidate, 'qth' | 'grid' | 'locationSource'>): string {
  const place = candidate.qth || candidate.grid || '-'
  return candidate.locationSource === APRS_LOCATION ? `${place} · ${APRS_LOCATION}` : place
}

export function cellText(value: string | undefined): string {
  return value ? value : '-'
}

/**
 * A queued card is on the air while the recent list shows its station speaking. The queued copy's
 * own flag is the moment it was queued and would light the card long after the station stopped.
 */
export function cardOnAir(card: MonitorCandidate, recent: readonly MonitorCandidate[]): boolean {
  return recent.some((entry) => entry.isSpeaking && (entry.id === card.id || entry.callsign === card.callsign))
}

/** The callsign the OP TX strip shows. */
export function stripCallsign(state: ControlTxState | null, controlCallsign: string): string {
  return state?.callsign || controlCallsign || '-'
}

/** " {HH:MM} {source} {relayName} {mode}" of the last transmission, empty parts left out. */
export function stripDetail(state: ControlTxState, sourceText: (label: string) => string): string {
  const clock = /T(\d{2}:\d{2})/.exec(state.time)?.[1] ?? ''
  return [clock, state.source === '' ? '' : sourceText(state.source), state.relayName, state.mode]
    .filter((part) => part !== '')
    .join(' ')
}

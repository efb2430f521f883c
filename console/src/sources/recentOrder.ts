// The order in which the recent list is shown: who is on the air first, then the newest.
import { sameStation } from '../log/callsign'
import type { MonitorCandidate } from './types'

export const RECENT_LIMIT = 20
export const EMPHASISED_ROWS = 6

function compareForDisplay(a: MonitorCandidate, b: MonitorCandidate): number {
  if (a.isSpeaking !== b.isSpeaking) return a.isSpeaking ? -1 : 1
  // Times are YYYY-MM-DDTHH:MM, so text order is time order.
  if (a.time === b.time) return 0
  return a.time > b.time ? -1 : 1
}

/** Transmitting entries first, then newer `time` first; equal entries keep the list order. */
export function sortForDisplay(list: readonly MonitorCandidate[]): MonitorCandidate[] {
  return [...list].sort(compareForDisplay)
}

/** The rows of the recent list: sorted, without the control station, at most 20. */
export function displayRecent(list: readonly MonitorCandidate[], controlCallsign: string): MonitorCandidate[] {
  return sortForDisplay(list)
    .filter((candidate) => !sameStation(candidate.callsign, controlCallsign))
    .slice(0, RECENT_LIMIT)
}

/** The first rows are drawn taller with a larger callsign. */
export function isEmphasisedRow(index: number): boolean {
  return index >= 0 && index < EMPHASISED_ROWS
}

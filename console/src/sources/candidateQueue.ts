// The candidate queue: a few stations the operator picked from the recent list, oldest first.
import { sameStation } from '../log/callsign'
import type { Bilingual } from '../log/types'
import type { MonitorCandidate, SourceValue } from './types'
import { ysfBaseCallsign } from './ysfBaseCallsign'

export const QUEUE_LIMIT = 4

export function isYsfMode(mode: string): boolean {
  return mode.trim().toUpperCase() === 'YSF'
}

/** The copy that goes into the queue: a YSF station under its bare callsign, the heard text kept for display. */
export function queuedCopy(candidate: MonitorCandidate, source: SourceValue): MonitorCandidate {
  if (source !== 'ysf' && !isYsfMode(candidate.mode)) return candidate
  const base = ysfBaseCallsign(candidate.callsign)
  if (base === '' || base === candidate.callsign) return candidate
  return { ...candidate, callsign: base, displayCallsign: candidate.displayCallsign ?? candidate.callsign }
}

function matches(entry: MonitorCandidate, candidate: MonitorCandidate): boolean {
  return entry.id === candidate.id || entry.callsign === candidate.callsign
}

export interface QueueResult {
  queue: MonitorCandidate[]
  /** Null when nothing was queued. */
  notice: Bilingual | null
}

/** Appends a candidate; a card of the same transmission or callsign moves to the end; the oldest beyond four falls out. */
export function queueCandidate(queue: readonly MonitorCandidate[], candidate: MonitorCandidate, source: SourceValue): QueueResult {
  if (candidate.callsign === '') return { queue: [...queue], notice: null }
  const copy = queuedCopy(candidate, source)
  const next = [...queue.filter((entry) => !matches(entry, copy)), copy].slice(-QUEUE_LIMIT)
  return { queue: next, notice: { zh: `已加入备选区 ${copy.callsign}`, en: `Queued ${copy.callsign}` } }
}

/** Removes the cards of the same transmission or the same callsign. */
export function removeQueued(queue: readonly MonitorCandidate[], candidate: MonitorCandidate): MonitorCandidate[] {
  return queue.filter((entry) => !matches(entry, candidate))
}

/** Removes every card of a station, however its callsign is decorated (a refused duplicate). */
export function removeStation(queue: readonly MonitorCandidate[], callsign: string): MonitorCandidate[] {
  return queue.filter((entry) => !sameStation(entry.callsign, callsign))
}

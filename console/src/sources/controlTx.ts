// Whether the control station itself is on the air, decided from what the monitor source heard.
// The state is kept after a transmission ends, so the OP TX strip shows the last one.
import { baseCallsign, sameStation } from '../log/callsign'
import { localMinute, parseRecordTime } from '../log/records'
import type { Timers } from '../platform/timers'
import { sortForDisplay } from './recentOrder'
import type { ControlTxState, ControlTxTriggers, MonitorCandidate, SourceValue } from './types'

/** How long a transmission counts as going on after it was last seen; Vornik reports the end itself. */
export function controlHoldMs(source: SourceValue): number | null {
  switch (source) {
    case 'vornik':
      return null
    case 'bm':
      return 6000
    case 'mmdvm':
      return 4500
    case 'hambox':
      return 3500
    default:
      return 1200
  }
}

/** An MMDVM dashboard keeps its last row; only a row this recent can still be a transmission. */
export const MMDVM_CONTROL_WINDOW_MS = 125_000

function field(record: Record<string, unknown>, name: string): unknown {
  return Object.prototype.hasOwnProperty.call(record, name) ? record[name] : undefined
}

function text(value: unknown): string {
  return value === undefined || value === null ? '' : String(value)
}

function eventText(raw: Record<string, unknown>): string {
  const upper = field(raw, 'Event')
  return text(upper === undefined || upper === null ? field(raw, 'event') : upper)
}

function hasEndTime(value: unknown): boolean {
  return value !== undefined && value !== null && value !== '' && value !== 0
}

/** What identifies one report of a transmission: the same row read again has the same signature. */
export function controlSignature(entry: MonitorCandidate): string {
  const raw = entry.raw
  return [
    baseCallsign(entry.callsign),
    entry.time,
    entry.durationSeconds,
    entry.liveStartedAt,
    entry.sourceLabel,
    eventText(raw),
    text(field(raw, 'status')),
    text(field(raw, 'duration')),
  ]
    .map(text)
    .join('|')
}

function transmittingByDefault(entry: MonitorCandidate): boolean {
  const event = eventText(entry.raw).toLowerCase()
  if (['stop', 'end', 'term', 'timeout'].some((word) => event.includes(word))) return false
  if (entry.sourceLabel === 'BM最近通联') return false
  const own = field(entry as unknown as Record<string, unknown>, 'endTime')
  return !hasEndTime(own) && !hasEndTime(field(entry.raw, 'endTime'))
}

/** Whether an entry of the control station shows it transmitting, by the rules of its source (not MMDVM's). */
export function isTransmitting(entry: MonitorCandidate, source: SourceValue): boolean {
  switch (source) {
    case 'bm':
      return field(entry.raw, 'Event') === 'Session-Start'
    case 'hambox':
      return entry.isSpeaking
    case 'vornik':
      return (
        transmittingByDefault(entry) &&
        (entry.isSpeaking || entry.sourceLabel.includes('实时') || entry.sourceLabel.includes('正在') || entry.isHost === true)
      )
    default:
      return transmittingByDefault(entry)
  }
}

function isMarkedHost(entry: MonitorCandidate): boolean {
  return entry.isHost === true || field(entry.raw, 'isHost') === true
}

export interface ControlTxDeps {
  timers: Pick<Timers, 'setTimeout' | 'clearTimeout'>
  now(): Date
  source(): SourceValue
  /** The recent list's heading: the relay of a state whose entry names none. */
  heading(): string
  /** The control callsign of the net header, as typed. */
  controlCallsign(): string
  onChange(state: ControlTxState | null): void
}

export interface ControlTx extends ControlTxTriggers {
  readonly state: ControlTxState | null
  /** After every change of the recent list (in the reader's order). */
  evaluate(recent: readonly MonitorCandidate[]): void
  /** Forgets the state and both signatures: monitoring stopped or the control callsign changed. */
  clear(): void
}

export function createControlTx(deps: ControlTxDeps): ControlTx {
  let state: ControlTxState | null = null
  let lastSignature = ''
  let lastMmdvmSignature = ''
  let hold: unknown = null

  function setState(next: ControlTxState | null): void {
    state = next
    deps.onChange(state)
  }

  function cancelHold(): void {
    if (hold !== null) {
      deps.timers.clearTimeout(hold)
      hold = null
    }
  }

  function isControlStation(callsign: string): boolean {
    return sameStation(callsign, deps.controlCallsign())
  }

  function end(at?: string): void {
    cancelHold()
    lastSignature = ''
    if (state !== null) setState({ ...state, isSpeaking: false, time: at ?? localMinute(deps.now()) })
  }

  function setFromEntry(entry: MonitorCandidate, isSpeaking: boolean): void {
    if (entry.callsign === '' || !(isMarkedHost(entry) || isControlStation(entry.callsign))) return
    cancelHold()
    lastSignature = controlSignature(entry)
    setState({
      callsign: entry.callsign,
      time: entry.time !== '' ? entry.time : localMinute(deps.now()),
      source: entry.sourceLabel !== '' ? entry.sourceLabel : deps.source().toUpperCase(),
      relayName: entry.relayName !== '' ? entry.relayName : deps.heading(),
      mode: entry.mode,
      qth: entry.qth !== '' ? entry.qth : entry.grid,
      isSpeaking,
    })
  }

  function arm(entry: MonitorCandidate, transmitting: boolean): void {
    cancelHold()
    const ms = controlHoldMs(deps.source())
    if (ms === null || !transmitting) return
    const signature = controlSignature(entry)
    hold = deps.timers.setTimeout(() => {
      hold = null
      if (lastSignature === signature && state !== null && isControlStation(state.callsign)) end()
    }, ms)
  }

  function evaluate(recent: readonly MonitorCandidate[]): void {
    const source = deps.source()
    const control = deps.controlCallsign()
    const sorted = sortForDisplay(recent)
    let ctl = sorted.find((entry) => isControlStation(entry.callsign))
    if (source === 'mmdvm') {
      const top = sorted[0]
      const age = top === undefined ? Number.NaN : deps.now().getTime() - parseRecordTime(top.time)
      if (top === undefined || !isControlStation(top.callsign) || !(age <= MMDVM_CONTROL_WINDOW_MS)) {
        end()
        return
      }
      ctl = top
    }
    if (ctl === undefined || baseCallsign(control) === '') {
      end()
      return
    }
    let transmitting: boolean
    if (source === 'mmdvm') {
      const signature = controlSignature(ctl)
      // The dashboard lists the same row until another arrives; only a new row is a new transmission.
      if (signature === lastMmdvmSignature) return
      lastMmdvmSignature = signature
      transmitting = true
    } else {
      transmitting = isTransmitting(ctl, source)
    }
    setFromEntry(ctl, transmitting)
    arm(ctl, transmitting)
  }

  return {
    get state() {
      return state
    },
    evaluate,
    setFromEntry,
    armHold: (entry) => arm(entry, entry.isSpeaking),
    end,
    clear() {
      cancelHold()
      lastSignature = ''
      lastMmdvmSignature = ''
      if (state !== null) setState(null)
    },
  }
}

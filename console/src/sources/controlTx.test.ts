import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { localMinute } from '../log/records'
import { controlHoldMs, controlSignature, createControlTx, isTransmitting } from './controlTx'
import { makeCandidate } from './scriptedReader.testing'
import type { ControlTxState, MonitorCandidate, SourceValue } from './types'

const NOW = new Date(2024, 4, 1, 12, 0, 30)
const minute = (offsetMs: number): string => localMinute(new Date(NOW.getTime() + offsetMs))

function harness(initialSource: SourceValue, initialControl = 'BG4OP') {
  let source = initialSource
  let control = initialControl
  const changes: (ControlTxState | null)[] = []
  const tx = createControlTx({
    timers: { setTimeout: (cb, ms) => setTimeout(cb, ms), clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) },
    now: () => new Date(),
    source: () => source,
    heading: () => '南京中继',
    controlCallsign: () => control,
    onChange: (state) => changes.push(state),
  })
  return {
    tx,
    changes,
    setSource(next: SourceValue) {
      source = next
    },
    setControl(next: string) {
      control = next
    },
  }
}

const op = (overrides: Partial<MonitorCandidate> = {}): MonitorCandidate =>
  makeCandidate({ id: 'op-1', callsign: 'BG4OP', time: minute(0), ...overrides })
const other = (overrides: Partial<MonitorCandidate> = {}): MonitorCandidate =>
  makeCandidate({ id: 'other-1', callsign: 'BG4ABC', time: minute(0), ...overrides })

beforeEach(() => {
  vi.useFakeTimers()
  vi.setSystemTime(NOW)
})
afterEach(() => {
  vi.useRealTimers()
})

describe('hold times', () => {
  it.each([
    ['bm', 6000],
    ['mmdvm', 4500],
    ['hambox', 3500],
    ['ysf', 1200],
    ['dstar', 1200],
    ['vornik', null],
  ] as const)('%s holds a transmission for %j ms', (source, ms) => {
    expect(controlHoldMs(source)).toBe(ms)
  })
})

describe('MMDVM', () => {
  it('lights for a fresh top row of the control station and goes out after 4500 ms', () => {
    const h = harness('mmdvm')
    h.tx.evaluate([other({ time: minute(-60_000) }), op({ relayName: '', mode: 'DMR', grid: 'PM02', sourceLabel: '' })])
    expect(h.tx.state).toEqual({
      callsign: 'BG4OP',
      time: minute(0),
      source: 'MMDVM',
      relayName: '南京中继',
      mode: 'DMR',
      qth: 'PM02',
      isSpeaking: true,
    })
    vi.advanceTimersByTime(4499)
    expect(h.tx.state?.isSpeaking).toBe(true)
    vi.advanceTimersByTime(1)
    expect(h.tx.state).toMatchObject({ callsign: 'BG4OP', isSpeaking: false })
  })

  it('does not light again for the same row read again', () => {
    const h = harness('mmdvm')
    h.tx.evaluate([op()])
    vi.advanceTimersByTime(4500)
    const after = h.changes.length
    h.tx.evaluate([op()])
    expect(h.tx.state?.isSpeaking).toBe(false)
    expect(h.changes).toHaveLength(after)
    h.tx.evaluate([op({ durationSeconds: 7 })])
    expect(h.tx.state?.isSpeaking).toBe(true)
  })

  it.each([
    ['older than 125 s', [op({ time: minute(-180_000) })]],
    ['not at the top', [other({ time: minute(0) }), op({ time: minute(-60_000) })]],
    ['behind a speaking row', [op(), other({ isSpeaking: true, time: minute(-120_000) })]],
  ])('ends the transmission for a control row %s', (_, list) => {
    const h = harness('mmdvm')
    h.tx.evaluate([op({ durationSeconds: 1 })])
    expect(h.tx.state?.isSpeaking).toBe(true)
    h.tx.evaluate(list)
    expect(h.tx.state).toMatchObject({ callsign: 'BG4OP', isSpeaking: false })
    vi.advanceTimersByTime(10_000)
    expect(h.tx.state?.isSpeaking).toBe(false)
  })
})

describe('BrandMeister', () => {
  const start = (n: number): MonitorCandidate =>
    op({ id: `bm-${n}`, sourceLabel: 'BM实时', raw: { Event: 'Session-Start', SessionID: `s${n}` } })

  it('keeps the strip lit for 6000 ms after the last event that showed it transmitting', () => {
    const h = harness('bm')
    h.tx.evaluate([start(1)])
    vi.advanceTimersByTime(4000)
    h.tx.evaluate([start(2)])
    vi.advanceTimersByTime(5999)
    expect(h.tx.state?.isSpeaking).toBe(true)
    vi.advanceTimersByTime(1)
    expect(h.tx.state?.isSpeaking).toBe(false)
  })

  it('ends earlier on a stop event', () => {
    const h = harness('bm')
    h.tx.evaluate([start(1)])
    vi.advanceTimersByTime(1000)
    h.tx.evaluate([op({ id: 'bm-1', sourceLabel: 'BM实时', raw: { Event: 'Session-Stop' } })])
    expect(h.tx.state?.isSpeaking).toBe(false)
  })

  it('counts only a session start as transmitting', () => {
    expect(isTransmitting(op({ raw: { Event: 'Session-Start' } }), 'bm')).toBe(true)
    expect(isTransmitting(op({ isSpeaking: true, raw: { Event: 'Session-Update' } }), 'bm')).toBe(false)
  })
})

describe('other sources', () => {
  it('HAMBOX follows the speaking flag and holds for 3500 ms', () => {
    const h = harness('hambox')
    h.tx.evaluate([op({ isSpeaking: false })])
    expect(h.tx.state?.isSpeaking).toBe(false)
    h.tx.evaluate([op({ isSpeaking: true })])
    vi.advanceTimersByTime(3499)
    expect(h.tx.state?.isSpeaking).toBe(true)
    vi.advanceTimersByTime(1)
    expect(h.tx.state?.isSpeaking).toBe(false)
  })

  it.each([
    [{ raw: { status: 'TX' } }, true],
    [{ raw: { Event: 'Stop' } }, false],
    [{ raw: { event: 'timeout' } }, false],
    [{ raw: { Event: 'TX', event: 'end' } }, true],
    [{ sourceLabel: 'BM最近通联' }, false],
    [{ raw: { endTime: 1714536000000 } }, false],
    [{ raw: { endTime: null } }, true],
  ])('YSF and D-Star use the default rule: %j transmitting %s', (overrides, expected) => {
    expect(isTransmitting(op(overrides), 'ysf')).toBe(expected)
    expect(isTransmitting(op(overrides), 'dstar')).toBe(expected)
  })

  it('YSF lights a control row for 1200 ms after every read that lists it', () => {
    const h = harness('ysf')
    h.tx.evaluate([op()])
    vi.advanceTimersByTime(1199)
    expect(h.tx.state?.isSpeaking).toBe(true)
    vi.advanceTimersByTime(1)
    expect(h.tx.state?.isSpeaking).toBe(false)
  })

  it.each([
    [{ isSpeaking: true, sourceLabel: '正在通联' }, true],
    [{ sourceLabel: 'HAMBOX 实时' }, true],
    [{ isHost: true, sourceLabel: '最近发言' }, true],
    [{ sourceLabel: '最近发言' }, false],
    [{ isSpeaking: true, sourceLabel: '正在通联', raw: { endTime: 1714536000000 } }, false],
  ])('Vornik needs a sign of talking besides the default rule: %j transmitting %s', (overrides, expected) => {
    expect(isTransmitting(op(overrides), 'vornik')).toBe(expected)
  })

  it('Vornik holds nothing: its own stop event ends the transmission', () => {
    const h = harness('vornik')
    h.tx.evaluate([op({ isSpeaking: true, sourceLabel: '正在通联' })])
    vi.advanceTimersByTime(60_000)
    expect(h.tx.state?.isSpeaking).toBe(true)
    h.tx.end('2024-05-01T12:01')
    expect(h.tx.state).toMatchObject({ isSpeaking: false, time: '2024-05-01T12:01' })
  })
})

describe('control callsign', () => {
  it('sets nothing while there is no control callsign, whatever is heard', () => {
    const h = harness('ysf', '')
    h.tx.evaluate([op(), other({ isHost: true })])
    expect(h.tx.state).toBeNull()
  })

  it('finds the control station under a prefixed form', () => {
    const h = harness('ysf', 'B4/BG4OP')
    h.tx.evaluate([other(), op({ callsign: 'BG4OP/P' })])
    expect(h.tx.state).toMatchObject({ callsign: 'BG4OP/P', isSpeaking: true })
  })

  it('clear forgets the state and the MMDVM row, so the same row lights again', () => {
    const h = harness('mmdvm')
    h.tx.evaluate([op()])
    h.tx.clear()
    expect(h.tx.state).toBeNull()
    vi.advanceTimersByTime(10_000)
    expect(h.tx.state).toBeNull()
    h.tx.evaluate([op()])
    expect(h.tx.state?.isSpeaking).toBe(true)
  })
})

describe('direct triggers', () => {
  it('sets the state only from the control station or a host entry', () => {
    const h = harness('bm')
    h.tx.setFromEntry(other(), true)
    expect(h.tx.state).toBeNull()
    h.tx.setFromEntry(other({ raw: { isHost: true }, qth: '南京', sourceLabel: 'BM实时', relayName: 'TG46001' }), true)
    expect(h.tx.state).toMatchObject({ callsign: 'BG4ABC', qth: '南京', source: 'BM实时', relayName: 'TG46001', isSpeaking: true })
  })

  it('a newer entry of the control station takes over from an armed hold', () => {
    const h = harness('bm')
    const first = op({ id: 'bm-1', sourceLabel: 'BM实时', isSpeaking: true })
    h.tx.setFromEntry(first, true)
    h.tx.armHold(first)
    vi.advanceTimersByTime(6000)
    expect(h.tx.state?.isSpeaking).toBe(false)

    h.tx.setFromEntry(first, true)
    h.tx.armHold(first)
    h.tx.setFromEntry(op({ id: 'bm-2', sourceLabel: 'BM实时', durationSeconds: 3 }), true)
    vi.advanceTimersByTime(6000)
    expect(h.tx.state?.isSpeaking).toBe(true)
  })

  it('end keeps the last transmission and stamps it with the end time', () => {
    const h = harness('ysf')
    h.tx.end()
    expect(h.tx.state).toBeNull()
    h.tx.setFromEntry(op({ time: '2024-05-01T11:58' }), true)
    vi.advanceTimersByTime(60_000)
    h.tx.end()
    expect(h.tx.state).toMatchObject({ callsign: 'BG4OP', isSpeaking: false, time: localMinute(new Date()) })
  })

  it('a signature names the station, its times, label and the raw event fields', () => {
    const entry = op({ callsign: 'B4/BG4OP', durationSeconds: 5, liveStartedAt: 17, sourceLabel: 'BM实时', raw: { event: 'Start', status: 'TX', duration: 5 } })
    expect(controlSignature(entry)).toBe(`BG4OP|${minute(0)}|5|17|BM实时|Start|TX|5`)
    expect(controlSignature(op({ raw: {} }))).toBe(`BG4OP|${minute(0)}|0|0|最近通联|||`)
  })
})

// @vitest-environment happy-dom
// The OP TX strip fed by the hotspot readers through the panel, on fake time: the readers' rows
// must carry what the control-station rules of each source look at.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defaultMonitorConfig } from '../monitorConfig'
import { createMonitorController, type MonitorController } from '../monitorController'
import type { MonitorSourceConfig } from '../types'
import { createFakeHost, lastHeardPage, ok, timers, type FakeHost, type PageRow } from './fakeHost.testing'
import { createHamboxReader } from './hamboxReader'
import { createMmdvmReader } from './mmdvmReader'

const OP = 'BG4OPX'
const START = new Date(2024, 4, 1, 20, 0, 30)

let host: FakeHost
let page = ''

beforeEach(() => {
  vi.useFakeTimers()
  vi.setSystemTime(START)
  host = createFakeHost()
  host.answer(() => ok(page))
})
afterEach(() => {
  vi.useRealTimers()
})

async function startPanel(source: 'mmdvm' | 'hambox', settings: Partial<MonitorSourceConfig> = {}): Promise<MonitorController> {
  const config: MonitorSourceConfig = { ...defaultMonitorConfig(), source, autoRefresh: true, ...settings }
  const deps = { fetch: host.fetch, timers, now: () => new Date(), lookupProfile: () => undefined }
  const panel = createMonitorController({
    config,
    readers: [createMmdvmReader(deps), createHamboxReader(deps)],
    timers,
    now: () => new Date(),
    language: () => 'zh',
    notify: () => undefined,
    hasRecords: () => false,
    controlCallsign: () => OP.toLowerCase(),
  })
  panel.start()
  await vi.advanceTimersByTimeAsync(0)
  return panel
}

/** Moves fake time on by `ms`, reads included. */
const pass = (ms: number): Promise<void> => vi.advanceTimersByTimeAsync(ms).then(() => undefined)
const onAir = (panel: MonitorController): boolean | null => panel.controlTx?.isSpeaking ?? null

describe('the control station on an MMDVM hotspot', () => {
  const opRow = (dur: string, time = '2024-05-01 20:00:10'): PageRow => ({ time, slot: 'TS2', call: `${OP} Wang`, target: 'TG 46001', dur })
  const other: PageRow = { time: '2024-05-01 20:00:20', slot: 'TS2', call: 'BG7ABC', target: 'TG 46001', dur: '2' }

  it('lights the strip for a new top row of the control station and ends it 4500 ms later while the same row is read again', async () => {
    page = lastHeardPage([other, opRow('3', '2024-05-01 19:59:50')])
    const panel = await startPanel('mmdvm')
    // not at the top: nothing to show
    expect(panel.controlTx).toBeNull()

    page = lastHeardPage([{ ...opRow('3'), time: '2024-05-01 20:00:40' }, other])
    await pass(3000)
    expect(panel.controlTx).toMatchObject({ callsign: OP, isSpeaking: true, source: 'MMDVM TS2', relayName: 'TG 46001', mode: 'MMDVM', time: '2024-05-01T20:00' })
    expect(panel.recent.map((c) => c.callsign)).toEqual([OP, 'BG7ABC'])

    await pass(4499)
    expect(onAir(panel)).toBe(true)
    await pass(1)
    expect(onAir(panel)).toBe(false)
    // the same row, read again and again, does not light it again
    await pass(9000)
    expect(onAir(panel)).toBe(false)
    expect(panel.controlTx?.callsign).toBe(OP)

    // a new transmission: another duration in the same minute is another row
    page = lastHeardPage([{ ...opRow('8'), time: '2024-05-01 20:00:40' }, other])
    await pass(3000)
    expect(onAir(panel)).toBe(true)

    // someone else at the top ends it at once
    page = lastHeardPage([{ ...other, time: '2024-05-01 20:00:59' }, { ...opRow('8'), time: '2024-05-01 20:00:40' }])
    await pass(3000)
    expect(onAir(panel)).toBe(false)
    panel.dispose()
  })

  it.each([
    { age: '125 s', now: new Date(2024, 4, 1, 20, 2, 5), lit: true },
    { age: '126 s', now: new Date(2024, 4, 1, 20, 2, 6), lit: null },
  ])('takes a top row of the control station $age old for a transmission: $lit', async ({ now, lit }) => {
    vi.setSystemTime(now)
    page = lastHeardPage([opRow('3', '2024-05-01 20:00:10')])
    const panel = await startPanel('mmdvm')
    expect(onAir(panel)).toBe(lit)
    panel.dispose()
  })

  it('looks only at the rows of the selected timeslot', async () => {
    page = lastHeardPage([{ ...opRow('3'), slot: 'TS1' }, other])
    const panel = await startPanel('mmdvm', { mmdvmTimeslot: 'TS2' })
    expect(onAir(panel)).toBeNull()
    panel.dispose()
  })
})

describe('the control station on a HAMBOX', () => {
  const data = (rows: object[]) => JSON.stringify({ lh_net: rows, lh_rf: [] })
  const stamp = Math.floor(START.getTime() / 1000)
  const op = (status: string) => ({ from: OP, to: 'TG46001', timestamp: stamp - 5, status, duration: 0 })
  const other = { from: 'BG7ABC', to: 'TG46001', timestamp: stamp, status: 'idle', duration: 4 }

  it('keeps the strip lit while the device reports the control station transmitting, wherever it is in the list', async () => {
    page = data([other, op('Transmitting')])
    const panel = await startPanel('hambox')
    expect(panel.controlTx).toMatchObject({ callsign: OP, isSpeaking: true, source: 'HAMBOX 实时', relayName: 'TG46001', mode: 'HAMBOX' })
    await pass(9000)
    expect(onAir(panel)).toBe(true)

    page = data([other, op('idle')])
    await pass(3000)
    expect(onAir(panel)).toBe(false)
    expect(panel.controlTx?.source).toBe('HAMBOX')
    panel.dispose()
  })

  it('ends the transmission 3500 ms after the last read that showed it, when the device stops answering', async () => {
    page = data([op('transmitting')])
    const panel = await startPanel('hambox')
    await pass(3000)
    expect(onAir(panel)).toBe(true)
    host.answer({ status: 502, body: '局域网设备连接失败' })
    await pass(3499)
    expect(onAir(panel)).toBe(true)
    expect(panel.status).toBe('HAMBOX 读取失败')
    await pass(1)
    expect(onAir(panel)).toBe(false)
    // the list keeps what was last read
    expect(panel.recent.map((c) => c.callsign)).toEqual([OP])
    panel.dispose()
  })

  it('shows nothing for other stations transmitting', async () => {
    page = data([{ ...other, status: 'transmitting' }])
    const panel = await startPanel('hambox')
    expect(panel.recent.map((c) => c.isSpeaking)).toEqual([true])
    expect(panel.controlTx).toBeNull()
    panel.dispose()
  })
})

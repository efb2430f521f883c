// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { MonitorSourceConfig } from '../types'
import { recordingContext } from '../vornik/readerContext.testing'
import type { ProfileLookup, StationValues } from './dashboardRead'
import { createFakeHost, lastHeardPage, ok, timers, type FakeHost, type PageRow } from './fakeHost.testing'
import type { MmdvmRow } from './mmdvmPage'
import { createMmdvmReader, mmdvmCandidate, type MmdvmReader } from './mmdvmReader'

const NOW = new Date(2024, 4, 1, 12, 5, 0)

const PROFILES: Record<string, StationValues> = {
  BG7ABC: { qth: '广东 深圳', device: 'AnyTone 878', power: '5W', mode: 'DMR' },
}
const lookups: string[] = []
const lookup: ProfileLookup = (callsign) => {
  lookups.push(callsign)
  return PROFILES[callsign]
}

let host: FakeHost
let reader: MmdvmReader

beforeEach(() => {
  vi.useFakeTimers()
  vi.setSystemTime(NOW)
  lookups.length = 0
  host = createFakeHost()
  reader = createMmdvmReader({ fetch: host.fetch, timers, now: () => new Date(), lookupProfile: lookup })
})
afterEach(() => {
  vi.useRealTimers()
})

function context(config: Partial<MonitorSourceConfig> = {}) {
  return recordingContext({ source: 'mmdvm', mmdvmHost: '192.168.31.119', ...config })
}

async function read(config: Partial<MonitorSourceConfig> = {}) {
  const ctx = context(config)
  await reader.refresh(ctx)
  return ctx
}

const row = (fields: Partial<MmdvmRow> & { callsign: string }): MmdvmRow => ({
  timeText: '',
  target: '',
  mode: 'MMDVM',
  timeslot: '',
  duration: '',
  rawText: `raw ${fields.callsign}`,
  ...fields,
})

describe('the candidate of an MMDVM row', () => {
  it('takes time, slot, target and duration from the row and the rest from the lookup index entry of the callsign', () => {
    const source = row({ callsign: 'BG7ABC', timeText: '2024-05-01 12:03:10', target: 'TG 46001', mode: 'DMR TS2', timeslot: 'TS2', duration: '4.3' })
    expect(mmdvmCandidate(source, 0, 'TG 46001', lookup, NOW)).toEqual({
      id: 'mmdvm-2024-05-01 12:03:10-BG7ABC',
      callsign: 'BG7ABC',
      time: '2024-05-01T12:03',
      durationSeconds: 4,
      liveStartedAt: 0,
      qth: '广东 深圳',
      grid: '',
      device: 'AnyTone 878',
      power: '5W',
      // the row's mode, not the profile's
      mode: 'DMR TS2',
      comment: 'TG 46001',
      relayName: 'TG 46001',
      sourceLabel: 'MMDVM TS2',
      isSpeaking: false,
      timeslot: 'TS2',
      raw: source,
    })
    expect(lookups).toEqual(['BG7ABC'])
  })

  it('falls back to the position, the current time, the heading and plain "MMDVM" when the row says nothing more', () => {
    const source = row({ callsign: 'BA7TUV', timeslot: 'Net' })
    expect(mmdvmCandidate(source, 3, 'MMDVM Last Heard', lookup, NOW)).toMatchObject({
      id: 'mmdvm-3-BA7TUV',
      time: '2024-05-01T12:05',
      durationSeconds: 0,
      qth: '',
      device: '',
      power: '',
      mode: 'MMDVM',
      comment: 'MMDVM Last Heard',
      relayName: 'MMDVM Last Heard',
      sourceLabel: 'MMDVM',
      timeslot: '',
    })
  })

  it.each([
    ['35 s', 35],
    ['0:42', 0],
    ['about 7', 7],
    ['', 0],
  ])('reads the duration "%s" as %i seconds', (duration, seconds) => {
    expect(mmdvmCandidate(row({ callsign: 'BG7ABC', duration }), 0, 'h', lookup, NOW).durationSeconds).toBe(seconds)
  })

  it('comments with the row\'s own text when neither target nor heading names a relay', () => {
    expect(mmdvmCandidate(row({ callsign: 'BG7ABC' }), 0, '', lookup, NOW).comment).toBe('raw BG7ABC')
  })
})

describe('reading the MMDVM dashboard', () => {
  it('reads the last-heard page of the typed address through the host, and lists its stations', async () => {
    host.answer(ok(lastHeardPage([{ time: '2024-05-01 12:03:10', slot: '2', call: 'BG7ABC', target: 'TG 46001' }, { time: '2024-05-01 12:01:00', call: 'BD4QRS' }])))
    const ctx = await read({ mmdvmHost: ' http://192.168.31.119：8080/admin/ ' })
    expect(host.calls.map((call) => [call.target, call.accept])).toEqual([['http://192.168.31.119:8080/mmdvmhost/lh.php', undefined]])
    expect(ctx.statusTexts()).toEqual(['读取 MMDVM Last Heard', 'MMDVM 已刷新 12:05:00'])
    expect(ctx.statuses[1]!.en).toBe('MMDVM refreshed 12:05:00')
    expect(ctx.busy).toEqual([true, false])
    expect(ctx.headings).toEqual(['MMDVM Last Heard'])
    expect(ctx.latest().map((c) => [c.callsign, c.sourceLabel, c.relayName])).toEqual([
      ['BG7ABC', 'MMDVM TS2', 'TG 46001'],
      ['BD4QRS', 'MMDVM', 'MMDVM Last Heard'],
    ])
    expect(ctx.notices).toEqual([])
  })

  it.each(['', '   ', 'hotspot name!', '192.168.31.119:70000'])('refuses the address "%s" with a notice and reads nothing', async (address) => {
    const ctx = await read({ mmdvmHost: address })
    expect(ctx.notices).toEqual([{ zh: '请输入有效的 MMDVM 地址', en: 'Enter a valid MMDVM address.' }])
    expect(host.calls).toEqual([])
    expect(ctx.statuses).toEqual([])
    expect(ctx.busy).toEqual([])
  })

  it('gives an empty list and the refreshed status for a page without a station list', async () => {
    host.answer(ok('<html><body><p>MMDVMHost is not running</p></body></html>'))
    const ctx = await read()
    expect(ctx.recents).toEqual([[]])
    expect(ctx.statusTexts()).toEqual(['读取 MMDVM Last Heard', 'MMDVM 已刷新 12:05:00'])
  })

  const FAILURES = [
    ['the host\'s text', { status: 502, body: '局域网设备连接失败，请确认设备 IP、网络连接和系统本地网络权限。(Connection refused)' }, { zh: '局域网设备连接失败，请确认设备 IP、网络连接和系统本地网络权限。(Connection refused)', en: '局域网设备连接失败，请确认设备 IP、网络连接和系统本地网络权限。(Connection refused)' }],
    ['"HTTP {status}" for an empty body', { status: 502, body: '' }, { zh: 'HTTP 502', en: 'HTTP 502' }],
    ['the browser\'s text when the host is gone', new TypeError('Failed to fetch'), { zh: 'Failed to fetch', en: 'Failed to fetch' }],
    ['the fixed text when the failure has none', new Error(''), { zh: 'MMDVM 页面读取失败', en: 'Failed to read MMDVM page.' }],
  ] as const

  it.each(FAILURES)('reports a failed read with %s and keeps the list as it was', async (_, answer, notice) => {
    host.answer(answer)
    const ctx = await read()
    expect(ctx.statusTexts()).toEqual(['读取 MMDVM Last Heard', 'MMDVM 读取失败'])
    expect(ctx.statuses[1]!.en).toBe('MMDVM read failed')
    expect(ctx.notices).toEqual([notice])
    expect(ctx.recents).toEqual([])
    expect(ctx.busy).toEqual([true, false])
  })

  it('fails a device that does not answer within 3500 ms with the time-out\'s text', async () => {
    host.answer('hang')
    const ctx = context()
    const done = reader.refresh(ctx)
    await vi.advanceTimersByTimeAsync(3499)
    expect(ctx.busy).toEqual([true])
    await vi.advanceTimersByTimeAsync(1)
    await done
    expect(ctx.statusTexts()).toEqual(['读取 MMDVM Last Heard', 'MMDVM 读取失败'])
    expect(ctx.notices).toEqual([{ zh: '读取超时（3500 ms）', en: 'Timed out after 3500 ms' }])
  })

  it('closes the fetch in flight when stopped', async () => {
    host.answer('hang')
    const ctx = context()
    const done = reader.refresh(ctx)
    ctx.retire()
    reader.stop()
    expect(host.calls[0]!.signal.aborted).toBe(true)
    await done
  })
})

describe('the timeslot filter and the heading of each slot', () => {
  const PAGE: PageRow[] = [
    { time: '2024-05-01 12:04:00', slot: 'TS2', call: 'BG7ABC', target: 'TG 9' },
    { time: '2024-05-01 12:03:00', slot: '1', call: 'BD4QRS' },
    { time: '2024-05-01 12:02:00', slot: 'Slot 1', call: 'BH4XYZ', target: 'TG 46001' },
    { time: '2024-05-01 12:01:00', call: 'BA7TUV', target: 'TG 46025' },
    { time: '2024-05-01 12:00:00', slot: '时隙1', call: 'BI1MNO', target: 'TG 46025' },
  ]

  async function shown(config: Partial<MonitorSourceConfig>, page: readonly PageRow[] = PAGE) {
    host.answer(ok(lastHeardPage(page)))
    const ctx = await read(config)
    return { heading: ctx.headings.at(-1), callsigns: ctx.latest().map((c) => c.callsign) }
  }

  it.each([
    ['all', 'MMDVM Last Heard', ['BG7ABC', 'BD4QRS', 'BH4XYZ', 'BA7TUV', 'BI1MNO']],
    ['TS1', 'TG 46001', ['BD4QRS', 'BH4XYZ', 'BI1MNO']],
    ['TS2', 'TG 9', ['BG7ABC']],
  ] as const)('with %s selected shows its rows under the first target of the slot', async (slot, heading, callsigns) => {
    expect(await shown({ mmdvmTimeslot: slot })).toEqual({ heading, callsigns })
  })

  it('keeps the first target of a slot as its heading on later reads of the same hotspot, until another hotspot is read', async () => {
    const moved: PageRow[] = [{ time: '2024-05-01 12:05:00', slot: 'TS1', call: 'BY4MOB', target: 'TG 46025' }, ...PAGE]
    expect((await shown({ mmdvmTimeslot: 'TS1' })).heading).toBe('TG 46001')
    expect((await shown({ mmdvmTimeslot: 'TS1' }, moved)).heading).toBe('TG 46001')
    expect((await shown({ mmdvmTimeslot: 'TS2' }, moved)).heading).toBe('TG 9')
    expect((await shown({ mmdvmTimeslot: 'all' }, moved)).heading).toBe('MMDVM Last Heard')
    // restarts keep the memory: it lives as long as the console
    reader.stop()
    expect((await shown({ mmdvmTimeslot: 'TS1' }, moved)).heading).toBe('TG 46001')

    expect((await shown({ mmdvmTimeslot: 'TS1', mmdvmHost: '192.168.31.200' }, moved)).heading).toBe('TG 46025')
    // back on the first hotspot, it starts afresh
    const quiet: PageRow[] = [{ slot: 'TS2', call: 'BG7ABC' }]
    expect((await shown({ mmdvmTimeslot: 'TS2' }, quiet)).heading).toBe('TS2 Last Heard')
    expect((await shown({ mmdvmTimeslot: 'TS1' }, moved)).heading).toBe('TG 46025')
  })

  it('names a slot without a target yet "{slot} Last Heard", and takes the first target heard later', async () => {
    const untargeted: PageRow[] = [{ slot: 'TS1', call: 'BD4QRS' }]
    expect(await shown({ mmdvmTimeslot: 'TS1' }, untargeted)).toEqual({ heading: 'TS1 Last Heard', callsigns: ['BD4QRS'] })
    expect((await shown({ mmdvmTimeslot: 'TS1' })).heading).toBe('TG 46001')
  })

  it('learns nothing from a read that was overtaken', async () => {
    let deliver: (page: string) => void = () => undefined
    host.answer(new Promise((resolve) => (deliver = (body) => resolve({ status: 200, body }))))
    const old = context({ mmdvmTimeslot: 'TS1' })
    const running = reader.refresh(old)
    old.retire()
    deliver(lastHeardPage([{ slot: 'TS1', call: 'BD4QRS', target: 'TG 1' }]))
    await running
    expect(old.recents).toEqual([])
    expect((await shown({ mmdvmTimeslot: 'TS1' })).heading).toBe('TG 46001')
  })

  it('lets a read that starts while the page is still being fetched report that fetch', async () => {
    let deliver: (page: string) => void = () => undefined
    host.answer(new Promise((resolve) => (deliver = (body) => resolve({ status: 200, body }))))
    const first = context()
    const firstRead = reader.refresh(first)
    first.retire()
    const second = context({ mmdvmTimeslot: 'TS2' })
    const secondRead = reader.refresh(second)
    deliver(lastHeardPage(PAGE))
    await Promise.all([firstRead, secondRead])
    expect(host.calls).toHaveLength(1)
    expect(second.latest().map((c) => c.callsign)).toEqual(['BG7ABC'])
    expect(second.headings).toEqual(['TG 9'])
  })
})

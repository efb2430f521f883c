import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { localMinute } from '../../log/records'
import type { MonitorSourceConfig } from '../types'
import { recordingContext } from '../vornik/readerContext.testing'
import type { ProfileLookup, StationValues } from './dashboardRead'
import { createFakeHost, ok, timers, type FakeHost } from './fakeHost.testing'
import { createHamboxReader, hamboxCandidate, hamboxCandidates, readHamboxData, type HamboxRow } from './hamboxReader'

const NOW = new Date(2024, 4, 1, 20, 30, 15)
const STAMP = 1714564800

const PROFILES: Record<string, StationValues> = {
  BG7ABC: { qth: '广东 广州', device: 'AnyTone 878', power: '5W', mode: 'DMR' },
  BD4QRS: { qth: '江苏 南京', device: 'FT-70D', power: '5W', mode: 'C4FM' },
}
const lookup: ProfileLookup = (callsign) => PROFILES[callsign]

let host: FakeHost
beforeEach(() => {
  vi.useFakeTimers()
  vi.setSystemTime(NOW)
  host = createFakeHost()
})
afterEach(() => {
  vi.useRealTimers()
})

const callsignsOf = (rows: readonly HamboxRow[]) => rows.map((r) => r['from'] ?? r['srcCall'])

describe('the merged last-heard lists', () => {
  it('puts the network list before the RF list, newest first, equal stamps in that order', () => {
    const data = {
      lh_net: [{ from: 'BG7ABC', timestamp: 100 }, { from: 'BD4QRS', timestamp: 300 }],
      lh_rf: [{ srcCall: 'BH4XYZ', timestamp: 400 }, { srcCall: 'BA7TUV', timestamp: 300 }, { srcCall: 'BY4MOB', timestamp: '350' }],
    }
    expect(callsignsOf(readHamboxData(data).rows)).toEqual(['BH4XYZ', 'BY4MOB', 'BD4QRS', 'BA7TUV', 'BG7ABC'])
  })

  it.each([
    ['null and empty entries', { lh_net: [null, {}, { from: 'BG7ABC', timestamp: 5 }, 7, 'BX1', []], lh_rf: [undefined, { srcCall: 'BD4QRS' }] }, ['BG7ABC', 'BD4QRS']],
    ['a missing RF list', { lh_net: [{ from: 'BG7ABC' }] }, ['BG7ABC']],
    ['lists that are not arrays', { lh_net: { from: 'BG7ABC' }, lh_rf: [{ srcCall: 'BD4QRS' }] }, ['BD4QRS']],
    ['null lists', { lh_net: null, lh_rf: null }, []],
    ['stamps that are not numbers, counted as 0', { lh_net: [{ from: 'BG7ABC', timestamp: 'soon' }, { from: 'BD4QRS', timestamp: null }, { from: 'BH4XYZ', timestamp: 1 }] }, ['BH4XYZ', 'BG7ABC', 'BD4QRS']],
    ['a reply that is an array', [{ from: 'BG7ABC' }], []],
    ['a reply that is null', null, []],
    ['a reply that is a text', 'ok', []],
  ])('reads %s', (_, data, callsigns) => {
    expect(callsignsOf(readHamboxData(data).rows)).toEqual(callsigns)
  })

  it('keeps the newest 25 of both lists', () => {
    const list = (name: string, from: number) => Array.from({ length: 20 }, (_, i) => ({ from: `${name}${i}`, timestamp: from + i * 2 }))
    const rows = readHamboxData({ lh_net: list('N', 0), lh_rf: list('R', 1) }).rows
    expect(rows).toHaveLength(25)
    expect(rows[0]).toEqual({ from: 'R19', timestamp: 39 })
    expect(rows[24]).toEqual({ from: 'R7', timestamp: 15 })
  })

  it.each([
    ['the first row\'s destination', { lh_net: [{ from: 'BG7ABC', to: 'TG46001', dstCall: 'X', timestamp: 2 }, { from: 'BD4QRS', to: 'TG9', timestamp: 1 }] }, 'TG46001'],
    ['its dstCall without a destination', { lh_rf: [{ srcCall: 'BG7ABC', to: '  ', dstCall: 'XLX999 A' }] }, 'XLX999 A'],
    ['a numeric destination as text', { lh_net: [{ from: 'BG7ABC', to: 46001 }] }, '46001'],
    ['"HAMBOX" when the first row names none', { lh_net: [{ from: 'BG7ABC', timestamp: 2 }, { from: 'BD4QRS', to: 'TG9', timestamp: 1 }] }, 'HAMBOX'],
    ['"HAMBOX" without rows', {}, 'HAMBOX'],
  ])('names the target after %s', (_, data, target) => {
    expect(readHamboxData(data).target).toBe(target)
  })
})

describe('the candidate of a HAMBOX row', () => {
  it('takes every field the row gives, the place through the QTH normaliser', () => {
    const row = {
      from: 'BG7ABC',
      to: 'TG46001',
      via: 'BM4601',
      via2: '',
      name: 'Zhang San',
      type: 'net',
      mode: 'DMR',
      status: 'Transmitting',
      timestamp: STAMP,
      duration: 12,
      country: 'China',
      state: 'Guangdong',
      city: 'Shenzhen',
    }
    expect(hamboxCandidate(row, 0, 'TG46001', lookup, NOW)).toEqual({
      id: `hambox-${STAMP}-BG7ABC-net`,
      callsign: 'BG7ABC',
      time: localMinute(new Date(STAMP * 1000)),
      durationSeconds: 12,
      liveStartedAt: STAMP * 1000,
      qth: '广东省 深圳市',
      grid: '',
      device: 'AnyTone 878',
      power: '5W',
      mode: 'DMR',
      comment: 'TG46001/BM4601 / Zhang San / net',
      relayName: 'TG46001',
      sourceLabel: 'HAMBOX 实时',
      isSpeaking: true,
      raw: row,
    })
  })

  it('falls back to the position, the current time and the profile of the callsign', () => {
    const row = { srcCall: 'bd4qrs', dstCall: 'XLX999', via2: 'YSF', status: 'idle', duration: null }
    expect(hamboxCandidate(row, 2, 'XLX999', lookup, NOW)).toMatchObject({
      id: 'hambox-2-BD4QRS-',
      callsign: 'BD4QRS',
      time: '2024-05-01T20:30',
      durationSeconds: 0,
      liveStartedAt: 0,
      qth: '江苏 南京',
      device: 'FT-70D',
      mode: 'C4FM',
      comment: 'XLX999/YSF',
      sourceLabel: 'HAMBOX',
      isSpeaking: false,
    })
  })

  it('calls a station without mode or profile "HAMBOX", and dates a live row without stamp now', () => {
    expect(hamboxCandidate({ from: 'BH4XYZ', status: 'TRANSMITTING' }, 0, 'HAMBOX', lookup, NOW)).toMatchObject({
      mode: 'HAMBOX',
      qth: '',
      comment: '',
      isSpeaking: true,
      sourceLabel: 'HAMBOX 实时',
      liveStartedAt: NOW.getTime(),
      time: '2024-05-01T20:30',
    })
  })

  it('gives the same minute for a stamp in seconds and in milliseconds', () => {
    const seconds = hamboxCandidate({ from: 'BG7ABC', timestamp: STAMP, status: 'transmitting' }, 0, '', lookup, NOW)!
    const millis = hamboxCandidate({ from: 'BG7ABC', timestamp: STAMP * 1000 + 123, status: 'transmitting' }, 0, '', lookup, NOW)!
    expect(millis.time).toBe(seconds.time)
    expect(millis.liveStartedAt).toBe(STAMP * 1000 + 123)
  })

  it.each([
    ['a bare DMR id', { from: '4601234' }, null],
    ['no source at all', { to: 'TG9' }, null],
    ['a name without a callsign', { from: 'Repeater Link' }, null],
    ['a DMR id with the callsign beside it', { from: '4601234', srcCall: 'BG7ABC' }, 'BG7ABC'],
    ['a callsign with a suffix', { from: 'bh4xyz/p' }, 'BH4XYZ'],
  ])('for %s gives %s', (_, row, callsign) => {
    expect(hamboxCandidate(row, 0, '', lookup, NOW)?.callsign ?? null).toBe(callsign)
  })

  it.each([
    ['7.6', 8],
    [-3, 0],
    ['abc', 0],
    [true, 0],
  ])('reads the duration %j as %i', (duration, seconds) => {
    expect(hamboxCandidate({ from: 'BG7ABC', duration }, 0, '', lookup, NOW)!.durationSeconds).toBe(seconds)
  })

  it('drops rows without a station, then keeps 20', () => {
    const rows = [{ from: '4601234' }, ...Array.from({ length: 24 }, (_, i) => ({ from: `BG${i % 10}AB${String.fromCharCode(65 + i)}` }))]
    const candidates = hamboxCandidates({ target: 'TG9', rows }, lookup, NOW)
    expect(candidates).toHaveLength(20)
    expect(candidates[0]!.id).toBe('hambox-1-BG0ABA-')
  })
})

describe('reading the HAMBOX dashboard', () => {
  const reader = () => createHamboxReader({ fetch: host.fetch, timers, now: () => new Date(), lookupProfile: lookup })
  async function read(config: Partial<MonitorSourceConfig> = {}) {
    const ctx = recordingContext({ source: 'hambox', hamboxHost: '192.168.31.120', ...config })
    await reader().refresh(ctx)
    return ctx
  }

  it('asks the host for the dashboard data as JSON and lists the stations under the target', async () => {
    host.answer(ok(JSON.stringify({ lh_net: [{ from: 'BG7ABC', to: 'TG46001', timestamp: STAMP }], lh_rf: [{ srcCall: '4601234', timestamp: STAMP + 1 }] })))
    const ctx = await read({ hamboxHost: 'hambox.lan:8080' })
    expect(host.calls.map((call) => [call.target, call.accept])).toEqual([
      ['http://hambox.lan:8080/cgi-bin/luci/hambox/dashboard/data?ver=2&limit=25', 'application/json,text/plain,*/*'],
    ])
    expect(ctx.statusTexts()).toEqual(['读取 HAMBOX Last Heard', 'HAMBOX 已刷新 20:30:15'])
    expect(ctx.statuses[1]!.en).toBe('HAMBOX refreshed 20:30:15')
    // the newest row is a bare DMR id: it names no station, yet it is the list's first row
    expect(ctx.headings).toEqual(['HAMBOX'])
    expect(ctx.latest().map((c) => c.callsign)).toEqual(['BG7ABC'])
    expect(ctx.busy).toEqual([true, false])
  })

  it('gives an empty list and the refreshed status for data without the lists', async () => {
    host.answer(ok('{"version":2}'))
    const ctx = await read()
    expect(ctx.recents).toEqual([[]])
    expect(ctx.headings).toEqual(['HAMBOX'])
    expect(ctx.statusTexts()).toEqual(['读取 HAMBOX Last Heard', 'HAMBOX 已刷新 20:30:15'])
  })

  it.each([
    ['a body that is not JSON, with the fixed text', ok('<html>Please log in</html>'), { zh: 'HAMBOX 数据读取失败', en: 'Failed to read HAMBOX data.' }],
    ['the host\'s text', { status: 502, body: 'Read failed' }, { zh: 'Read failed', en: 'Read failed' }],
    ['"HTTP {status}" for an empty body', { status: 500, body: '' }, { zh: 'HTTP 500', en: 'HTTP 500' }],
  ])('fails %s and keeps the list', async (_, answer, notice) => {
    host.answer(answer)
    const ctx = await read()
    expect(ctx.statusTexts()).toEqual(['读取 HAMBOX Last Heard', 'HAMBOX 读取失败'])
    expect(ctx.statuses[1]!.en).toBe('HAMBOX read failed')
    expect(ctx.notices).toEqual([notice])
    expect(ctx.recents).toEqual([])
  })

  it.each(['', 'http://', 'box name'])('refuses the address "%s" with a notice and reads nothing', async (address) => {
    const ctx = await read({ hamboxHost: address })
    expect(ctx.notices).toEqual([{ zh: '请输入有效的 HAMBOX 地址', en: 'Enter a valid HAMBOX address.' }])
    expect(host.calls).toEqual([])
    expect(ctx.busy).toEqual([])
  })
})

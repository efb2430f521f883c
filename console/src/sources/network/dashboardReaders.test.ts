import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { browserTimers, type Timers } from '../../platform/timers'
import { defaultMonitorConfig } from '../monitorConfig'
import { createMonitorController } from '../monitorController'
import { recordingContext } from '../vornik/readerContext.testing'
import { createDstarReader, createYsfReader, dstarTexts, LAST_HEARD_TIMEOUT_MS, lastHeardTimedOut, readLastHeard, ysfTexts } from './dashboardReaders'
import { dstarCandidates, ysfCandidates } from './dashboardRows'
import { DSTAR_TARGETS, dstarTargetsOf } from './dstarTargets'
import type { HostFetch, HostRequestInit } from './hostRequests'
import { ysfTargets, type YsfTarget } from './ysfDirectory'

const NOW = new Date(Date.UTC(2025, 4, 14, 12, 30, 15))
const UTC_DAY = '2025-05-14'

/** A host that answers every request with one reply, and writes down what it was asked. */
function host(status: number, body: unknown) {
  const asked: Array<[string, HostRequestInit]> = []
  const fetch: HostFetch = async (url, init) => {
    asked.push([url, init])
    return { status, text: async () => (typeof body === 'string' ? body : JSON.stringify(body)) }
  }
  return { fetch, asked }
}

const profiles: Record<string, { qth: string; device: string; power: string }> = {
  BG4ABC: { qth: '江苏 南京', device: 'FT-70D', power: '5W' },
}
const profile = (callsign: string) => profiles[callsign]

describe('the D-Star modules offered', () => {
  it('are the 17 modules of the table, in its order', () => {
    expect(DSTAR_TARGETS.map((t) => t.value)).toEqual([
      'XLX004-C', 'XLX004-E',
      'XLX055-A', 'XLX055-B', 'XLX055-C',
      'XLX355-A', 'XLX355-B', 'XLX355-C', 'XLX355-E',
      'XLX454-A', 'XLX454-B', 'XLX454-C', 'XLX454-D',
      'XLX616-A', 'XLXCKG-C', 'XLXNPP-B', 'XLXPRC-A',
    ])
  })

  it('label each module with its reflector name', () => {
    expect(dstarTargetsOf([{ reflector: 'XLX999', modules: ['B'], name: '测试', url: 'http://x/' }])).toEqual([
      { reflector: 'XLX999', module: 'B', name: '测试', url: 'http://x/', id: 'XLX999-B', value: 'XLX999-B', label: 'XLX999 B · 测试 · XRF/DCS兼容入口' },
    ])
  })

  it('are marked as stand-ins only when the table says so, as the built-in one does', () => {
    expect(DSTAR_TARGETS.every((t) => t.standIn === true)).toBe(true)
    expect(dstarTargetsOf([{ reflector: 'XLX999', modules: ['A', 'B'], name: 'x', url: 'http://x/' }], true).map((t) => t.standIn)).toEqual([true, true])
  })
})

describe('YSF dashboard rows as candidates', () => {
  const reflector = { id: 'YSF-46004', name: 'CN-Beijing' }

  it('takes every field of a row', () => {
    const row = { callsign: 'BG4ABC', timeText: '12:05:33', status: 'TX', radio: '', gateway: 'BG4ABC-GW', target: 'ALL', stream: '7f' }
    expect(ysfCandidates([row], reflector, { now: NOW, profile })).toEqual([
      {
        id: 'ysf-12:05:33-BG4ABC-7f',
        callsign: 'BG4ABC',
        time: `${UTC_DAY}T12:05`,
        durationSeconds: 0,
        liveStartedAt: NOW.getTime(),
        qth: '江苏 南京',
        grid: '',
        device: 'FT-70D',
        power: '5W',
        mode: 'YSF',
        comment: 'BG4ABC-GW / ALL / Stream 7f',
        relayName: 'YSF-46004 CN-Beijing',
        sourceLabel: 'YSF Dashboard',
        isSpeaking: true,
        raw: row,
      },
    ])
  })

  it.each([
    ['TX', true],
    ['transmitting', true],
    ['Active', true],
    ['idle', false],
    ['', false],
  ])('status %j shows the station live: %s', (status, live) => {
    const [c] = ysfCandidates([{ callsign: 'BH1XYZ', status }], reflector, { now: NOW, profile })
    expect([c?.isSpeaking, c?.liveStartedAt !== 0]).toEqual([live, live])
  })

  it('uses the radio the row names, the position without a time, and leaves out rows without a callsign', () => {
    const rows = [{ callsign: '---' }, 'not a row', { callsign: 'bh1xyzft3d', radio: 'FT3D', stream: 5 }, { callsign: 'BG4ABC', gateway: 'gw' }]
    const list = ysfCandidates(rows, reflector, { now: NOW, profile })
    expect(list.map((c) => [c.id, c.callsign, c.device, c.comment])).toEqual([
      ['ysf-2-BH1XYZ-5', 'BH1XYZ', 'FT3D', 'Stream 5'],
      ['ysf-3-BG4ABC-', 'BG4ABC', 'FT-70D', 'gw'],
    ])
  })
})

describe('D-Star dashboard rows as candidates', () => {
  it('takes every field of a row', () => {
    const row = { callsign: 'BG4ABC', timeText: '2025/5/3 8:07', module: 'E', isSpeaking: true, suffix: 'ID51', via: 'XLX355-E' }
    expect(dstarCandidates([row], { reflector: 'XLX355', module: 'E' }, { now: NOW, profile })).toEqual([
      {
        id: 'dstar-2025/5/3 8:07-BG4ABC-E',
        callsign: 'BG4ABC',
        time: '2025-05-03T08:07',
        durationSeconds: 0,
        liveStartedAt: NOW.getTime(),
        qth: '江苏 南京',
        grid: '',
        device: 'ID51',
        power: '5W',
        mode: 'D-STAR',
        comment: 'XLX355-E / Module E',
        relayName: 'XLX355 E',
        sourceLabel: 'D-Star Dashboard',
        isSpeaking: true,
        raw: row,
      },
    ])
  })

  it.each([
    [true, true],
    ['true', false],
    [1, false],
    [undefined, false],
  ])('is live only when isSpeaking is %j', (isSpeaking, live) => {
    const [c] = dstarCandidates([{ callsign: 'BA1AA', isSpeaking }], { reflector: 'XLX004', module: 'C' }, { now: NOW, profile })
    expect(c?.isSpeaking).toBe(live)
  })
})

describe('last-heard replies', () => {
  it.each([
    ['the reply of the remote service', 200, { ok: false, error: '反射器不可达' }, '反射器不可达'],
    ['the reply of the host', 502, { ok: false, error: 'Dashboard 网络请求失败：timeout' }, 'Dashboard 网络请求失败：timeout'],
    ['none when ok is not true', 200, { rows: [] }, 'YSF Dashboard HTTP 200'],
    ['none when the body is not JSON', 502, 'Bad gateway', 'YSF Dashboard HTTP 502'],
    ['none when the error is blank', 500, { ok: false, error: '  ' }, 'YSF Dashboard HTTP 500'],
    ['none for a success status with a JSON array', 200, [], 'YSF Dashboard HTTP 200'],
  ])('fail with %s', async (_title, status, body, text) => {
    await expect(readLastHeard(host(status, body).fetch, '/api/ysf/last-heard?url=x', 'YSF Dashboard')).rejects.toThrow(text)
  })

  it('fail without a text of their own when the host cannot be reached', async () => {
    const fetch: HostFetch = () => Promise.reject(new TypeError('Failed to fetch'))
    await expect(readLastHeard(fetch, '/x', 'YSF Dashboard')).rejects.toThrow(/^$/)
  })

  it('give the rows, or none when a reply has no list', async () => {
    expect(await readLastHeard(host(200, { ok: true, rows: [{ callsign: 'A' }] }).fetch, '/x', 'L')).toEqual([{ callsign: 'A' }])
    expect(await readLastHeard(host(200, { ok: true }).fetch, '/x', 'L')).toEqual([])
  })
})

describe('reading a YSF reflector', () => {
  const targets = ysfTargets([])
  const [first] = targets as [YsfTarget]

  it('asks the host for the built-in dashboard of the chosen reflector and lists its rows', async () => {
    const h = host(200, { ok: true, rows: [{ callsign: 'BG4ABC', timeText: '12:01' }, { callsign: 'BH1XYZ', timeText: '12:00' }] })
    const reader = createYsfReader({ now: () => NOW, fetch: h.fetch, profile, ysfTargets: () => targets })
    const ctx = recordingContext({ source: 'ysf', networkTarget: first.value })
    await reader.refresh(ctx)
    expect(h.asked).toEqual([[`/api/ysf/last-heard?url=${encodeURIComponent(first.dashboardUrl)}`, { cache: 'no-store', signal: expect.any(AbortSignal) }]])
    expect(ctx.latest().map((c) => c.callsign)).toEqual(['BG4ABC', 'BH1XYZ'])
    expect(ctx.headings).toEqual([`${first.id} ${first.name}`])
    expect(ctx.statuses).toEqual([ysfTexts.reading, ysfTexts.refreshed(first.host, first.port)])
    expect(ctx.busy).toEqual([true, false])
  })

  it('keeps the first 20 rows', async () => {
    const rows = Array.from({ length: 25 }, (_, i) => ({ callsign: `BG4A${String.fromCharCode(65 + i)}`, timeText: '12:00' }))
    const reader = createYsfReader({ now: () => NOW, fetch: host(200, { ok: true, rows }).fetch, profile, ysfTargets: () => targets })
    const ctx = recordingContext({ source: 'ysf', networkTarget: first.value })
    await reader.refresh(ctx)
    expect(ctx.latest().map((c) => c.callsign)).toEqual(rows.slice(0, 20).map((r) => r.callsign))
  })

  it('empties the list and shows the failure text when the dashboard cannot be read', async () => {
    const reader = createYsfReader({ now: () => NOW, fetch: host(502, { ok: false, error: 'Dashboard 数据读取失败' }).fetch, profile, ysfTargets: () => targets })
    const ctx = recordingContext({ source: 'ysf', networkTarget: first.value })
    await reader.refresh(ctx)
    expect(ctx.recents).toEqual([[]])
    expect(ctx.statuses.at(-1)).toEqual(ysfTexts.failed)
    expect(ctx.notices).toEqual([{ zh: 'Dashboard 数据读取失败', en: 'Dashboard 数据读取失败' }])
  })

  it('shows the fixed notice when the host does not answer', async () => {
    const fetch: HostFetch = () => Promise.reject(new TypeError('Failed to fetch'))
    const reader = createYsfReader({ now: () => NOW, fetch, profile, ysfTargets: () => targets })
    const ctx = recordingContext({ source: 'ysf', networkTarget: first.value })
    await reader.refresh(ctx)
    expect(ctx.notices).toEqual([ysfTexts.failureNotice])
  })

  it('fails a reflector that has no dashboard without asking', async () => {
    const h = host(200, { ok: true, rows: [] })
    const bare: YsfTarget = { ...first, id: 'YSF-99999', value: 'YSF-99999', dashboardUrl: '' }
    const reader = createYsfReader({ now: () => NOW, fetch: h.fetch, profile, ysfTargets: () => [bare] })
    const ctx = recordingContext({ source: 'ysf', networkTarget: 'YSF-99999' })
    await reader.refresh(ctx)
    expect(h.asked).toEqual([])
    expect(ctx.notices).toEqual([{ zh: ysfTexts.noAddress, en: ysfTexts.noAddress }])
  })

  it.each(['', 'YSF-00000'])('asks to choose a reflector when %j is not offered', async (chosen) => {
    const h = host(200, { ok: true, rows: [] })
    const reader = createYsfReader({ now: () => NOW, fetch: h.fetch, profile, ysfTargets: () => targets })
    const ctx = recordingContext({ source: 'ysf', networkTarget: chosen })
    await reader.refresh(ctx)
    expect(ctx.notices).toEqual([ysfTexts.selectTarget])
    expect(ctx.busy).toEqual([])
    expect(h.asked).toEqual([])
  })

  it('drops a reply that comes after the panel moved on', async () => {
    let answer: () => void = () => undefined
    const fetch: HostFetch = () =>
      new Promise((resolve) => (answer = () => resolve({ status: 200, text: async () => JSON.stringify({ ok: true, rows: [{ callsign: 'BG4ABC' }] }) })))
    const reader = createYsfReader({ now: () => NOW, fetch, profile, ysfTargets: () => targets })
    const ctx = recordingContext({ source: 'ysf', networkTarget: first.value })
    const reading = reader.refresh(ctx)
    ctx.retire()
    answer()
    await reading
    expect(ctx.recents).toEqual([])
    expect(ctx.busy).toEqual([true])
  })
})

describe('reading a D-Star module', () => {
  it('asks the host for module E of XLX355', async () => {
    const h = host(200, { ok: true, rows: [{ callsign: 'BG4ABC', module: 'E', isSpeaking: true }] })
    const reader = createDstarReader({ now: () => NOW, fetch: h.fetch, profile })
    const ctx = recordingContext({ source: 'dstar', networkTarget: 'XLX355-E' })
    await reader.refresh(ctx)
    const target = DSTAR_TARGETS.find((t) => t.value === 'XLX355-E')!
    expect(h.asked.map(([url]) => url)).toEqual([`/api/dstar/last-heard?url=${encodeURIComponent(target.url)}&module=E`])
    expect(ctx.headings).toEqual([`XLX355 E ${target.name}`])
    expect(ctx.statuses).toEqual([dstarTexts.reading, dstarTexts.refreshed('XLX355', 'E')])
    expect(ctx.latest().map((c) => [c.callsign, c.relayName, c.isSpeaking])).toEqual([['BG4ABC', 'XLX355 E', true]])
  })

  it.each([
    [502, 'Bad gateway', 'D-Star Dashboard HTTP 502'],
    [200, { ok: false, error: '模块不存在' }, '模块不存在'],
  ])('fails with status %s as the notice says', async (status, body, text) => {
    const reader = createDstarReader({ now: () => NOW, fetch: host(status, body).fetch, profile })
    const ctx = recordingContext({ source: 'dstar', networkTarget: 'XLX004-C' })
    await reader.refresh(ctx)
    expect(ctx.recents).toEqual([[]])
    expect(ctx.statuses.at(-1)).toEqual(dstarTexts.failed)
    expect(ctx.notices).toEqual([{ zh: text, en: text }])
  })

  it('fails a module without a dashboard address', async () => {
    const h = host(200, { ok: true, rows: [] })
    const bare = dstarTargetsOf([{ reflector: 'XLX000', modules: ['A'], name: 'x', url: '' }])
    const reader = createDstarReader({ now: () => NOW, fetch: h.fetch, profile, dstarTargets: () => bare })
    const ctx = recordingContext({ source: 'dstar', networkTarget: 'XLX000-A' })
    await reader.refresh(ctx)
    expect(h.asked).toEqual([])
    expect(ctx.notices).toEqual([{ zh: dstarTexts.noAddress, en: dstarTexts.noAddress }])
  })

  it('asks to choose a module when none is chosen', async () => {
    const reader = createDstarReader({ now: () => NOW, fetch: host(200, {}).fetch, profile })
    const ctx = recordingContext({ source: 'dstar', networkTarget: 'XLX355-Z' })
    await reader.refresh(ctx)
    expect(ctx.notices).toEqual([dstarTexts.selectTarget])
  })
})

describe('the control station on a reflector dashboard', () => {
  // The global timers, which fake time replaces.
  const timers: Timers = browserTimers
  beforeEach(() => {
    vi.useFakeTimers()
    vi.setSystemTime(NOW)
  })
  afterEach(() => vi.useRealTimers())

  it.each([
    ['ysf', 'YSF-18829', { callsign: 'BG4OP', timeText: '12:29', status: 'idle' }],
    ['dstar', 'XLX355-E', { callsign: 'BG4OP', timeText: '12:29', module: 'E', isSpeaking: false }],
  ] as const)('%s: a row of the control station lights OP TX for 1200 ms after every read that lists it', async (source, target, row) => {
    const h = host(200, { ok: true, rows: [row, { callsign: 'BA1AA', timeText: '12:28', status: 'TX', isSpeaking: true }] })
    const deps = { now: () => new Date(), fetch: h.fetch, profile, ysfTargets: () => ysfTargets([]) }
    const panel = createMonitorController({
      config: { ...defaultMonitorConfig(), source, networkTarget: target, autoRefresh: true },
      readers: [createYsfReader(deps), createDstarReader(deps)],
      timers,
      now: () => new Date(),
      language: () => 'zh',
      notify: () => undefined,
      hasRecords: () => false,
      controlCallsign: () => 'BG4OP',
    })
    panel.start()
    await vi.advanceTimersByTimeAsync(0)
    expect(panel.controlTx).toMatchObject({ callsign: 'BG4OP', isSpeaking: true })
    // the other station's row is shown as live
    expect(panel.recent.find((c) => c.callsign === 'BA1AA')?.isSpeaking).toBe(true)
    await vi.advanceTimersByTimeAsync(1199)
    expect(panel.controlTx?.isSpeaking).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    expect(panel.controlTx?.isSpeaking).toBe(false)
    // the next read lists it again and lights the strip again
    const interval = source === 'ysf' ? 15000 : 10000
    await vi.advanceTimersByTimeAsync(interval - 1200)
    expect(h.asked).toHaveLength(2)
    expect(panel.controlTx?.isSpeaking).toBe(true)
    panel.dispose()
  })
})

describe('a last-heard request that does not end', () => {
  // The global timers, which fake time replaces.
  const fakeTimers: Timers = browserTimers
  beforeEach(() => {
    vi.useFakeTimers()
  })
  afterEach(() => {
    vi.useRealTimers()
  })

  /** A host that never answers; it notes the signals it was handed. */
  function silentHost() {
    const signals: AbortSignal[] = []
    const fetch: HostFetch = (_url, init) => {
      if (init.signal !== undefined) signals.push(init.signal)
      return new Promise(() => undefined)
    }
    return { fetch, signals }
  }

  interface Kind {
    source: 'ysf' | 'dstar'
    target: string
    make(fetch: HostFetch): ReturnType<typeof createYsfReader>
  }
  const ysf: Kind = {
    source: 'ysf',
    target: ysfTargets([])[0]?.value ?? '',
    make: (fetch) => createYsfReader({ now: () => NOW, fetch, profile, ysfTargets: () => ysfTargets([]), timers: fakeTimers }),
  }
  const dstar: Kind = {
    source: 'dstar',
    target: 'XLX355-E',
    make: (fetch) => createDstarReader({ now: () => NOW, fetch, profile, timers: fakeTimers }),
  }

  /** A read of the kind's reader from a host that never answers, started. */
  function silentRead({ source, target, make }: Kind) {
    const h = silentHost()
    const reader = make(h.fetch)
    const ctx = recordingContext({ source, networkTarget: target })
    return { h, reader, ctx, reading: reader.refresh(ctx) }
  }

  it.each([ysf, dstar])('$source: gives up after its own time-out with a failure that settles the panel', async (kind) => {
    const { h, ctx, reading } = silentRead(kind)
    await vi.advanceTimersByTimeAsync(LAST_HEARD_TIMEOUT_MS - 1)
    expect(ctx.busy).toEqual([true])
    await vi.advanceTimersByTimeAsync(1)
    await reading
    expect(ctx.busy).toEqual([true, false])
    expect(ctx.recents).toEqual([[]])
    expect(ctx.failures).toEqual([lastHeardTimedOut])
    expect(h.signals[0]?.aborted).toBe(true)
  })

  it.each([ysf, dstar])('$source: aborts the request in flight on stop', async (kind) => {
    const { h, reader, ctx, reading } = silentRead(kind)
    await vi.advanceTimersByTimeAsync(0)
    expect(h.signals).toHaveLength(1)
    expect(h.signals[0]?.aborted).toBe(false)
    reader.stop()
    expect(h.signals[0]?.aborted).toBe(true)
    ctx.retire()
    await reading
    expect(vi.getTimerCount()).toBe(0)
  })
})

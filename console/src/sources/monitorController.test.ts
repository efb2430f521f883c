import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Bilingual, Language } from '../log/types'
import { browserTimers, type Timers } from '../platform/timers'
import { defaultMonitorConfig } from './monitorConfig'
import { createMonitorController, RESTART_DELAY_MS, runRead, SOURCE_CHANGED_NOTICE, type MonitorControllerDeps } from './monitorController'
import { createScriptedReader, makeCandidate, type ScriptedReader } from './scriptedReader.testing'
import type { MonitorSourceConfig, SourceReader, SourceValue } from './types'

// The global timers, which fake time replaces.
const timers: Timers = browserTimers

interface Options {
  config?: Partial<MonitorSourceConfig>
  readers?: SourceReader[]
  hasRecords?: boolean
  control?: string
}

function setup(options: Options = {}) {
  const config: MonitorSourceConfig = { ...defaultMonitorConfig(), host: '192.168.40.3', ...options.config }
  const notices: { text: Bilingual; position: string }[] = []
  const sourceChanges: [SourceValue, SourceValue][] = []
  let language: Language = 'zh'
  let control = options.control ?? ''
  const deps: MonitorControllerDeps = {
    config,
    readers: options.readers ?? [],
    timers,
    now: () => new Date(),
    language: () => language,
    notify: (text, position = 'bottom') => notices.push({ text, position }),
    hasRecords: () => options.hasRecords ?? false,
    controlCallsign: () => control,
    onSourceChange: (source, previous) => sourceChanges.push([source, previous]),
  }
  const panel = createMonitorController(deps)
  return {
    panel,
    config,
    notices,
    sourceChanges,
    setLanguage(next: Language) {
      language = next
    },
    setControl(next: string) {
      control = next
      panel.controlCallsignChanged()
    },
  }
}

function readers(): Record<'vornik' | 'mmdvm' | 'hambox' | 'bm' | 'ysf' | 'dstar', ScriptedReader> {
  return {
    vornik: createScriptedReader({ sources: ['vornik'] }),
    mmdvm: createScriptedReader({ sources: ['mmdvm'] }),
    hambox: createScriptedReader({ sources: ['hambox'] }),
    bm: createScriptedReader({ sources: ['bm'] }),
    ysf: createScriptedReader({ sources: ['ysf'] }),
    dstar: createScriptedReader({ sources: ['dstar'] }),
  }
}

const NOW = new Date(2024, 4, 1, 12, 0, 30)

beforeEach(() => {
  vi.useFakeTimers()
  vi.setSystemTime(NOW)
})
afterEach(() => {
  vi.useRealTimers()
})

describe('starting and refreshing', () => {
  it('starts Vornik with Auto off without reading, under the default heading', () => {
    const r = readers()
    const { panel } = setup({ readers: Object.values(r) })
    panel.start()
    vi.advanceTimersByTime(60_000)
    expect(r.vornik.runs).toHaveLength(0)
    expect(panel.heading).toBe('当前中继/服务器')
    expect(panel.status).toBe('未连接')
  })

  it.each([
    ['mmdvm', 3000],
    ['hambox', 3000],
    ['ysf', 15000],
    ['dstar', 10000],
    ['vornik', 10000],
  ] as const)('refreshes %s at once and then every %i ms', async (source, interval) => {
    const r = readers()
    const { panel } = setup({ readers: Object.values(r), config: { source, autoRefresh: true, networkTarget: 'T1' } })
    panel.start()
    expect(r[source].runs).toHaveLength(1)
    await r[source].lastRun().deliver([])
    vi.advanceTimersByTime(interval - 1)
    expect(r[source].runs).toHaveLength(1)
    vi.advanceTimersByTime(1)
    expect(r[source].runs).toHaveLength(2)
    await r[source].lastRun().fail(new Error('HTTP 502'))
    vi.advanceTimersByTime(interval)
    expect(r[source].runs).toHaveLength(3)
  })

  it('connects BrandMeister once: its feed is pushed', () => {
    const r = readers()
    const { panel } = setup({ readers: Object.values(r), config: { source: 'bm', autoRefresh: true } })
    panel.start()
    vi.advanceTimersByTime(60_000)
    expect(r.bm.runs).toHaveLength(1)
  })

  it.each([
    [{ source: 'mmdvm', mmdvmHost: '  ' }],
    [{ source: 'bm', bmTalkgroup: '' }],
    [{ source: 'ysf', networkTarget: '' }],
    [{ source: 'vornik', host: 'http:///' }],
  ] as const)('reads nothing automatically without an address: %j', (config) => {
    const r = readers()
    const { panel } = setup({ readers: Object.values(r), config: { ...config, autoRefresh: true } })
    panel.start()
    vi.advanceTimersByTime(60_000)
    expect(Object.values(r).every((reader) => reader.runs.length === 0)).toBe(true)
  })

  it('shows a read with its status, the list and the busy flag', async () => {
    const r = readers()
    const { panel } = setup({ readers: Object.values(r), config: { source: 'mmdvm', autoRefresh: true } })
    panel.start()
    expect(panel.busy).toBe(true)
    expect(panel.heading).toBe('MMDVM Last Heard')
    expect(panel.status).toBe('读取 MMDVM')
    vi.setSystemTime(new Date(2024, 4, 1, 12, 0, 31))
    await r.mmdvm.lastRun().deliver([makeCandidate({ callsign: 'BG4ABC' })])
    expect(panel.recent.map((c) => c.callsign)).toEqual(['BG4ABC'])
    expect(panel.status).toBe('MMDVM 已刷新 12:00:31')
    expect(panel.busy).toBe(false)
  })

  it('keeps at most 20 entries of what the reader delivers', async () => {
    const r = readers()
    const { panel } = setup({ readers: Object.values(r), config: { source: 'mmdvm', autoRefresh: true } })
    panel.start()
    const many = Array.from({ length: 30 }, (_, i) => makeCandidate({ id: `m${i}`, callsign: `BG4A${i}` }))
    await r.mmdvm.lastRun().deliver(many)
    expect(panel.recent).toHaveLength(20)
    expect(panel.recent[0]?.id).toBe('m0')
  })

  it('shows the heading and status in the language of the moment, at once after a switch', async () => {
    const r = readers()
    const h = setup({ readers: Object.values(r), config: { source: 'vornik' } })
    h.panel.start()
    expect([h.panel.heading, h.panel.status]).toEqual(['当前中继/服务器', '未连接'])
    h.setLanguage('en')
    expect([h.panel.heading, h.panel.status]).toEqual(['Current Repeater / Server', 'Not connected'])
    expect(h.panel.statusText).toEqual({ zh: '未连接', en: 'Not connected' })
    h.config.source = 'mmdvm'
    h.panel.configChanged()
    vi.advanceTimersByTime(RESTART_DELAY_MS)
    expect(h.panel.status).toBe('Reading MMDVM')
    h.setLanguage('zh')
    expect(h.panel.status).toBe('读取 MMDVM')
    await r.mmdvm.lastRun().deliver([], { heading: 'BM TG46001' })
    expect(h.panel.status).toBe('MMDVM 已刷新 12:00:30')
    h.setLanguage('en')
    expect([h.panel.heading, h.panel.status]).toEqual(['BM TG46001', 'MMDVM refreshed 12:00:30'])
  })
})

describe('generations', () => {
  it('drops the late result and failure of a replaced source without any message', async () => {
    const r = readers()
    const h = setup({ readers: Object.values(r), config: { source: 'mmdvm', autoRefresh: true } })
    h.panel.start()
    const old = r.mmdvm.lastRun()
    h.panel.changeSource('hambox')
    vi.advanceTimersByTime(RESTART_DELAY_MS)
    expect(r.hambox.runs).toHaveLength(1)
    const statusBefore = h.panel.status
    await old.deliver([makeCandidate({ callsign: 'BG4OLD' })])
    expect(h.panel.recent).toEqual([])
    expect(h.panel.status).toBe(statusBefore)
    expect(h.panel.busy).toBe(true)
    expect(old.ctx.isCurrent()).toBe(false)
    await r.hambox.lastRun().fail(new Error('HTTP 502'))
    expect(h.panel.busy).toBe(false)
    const notices = h.notices.length
    const late = r.mmdvm.runs[0]
    late?.ctx.notify({ zh: '迟到', en: 'late' })
    expect(h.notices).toHaveLength(notices)
  })

  it('drops an older read of the same source once a Refresh started a newer one', async () => {
    const r = readers()
    const { panel } = setup({ readers: Object.values(r), config: { source: 'mmdvm', autoRefresh: true } })
    panel.start()
    panel.refresh(true)
    const [first, second] = r.mmdvm.runs
    await first?.deliver([makeCandidate({ callsign: 'BG4OLD' })])
    expect(panel.recent).toEqual([])
    expect(panel.busy).toBe(true)
    await second?.deliver([makeCandidate({ callsign: 'BG4NEW' })])
    expect(panel.recent.map((c) => c.callsign)).toEqual(['BG4NEW'])
    expect(panel.busy).toBe(false)
  })

  it('gives every start a higher generation and closes the other readers', async () => {
    const r = readers()
    const { panel } = setup({ readers: Object.values(r), config: { source: 'mmdvm', autoRefresh: true } })
    panel.start()
    await r.mmdvm.lastRun().deliver([])
    vi.advanceTimersByTime(3000)
    const [first, second] = r.mmdvm.runs
    expect((second?.ctx.generation ?? 0) > (first?.ctx.generation ?? 0)).toBe(true)
    expect(r.bm.stopCount).toBeGreaterThan(0)
    expect(r.vornik.stopCount).toBe(r.bm.stopCount)
  })
})

describe('reaction to setting changes', () => {
  it('collapses a burst of changes into one restart 150 ms after the last', () => {
    const r = readers()
    const { panel, config } = setup({ readers: Object.values(r), config: { autoRefresh: true, host: '' } })
    panel.start()
    expect(r.vornik.runs).toHaveLength(0)
    for (const typed of ['1', '19', '192.1', '192.168.40', '192.168.40.3']) {
      config.host = typed
      panel.configChanged()
      vi.advanceTimersByTime(100)
    }
    expect(r.vornik.runs).toHaveLength(0)
    vi.advanceTimersByTime(RESTART_DELAY_MS - 100 - 1)
    expect(r.vornik.runs).toHaveLength(0)
    vi.advanceTimersByTime(1)
    expect(r.vornik.runs).toHaveLength(1)
    expect(r.vornik.lastRun().ctx.config.host).toBe('192.168.40.3')
  })

  it('does nothing for a call without a change', () => {
    const r = readers()
    const { panel } = setup({ readers: Object.values(r), config: { source: 'mmdvm', autoRefresh: true } })
    panel.start()
    const generation = panel.generation
    panel.configChanged()
    vi.advanceTimersByTime(RESTART_DELAY_MS)
    expect(panel.generation).toBe(generation)
  })

  it.each(['mmdvm', 'hambox', 'bm', 'ysf', 'dstar'] as const)('ticks Auto again for %s and restarts', (source) => {
    const r = readers()
    const { panel, config } = setup({ readers: Object.values(r), config: { source, autoRefresh: true, networkTarget: 'T1' } })
    panel.start()
    const runs = r[source].runs.length
    config.autoRefresh = false
    panel.configChanged()
    expect(config.autoRefresh).toBe(true)
    vi.advanceTimersByTime(RESTART_DELAY_MS)
    expect(r[source].runs.length).toBe(runs + 1)
  })

  it('leaves Auto off for Vornik: the restart closes the device and nothing is read until Refresh', async () => {
    const r = readers()
    const { panel, config } = setup({ readers: Object.values(r), config: { autoRefresh: true } })
    panel.start()
    await r.vornik.lastRun().deliver([makeCandidate({ callsign: 'BG4ABC' })])
    const stops = r.vornik.stopCount
    config.autoRefresh = false
    panel.configChanged()
    expect(config.autoRefresh).toBe(false)
    expect(r.vornik.stopCount).toBeGreaterThan(stops)
    vi.advanceTimersByTime(60_000)
    expect(r.vornik.runs).toHaveLength(1)
    expect(panel.recent).toEqual([])
    panel.refresh(true)
    expect(r.vornik.runs).toHaveLength(2)
    vi.advanceTimersByTime(60_000)
    expect(r.vornik.runs).toHaveLength(2)
  })

  it('applies the rules before the start without starting anything', () => {
    const r = readers()
    const { panel, config } = setup({ readers: Object.values(r) })
    config.source = 'mmdvm'
    panel.configChanged()
    expect(config.autoRefresh).toBe(true)
    vi.advanceTimersByTime(60_000)
    expect(r.mmdvm.runs).toHaveLength(0)
    panel.start()
    expect(r.mmdvm.runs).toHaveLength(1)
  })

  it.each([
    ['wss://gw.lan/ws', 'ws', 'wss'],
    ['HTTP://gw.lan', 'wss', 'ws'],
    ['gw.lan', 'wss', 'wss'],
  ] as const)('host %j with protocol %s leaves the protocol %s', (host, protocol, expected) => {
    const { panel, config } = setup({ config: { protocol, host: '' } })
    config.host = host
    panel.configChanged()
    expect(config.protocol).toBe(expected)
  })

  it('chooses the first offered target when the stored one is not offered, also once the list arrives', () => {
    const h = setup({ config: { source: 'ysf', networkTarget: 'YSF-99999', autoRefresh: true } })
    h.panel.setNetworkTargets('ysf', [
      { value: 'YSF-00001', label: 'One' },
      { value: 'YSF-00002', label: 'Two' },
    ])
    expect(h.config.networkTarget).toBe('YSF-00001')
    expect(h.panel.networkTargets().map((t) => t.value)).toEqual(['YSF-00001', 'YSF-00002'])
    h.config.networkTarget = 'YSF-00002'
    h.panel.configChanged()
    expect(h.config.networkTarget).toBe('YSF-00002')
    h.panel.changeSource('mmdvm')
    expect(h.panel.networkTargets()).toEqual([])
  })
})

describe('changing the source', () => {
  it.each([
    [{ hasRecords: true }, true],
    [{ config: { autoRefresh: true } }, true],
    [{}, false],
  ])('warns at the top when an activity is under way (%j): %s', (options, warned) => {
    const h = setup(options)
    h.panel.start()
    h.panel.changeSource('hambox')
    expect(h.notices.some((n) => n.text === SOURCE_CHANGED_NOTICE && n.position === 'top')).toBe(warned)
    expect(h.sourceChanges).toEqual([['hambox', 'vornik']])
  })

  it('warns when the recent list is not empty, and does nothing for the current source', async () => {
    const r = readers()
    const h = setup({ readers: Object.values(r), config: { autoRefresh: true } })
    h.panel.start()
    await r.vornik.lastRun().deliver([makeCandidate({ callsign: 'BG4ABC' })])
    h.config.autoRefresh = false
    h.panel.configChanged()
    h.panel.changeSource('vornik')
    expect(h.sourceChanges).toEqual([])
    h.panel.refresh(true)
    await r.vornik.lastRun().deliver([makeCandidate({ callsign: 'BG4ABC' })])
    h.panel.changeSource('mmdvm')
    expect(h.notices.filter((n) => n.text === SOURCE_CHANGED_NOTICE)).toHaveLength(1)
  })

  it('restarts Vornik at once when the source changes to it', () => {
    const r = readers()
    const { panel } = setup({ readers: Object.values(r), config: { source: 'mmdvm', autoRefresh: true } })
    panel.start()
    panel.changeSource('vornik')
    expect(r.vornik.runs).toHaveLength(1)
    expect(panel.heading).toBe('当前中继/服务器')
  })

  it.each([
    ['p25', 'zh', 'P25', '监听功能待开发'],
    ['nxdn', 'en', 'NXDN', 'Monitoring is under development'],
    ['fcs', 'zh', 'FCS', '监听功能待开发'],
  ] as const)('a placeholder source %s reads nothing and says so (%s)', async (source, language, heading, status) => {
    const r = readers()
    const h = setup({ readers: Object.values(r), config: { source: 'mmdvm', autoRefresh: true } })
    h.setLanguage(language)
    h.panel.start()
    await r.mmdvm.lastRun().deliver([makeCandidate({ callsign: 'BG4ABC' })])
    h.panel.changeSource(source)
    vi.advanceTimersByTime(60_000)
    expect(h.panel.heading).toBe(heading)
    expect(h.panel.status).toBe(status)
    expect(h.panel.recent).toEqual([])
    expect(h.panel.busy).toBe(false)
    expect(r.mmdvm.runs).toHaveLength(1)
  })
})

describe('a source whose reader is not in this build', () => {
  it('says so in the status, tells the operator on Refresh, and polls nothing', () => {
    const h = setup({ config: { source: 'hambox', autoRefresh: true } })
    h.panel.start()
    expect(h.panel.status).toBe('此版本尚未包含 HAMBOX 监听')
    expect(h.notices).toEqual([])
    expect(h.panel.busy).toBe(false)
    vi.advanceTimersByTime(60_000)
    expect(h.notices).toEqual([])
    h.setLanguage('en')
    h.panel.refresh(true)
    expect(h.panel.status).toBe('HAMBOX monitoring is not available in this build')
    expect(h.notices.map((n) => n.text.en)).toEqual(['HAMBOX monitoring is not available in this build.'])
  })
})

describe('stopping', () => {
  it('dispose stops the timers and the readers and drops what is still on its way', async () => {
    const r = readers()
    const { panel } = setup({ readers: Object.values(r), config: { source: 'mmdvm', autoRefresh: true } })
    panel.start()
    const run = r.mmdvm.lastRun()
    const stops = r.mmdvm.stopCount
    panel.dispose()
    expect(r.mmdvm.stopCount).toBe(stops + 1)
    await run.deliver([makeCandidate({ callsign: 'BG4ABC' })])
    vi.advanceTimersByTime(60_000)
    expect(r.mmdvm.runs).toHaveLength(1)
    expect(panel.recent).toEqual([])
  })

  it('a pending restart does not run after dispose', () => {
    const r = readers()
    const { panel, config } = setup({ readers: Object.values(r), config: { autoRefresh: true, host: '' } })
    panel.start()
    config.host = '192.168.40.3'
    panel.configChanged()
    panel.dispose()
    vi.advanceTimersByTime(RESTART_DELAY_MS)
    expect(r.vornik.runs).toHaveLength(0)
  })
})

describe('control station', () => {
  it('evaluates each new list and clears when the control callsign changes', async () => {
    const r = readers()
    const h = setup({ readers: Object.values(r), config: { source: 'ysf', autoRefresh: true, networkTarget: 'T1' }, control: 'BG4OP' })
    h.panel.start()
    await r.ysf.lastRun().deliver([makeCandidate({ callsign: 'BG4OP', relayName: 'YSF-CN' })])
    expect(h.panel.controlTx).toMatchObject({ callsign: 'BG4OP', isSpeaking: true, relayName: 'YSF-CN' })
    h.setControl('BG4NEW')
    expect(h.panel.controlTx).toBeNull()
  })

  it('drops the control triggers of a replaced read', () => {
    const r = readers()
    const h = setup({ readers: Object.values(r), config: { source: 'bm', autoRefresh: true }, control: 'BG4OP' })
    h.panel.start()
    const ctx = r.bm.lastRun().ctx
    h.panel.refresh(true)
    ctx.control.setFromEntry(makeCandidate({ callsign: 'BG4OP' }), true)
    expect(h.panel.controlTx).toBeNull()
    r.bm.lastRun().ctx.control.setFromEntry(makeCandidate({ callsign: 'BG4OP' }), true)
    expect(h.panel.controlTx?.isSpeaking).toBe(true)
  })
})

describe('queue through the panel', () => {
  it('queues under the YSF base callsign while the source is YSF and announces it', () => {
    const h = setup({ config: { source: 'ysf' } })
    h.panel.queueCandidate(makeCandidate({ callsign: 'BG4ABCFT3D' }))
    expect(h.panel.queue.map((c) => [c.callsign, c.displayCallsign])).toEqual([['BG4ABC', 'BG4ABCFT3D']])
    expect(h.notices.map((n) => n.text.zh)).toEqual(['已加入备选区 BG4ABC'])
    h.panel.removeStation('B4/BG4ABC')
    expect(h.panel.queue).toEqual([])
  })

  it('merges a place found later into the queued card of the same id only', () => {
    const h = setup()
    h.panel.queueCandidate(makeCandidate({ id: 'v-1', callsign: 'BG4ABC' }))
    h.panel.queueCandidate(makeCandidate({ id: 'v-2', callsign: 'BG4XYZ' }))
    const before = h.panel.queue
    h.panel.mergeQueued('v-9', { qth: '南京' })
    expect(h.panel.queue).toBe(before)
    h.panel.mergeQueued('v-2', { qth: '南京', grid: 'PM02', locationSource: 'APRS 最近位置' })
    expect(h.panel.queue.map((c) => [c.id, c.qth, c.grid, c.locationSource])).toEqual([
      ['v-1', '', '', undefined],
      ['v-2', '南京', 'PM02', 'APRS 最近位置'],
    ])
  })

  it('keeps the queue across source changes and restarts', () => {
    const h = setup()
    h.panel.start()
    h.panel.queueCandidate(makeCandidate({ callsign: 'BG4ABC' }))
    h.panel.changeSource('hambox')
    h.panel.restartMonitoring(true)
    expect(h.panel.queue.map((c) => c.callsign)).toEqual(['BG4ABC'])
    h.panel.clearQueue()
    expect(h.panel.queue).toEqual([])
  })
})

describe('runRead', () => {
  function ctxHarness() {
    const r = readers()
    const h = setup({ readers: Object.values(r), config: { source: 'mmdvm', autoRefresh: true } })
    h.panel.start()
    return { ...h, reader: r.mmdvm }
  }
  const plan = (emptyOnFailure: boolean, read: () => Promise<{ candidates: ReturnType<typeof makeCandidate>[] }>) => ({
    reading: { zh: '读取', en: 'Reading' },
    refreshed: (clock: string) => ({ zh: `已刷新 ${clock}`, en: `refreshed ${clock}` }),
    failed: { zh: '读取失败', en: 'read failed' },
    failureNotice: { zh: '页面读取失败', en: 'Failed to read page.' },
    emptyOnFailure,
    read,
  })

  it.each([
    [false, new Error('HTTP 500'), ['BG4ABC'], 'HTTP 500'],
    [true, new Error('HTTP 500'), [], 'HTTP 500'],
    [false, new Error(''), ['BG4ABC'], '页面读取失败'],
    [true, { code: 1 }, [], '页面读取失败'],
  ])('a failure with emptyOnFailure %s (%j) leaves %j and tells %j', async (empty, error, left, notice) => {
    const h = ctxHarness()
    await h.reader.lastRun().deliver([makeCandidate({ callsign: 'BG4ABC' })])
    h.panel.refresh(true)
    const ctx = h.reader.lastRun().ctx
    await runRead(ctx, plan(empty, () => Promise.reject(error)), () => new Date())
    expect(h.panel.recent.map((c) => c.callsign)).toEqual(left)
    expect(h.panel.status).toBe('读取失败')
    expect(h.panel.busy).toBe(false)
    expect(h.notices.at(-1)?.text.zh).toBe(notice)
  })

  it('takes the heading the read found', async () => {
    const h = ctxHarness()
    await h.reader.lastRun().deliver([], { heading: 'BR4XX 南京' })
    expect(h.panel.heading).toBe('BR4XX 南京')
  })
})

describe('a read slower than its interval', () => {
  it.each([
    ['ysf', 15000, 17_000],
    ['dstar', 10000, 12_000],
    ['vornik', 10000, 12_000],
    ['mmdvm', 3000, 3500],
  ] as const)('%s: ticks wait for the read in flight, whose late result shows and frees Refresh', async (source, interval, answerAfter) => {
    const r = readers()
    const { panel } = setup({ readers: Object.values(r), config: { source, autoRefresh: true, networkTarget: 'T1' } })
    panel.start()
    vi.advanceTimersByTime(answerAfter)
    expect(r[source].runs).toHaveLength(1)
    expect(panel.busy).toBe(true)
    await r[source].lastRun().deliver([makeCandidate({ callsign: 'BG4LATE' })])
    expect(panel.recent.map((c) => c.callsign)).toEqual(['BG4LATE'])
    expect(panel.busy).toBe(false)
    // The next tick reads again.
    vi.advanceTimersByTime(interval)
    expect(r[source].runs).toHaveLength(2)
  })

  it('settles a slow failure: status, busy and the empty list of a network dashboard', async () => {
    const r = {
      ...readers(),
      dstar: createScriptedReader({ sources: ['dstar'], plan: { emptyOnFailure: true, failed: { zh: 'D 失败', en: 'D failed' } } }),
    }
    const h = setup({ readers: Object.values(r), config: { source: 'dstar', autoRefresh: true, networkTarget: 'T1' } })
    h.panel.start()
    await r.dstar.lastRun().deliver([makeCandidate({ callsign: 'BG4ONE' })])
    vi.advanceTimersByTime(10_000 + 12_000)
    expect(r.dstar.runs).toHaveLength(2)
    await r.dstar.lastRun().fail(new Error('Dashboard 网络请求失败：Timeout'))
    expect(h.panel.recent).toEqual([])
    expect(h.panel.status).toBe('D 失败')
    expect(h.panel.busy).toBe(false)
  })

  it('a Refresh the operator asks for is not held back by a read in flight', () => {
    const r = readers()
    const { panel } = setup({ readers: Object.values(r), config: { source: 'ysf', autoRefresh: true, networkTarget: 'T1' } })
    panel.start()
    panel.refresh(true)
    expect(r.ysf.runs).toHaveLength(2)
    expect(r.ysf.runs[0]?.ctx.isCurrent()).toBe(false)
  })
})

describe('notices on a change of the source health', () => {
  type Step = 'ok' | 'fail' | 'manual-fail'
  const FAIL = '读取失败通知'
  const BACK = '已恢复 · MMDVM'
  it.each([
    { steps: ['fail', 'fail', 'fail'], notices: [FAIL] },
    { steps: ['ok', 'fail', 'fail', 'ok', 'ok'], notices: [FAIL, BACK] },
    { steps: ['fail', 'ok', 'fail', 'ok'], notices: [FAIL, BACK, FAIL, BACK] },
    { steps: ['ok', 'ok'], notices: [] },
    { steps: ['fail', 'manual-fail'], notices: [FAIL, FAIL] },
  ] as { steps: Step[]; notices: string[] }[])('$steps gives $notices', async ({ steps, notices }) => {
    const r = { ...readers(), mmdvm: createScriptedReader({ sources: ['mmdvm'], plan: { failureNotice: { zh: FAIL, en: 'failed' } } }) }
    const h = setup({ readers: Object.values(r), config: { source: 'mmdvm', autoRefresh: true } })
    h.panel.start()
    for (const [i, step] of steps.entries()) {
      if (i > 0) {
        if (step === 'manual-fail') h.panel.refresh(true)
        else vi.advanceTimersByTime(3000)
      }
      const run = r.mmdvm.lastRun()
      // A failure without a text of its own shows the fixed notice.
      if (step === 'ok') await run.deliver([])
      else await run.fail(new Error(''))
    }
    expect(h.notices.map((n) => n.text.zh)).toEqual(notices)
  })

  it('says the recovery in both languages and starts afresh after a restart', async () => {
    const r = readers()
    const h = setup({ readers: Object.values(r), config: { source: 'mmdvm', autoRefresh: true } })
    h.panel.start()
    await r.mmdvm.lastRun().fail(new Error(''))
    vi.advanceTimersByTime(3000)
    await r.mmdvm.lastRun().deliver([])
    expect(h.notices.at(-1)?.text).toEqual({ zh: '已恢复 · MMDVM', en: 'Back · MMDVM' })
    vi.advanceTimersByTime(3000)
    await r.mmdvm.lastRun().fail(new Error(''))
    h.config.mmdvmHost = '192.168.31.7'
    h.panel.configChanged()
    vi.advanceTimersByTime(RESTART_DELAY_MS)
    const before = h.notices.length
    // A new address starts fresh: its first success is no recovery, its first failure a notice.
    await r.mmdvm.lastRun().deliver([])
    expect(h.notices).toHaveLength(before)
  })
})

describe('a Refresh asked for just after a settings change', () => {
  it.each([true, false])('is performed by the restart (Auto %s)', async (autoRefresh) => {
    const r = readers()
    const h = setup({ readers: Object.values(r), config: { source: 'vornik', autoRefresh } })
    h.panel.start()
    const before = r.vornik.runs.length
    h.config.host = '192.168.40.9'
    h.panel.configChanged()
    vi.advanceTimersByTime(50)
    h.panel.refresh(true)
    vi.advanceTimersByTime(RESTART_DELAY_MS)
    expect(r.vornik.runs).toHaveLength(before + 1)
    const run = r.vornik.lastRun()
    expect(run.ctx.isCurrent()).toBe(true)
    expect(run.ctx.config.host).toBe('192.168.40.9')
    await run.deliver([])
    expect(h.panel.status).toBe('VORNIK 已刷新 12:00:30')
  })
})

describe('candidate ids', () => {
  it('are unique within the list, the first of a repeated id keeping it', async () => {
    const r = readers()
    const { panel } = setup({ readers: Object.values(r), config: { source: 'mmdvm', autoRefresh: true } })
    panel.start()
    const same = (callsign: string) => makeCandidate({ id: 'mmdvm-12:00-BG4ABC', callsign })
    await r.mmdvm.lastRun().deliver([same('BG4ABC'), same('BG4ABC'), makeCandidate({ id: 'mmdvm-12:00-BG4ABC#2', callsign: 'X' }), same('BG4ABC')])
    expect(panel.recent.map((c) => c.id)).toEqual(['mmdvm-12:00-BG4ABC', 'mmdvm-12:00-BG4ABC#3', 'mmdvm-12:00-BG4ABC#2', 'mmdvm-12:00-BG4ABC#4'])
  })
})

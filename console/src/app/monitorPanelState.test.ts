import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import { createWorkspace } from './workspace'
import type { Bilingual, Language } from '../log/types'
import { createMemoryStore } from '../platform/indexedDbStore'
import { browserTimers, type Timers } from '../platform/timers'
import { createProfileService } from '../profiles/profileService'
import { MONITOR_CONFIG_KEY } from '../sources/monitorConfig'
import { createScriptedReader, makeCandidate } from '../sources/scriptedReader.testing'
import type { SourceValue } from '../sources/types'
import { createConsoleState } from './consoleState'
import { createMonitorPanel } from './monitorPanelState'

// The global timers, which fake time replaces.
const timers: Timers = browserTimers

function setup(initial: Record<string, string> = {}) {
  const store = createMemoryStore(initial)
  const writes: string[] = []
  const set = store.set
  store.set = (key, value) => {
    if (key === MONITOR_CONFIG_KEY) writes.push(value)
    set(key, value)
  }
  const language = ref<Language>('zh')
  const notices: Bilingual[] = []
  const notify = (message: Bilingual): void => void notices.push(message)
  const now = (): Date => new Date()
  const state = createConsoleState({
    store,
    notify,
    language: () => language.value,
    clock: { now },
    location: { href: 'http://127.0.0.1:37175/', replace: () => {} },
  })
  const profiles = createProfileService({ store, clock: { now }, fetchText: () => Promise.reject(new Error('offline')) })
  const workspace = createWorkspace({
    state,
    profiles,
    notify,
    language: () => language.value,
    now,
    timers,
    saveFile: () => Promise.reject(new Error('not here')),
  })
  const reader = createScriptedReader({ sources: ['mmdvm'] })
  const sourceChanges: [SourceValue, SourceValue][] = []
  const panel = createMonitorPanel({
    store,
    timers,
    now,
    language,
    notify,
    workspace,
    state,
    readers: [reader],
    onSourceChange: (source, previous) => void sourceChanges.push([source, previous]),
  })
  return { store, writes, language, notices, state, profiles, workspace, reader, panel, view: panel.view, sourceChanges }
}

beforeEach(() => {
  vi.useFakeTimers()
  vi.setSystemTime(new Date(2024, 4, 1, 12, 0, 30))
})
afterEach(() => {
  vi.useRealTimers()
})

describe('the stored settings', () => {
  it('load with their rules, are stored again normalised 140 ms later, and report no source change', () => {
    const h = setup({ [MONITOR_CONFIG_KEY]: JSON.stringify({ source: 'icom', mmdvmHost: '192.168.3.65', host: 'wss://gw.lan' }) })
    h.panel.restore()
    expect(h.view.config).toMatchObject({ source: 'vornik', mmdvmHost: '192.168.31.119', protocol: 'wss', host: 'wss://gw.lan' })
    vi.advanceTimersByTime(139)
    expect(h.writes).toHaveLength(0)
    vi.advanceTimersByTime(1)
    expect(JSON.parse(h.writes[0] ?? '{}')).toMatchObject({ source: 'vornik', mmdvmHost: '192.168.31.119', protocol: 'wss' })
    expect(h.sourceChanges).toEqual([])
  })

  it('a stored MMDVM source comes back with Auto on and starts reading at the start, not before', () => {
    const h = setup({ [MONITOR_CONFIG_KEY]: JSON.stringify({ source: 'mmdvm', autoRefresh: false }) })
    h.panel.restore()
    expect(h.view.config.autoRefresh).toBe(true)
    vi.advanceTimersByTime(1000)
    expect(h.reader.runs).toHaveLength(0)
    h.panel.start()
    expect(h.reader.runs).toHaveLength(1)
    expect(h.view.heading.value).toBe('MMDVM Last Heard')
    expect(h.view.busy.value).toBe(true)
  })

  it('are written once, 140 ms after the last of a burst of edits; flush writes at once', () => {
    const h = setup()
    for (let i = 0; i < 10; i++) {
      if (i > 0) vi.advanceTimersByTime(10)
      h.view.config.host = `192.168.40.${i}`
    }
    vi.advanceTimersByTime(139)
    expect(h.writes).toHaveLength(0)
    vi.advanceTimersByTime(1)
    expect(h.writes).toHaveLength(1)
    expect(JSON.parse(h.writes[0] ?? '{}').host).toBe('192.168.40.9')
    h.view.config.bmTalkgroup = '91'
    h.panel.flush()
    expect(h.writes).toHaveLength(2)
  })

  it('an edit bound by a control restarts monitoring; a source change by the operator is reported', () => {
    const h = setup()
    h.panel.start()
    h.view.changeSource('mmdvm')
    expect(h.sourceChanges).toEqual([['mmdvm', 'vornik']])
    expect(h.view.config.autoRefresh).toBe(true)
    vi.advanceTimersByTime(150)
    expect(h.reader.runs).toHaveLength(1)
    h.view.config.mmdvmHost = '10.0.0.9'
    vi.advanceTimersByTime(150)
    expect(h.reader.runs).toHaveLength(2)
    expect(h.reader.lastRun().ctx.config.mmdvmHost).toBe('10.0.0.9')
  })
})

describe('the recent list and the control station', () => {
  it('is shown in display order without the control station, whose transmissions light the strip', async () => {
    const h = setup({ [MONITOR_CONFIG_KEY]: JSON.stringify({ source: 'mmdvm' }) })
    h.state.activity.controlCallsign = 'bg4op'
    h.panel.restore()
    h.panel.start()
    await h.reader.lastRun().deliver([
      makeCandidate({ id: 'a', callsign: 'BG4AAA', time: '2024-05-01T11:50' }),
      makeCandidate({ id: 'op', callsign: 'BG4OP', time: '2024-05-01T12:00' }),
      makeCandidate({ id: 'b', callsign: 'BG4BBB', time: '2024-05-01T11:55' }),
    ])
    expect(h.view.controlCallsign.value).toBe('BG4OP')
    expect(h.view.recent.value.map((c) => c.id)).toEqual(['b', 'a'])
    expect(h.view.controlTx.value).toMatchObject({ callsign: 'BG4OP', isSpeaking: true })

    h.state.activity.controlCallsign = 'BG4NEW'
    expect(h.view.controlTx.value).toBeNull()
    expect(h.view.recent.value.map((c) => c.id)).toEqual(['op', 'b', 'a'])
  })

  it('tells the readers who the control station is and who was last heard as it', async () => {
    const h = setup({ [MONITOR_CONFIG_KEY]: JSON.stringify({ source: 'mmdvm' }) })
    h.state.activity.controlCallsign = 'B4/BG4OP'
    h.panel.restore()
    h.panel.start()
    expect(h.panel.controlIdentity()).toEqual({ controlCallsign: 'B4/BG4OP', controlTxCallsign: '' })
    await h.reader.lastRun().deliver([makeCandidate({ callsign: 'BG4OP/P', time: '2024-05-01T12:00' })])
    expect(h.panel.controlIdentity()).toEqual({ controlCallsign: 'B4/BG4OP', controlTxCallsign: 'BG4OP/P' })
  })

  it('stop ends the refresh timer and drops reads still on their way', async () => {
    const h = setup({ [MONITOR_CONFIG_KEY]: JSON.stringify({ source: 'mmdvm' }) })
    h.panel.restore()
    h.panel.start()
    const run = h.reader.lastRun()
    h.panel.stop()
    await run.deliver([makeCandidate({ callsign: 'BG4AAA' })])
    vi.advanceTimersByTime(30_000)
    expect(h.reader.runs).toHaveLength(1)
    expect(h.view.recent.value).toEqual([])
    expect(h.view.busy.value).toBe(false)
  })
})

describe('taking a candidate into the entry form', () => {
  const heard = makeCandidate({
    id: 'mmdvm-1',
    callsign: 'B4/BG4ABC',
    mode: 'DMR',
    qth: '',
    sourceLabel: '最近通联',
    relayName: 'BR4XX',
    comment: 'TS2',
  })

  it.each([
    ['zh', '最近通联 / 中继 BR4XX / TS2', '已选取 B4/BG4ABC'],
    ['en', 'Recent QSO / Repeater BR4XX / TS2', 'Selected B4/BG4ABC'],
  ] as const)('fills from the profile, then from the candidate, with the notes (%s)', (language, remarks, notice) => {
    const h = setup()
    h.language.value = language
    h.profiles.mergeProfiles([{ callsign: 'BG4ABC', qth: '江苏南京', device: 'FT-991A', mode: 'FM', power: '25W', checkinCount: 2 }])
    h.workspace.entry.fields.qth = 'typed before'
    h.view.queueCandidate(heard)
    h.view.takeCandidate(h.view.queue.value[0] ?? heard)
    expect({ ...h.workspace.entry.fields }).toEqual({
      prefix: 'B4',
      callsign: 'BG4ABC',
      qth: '江苏南京',
      device: 'FT-991A',
      mode: 'DMR',
      power: '25W',
      signal: '59',
      antenna: '原装',
      remarks,
    })
    expect(h.view.queue.value).toEqual([])
    expect(h.notices.at(-1)).toEqual({ zh: '已选取 B4/BG4ABC', en: 'Selected B4/BG4ABC' })
    expect(language === 'zh' ? h.notices.at(-1)?.zh : h.notices.at(-1)?.en).toBe(notice)
  })

  it('keeps what it filled when the profile store changes afterwards', () => {
    const h = setup()
    h.view.takeCandidate(makeCandidate({ callsign: 'BG4NEW', sourceLabel: '', qth: '上海', mode: 'DMR' }))
    expect(h.workspace.entry.fields.remarks).toBe('首次参与')
    h.profiles.mergeProfiles([{ callsign: 'BG4NEW', qth: '北京', device: 'IC-705', mode: 'FM', checkinCount: 3 }])
    expect(h.workspace.entry.fields).toMatchObject({ qth: '上海', mode: 'DMR', device: 'IC-705' })
  })

  it('puts the English first-check-in note on an unknown station and the form leaves it', () => {
    const h = setup()
    h.language.value = 'en'
    h.view.takeCandidate(makeCandidate({ callsign: 'BG4NEW', sourceLabel: '正在通联' }))
    expect(h.workspace.entry.fields.remarks).toBe('First check-in / On Air')
    h.workspace.entry.fields.prefix = 'B4'
    expect(h.workspace.entry.fields.remarks).toBe('First check-in / On Air')
  })

  it('refuses a station already logged: its card goes, the form stays as it was', () => {
    const h = setup()
    h.state.addRecord({ prefix: '', callsign: 'BG4ABC', qth: '', device: '', antenna: '', power: '', mode: '', signal: '', remarks: '' })
    h.view.queueCandidate(heard)
    h.view.queueCandidate(makeCandidate({ id: 'other', callsign: 'BG4XYZ' }))
    h.workspace.entry.fields.callsign = 'BG7TYPED'
    const before = { ...h.workspace.entry.fields }
    expect(h.view.loggedNow(heard)).toBe(true)
    expect(h.view.loggedNow(makeCandidate({ callsign: 'BG4XYZ' }))).toBe(false)
    h.view.takeCandidate(heard)
    expect({ ...h.workspace.entry.fields }).toEqual(before)
    expect(h.view.queue.value.map((c) => c.callsign)).toEqual(['BG4XYZ'])
    expect(h.notices.at(-1)).toEqual({ zh: 'B4/BG4ABC 本次已记录，不再重复录入', en: 'B4/BG4ABC is already logged in this activity.' })
  })

  it('drops the cards of a station that Enter refused as already logged', () => {
    const h = setup()
    h.state.addRecord({ prefix: '', callsign: 'BG4ABC', qth: '', device: '', antenna: '', power: '', mode: '', signal: '', remarks: '' })
    h.view.queueCandidate(heard)
    h.view.queueCandidate(makeCandidate({ id: 'other', callsign: 'BG4XYZ' }))
    h.workspace.entry.setCallsign('BG4ABC')
    expect(h.workspace.entry.submit().kind).toBe('duplicate')
    expect(h.view.queue.value.map((c) => c.callsign)).toEqual(['BG4XYZ'])
  })
})

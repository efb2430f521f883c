// @vitest-environment happy-dom
// The monitor panel, the candidate queue in the entry form and the OP TX strip as the console
// composes them, fed by a scripted reader through the real panel state.
import { mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick } from 'vue'
import EntryForm from '../log/entry/EntryForm.vue'
import { createWorkspace, type Workspace } from './workspace'
import { provideShell } from '../log/shell/context'
import { createMemoryStore } from '../platform/indexedDbStore'
import { browserTimers, type Timers } from '../platform/timers'
import { createProfileService } from '../profiles/profileService'
import { MONITOR_CONFIG_KEY } from '../sources/monitorConfig'
import { createScriptedReader, makeCandidate } from '../sources/scriptedReader.testing'
import CandidateQueue from '../sources/CandidateQueue.vue'
import MonitorPanel from '../sources/MonitorPanel.vue'
import OpTxStrip from '../sources/OpTxStrip.vue'
import type { MonitorPanelView } from '../sources/panelView'
import type { MonitorCandidate, SourceValue } from '../sources/types'
import { createConsoleState } from './consoleState'
import { createMonitorPanel } from './monitorPanelState'
import { createShell, type Shell } from './shell'

// The global timers, which fake time replaces.
const timers: Timers = browserTimers

let wrapper: VueWrapper | null = null

/** The entry form holding the queue, the monitor panel and the strip, placed as the frame places them. */
function consoleParts(shell: Shell, workspace: Workspace, monitor: MonitorPanelView) {
  return defineComponent({
    setup() {
      provideShell(shell)
      return () => [
        h(
          EntryForm,
          {
            form: workspace.entry,
            menu: workspace.menu,
            version: workspace.profileVersion.value,
            suggest: workspace.suggest,
            completions: workspace.completions,
          },
          { 'candidate-queue': () => h(CandidateQueue, { view: monitor }) },
        ),
        h(MonitorPanel, { view: monitor }),
        h(OpTxStrip, { view: monitor }),
      ]
    },
  })
}

/** The whole console on a memory store, its monitor source `source` read by a scripted reader. */
async function openConsole(source: SourceValue = 'mmdvm', stored: Record<string, string> = {}) {
  const store = createMemoryStore({ [MONITOR_CONFIG_KEY]: JSON.stringify({ source, autoRefresh: true }), ...stored })
  const now = (): Date => new Date()
  const shell = createShell({ store, timers, now })
  const state = createConsoleState({
    store,
    notify: shell.notify,
    language: () => shell.language.value,
    clock: { now },
    location: { href: 'http://127.0.0.1:37175/', replace: () => {} },
  })
  const profiles = createProfileService({ store, clock: { now }, fetchText: () => Promise.reject(new Error('offline')) })
  const workspace = createWorkspace({
    state,
    profiles,
    notify: shell.notify,
    language: () => shell.language.value,
    now,
    timers,
    saveFile: () => Promise.reject(new Error('not here')),
  })
  const reader = createScriptedReader({ sources: [source] })
  const panel = createMonitorPanel({
    store,
    timers,
    now,
    language: shell.language,
    notify: shell.notify,
    workspace,
    state,
    readers: [reader],
  })
  state.restore()
  profiles.restore()
  panel.restore()
  wrapper = mount(consoleParts(shell, workspace, panel.view), { attachTo: document.body })
  panel.start()
  await nextTick()
  const w = wrapper
  let delivered = 0

  return {
    w,
    shell,
    state,
    workspace,
    reader,
    panel,
    /** Completes the running read (or a new one) with these stations and lets the screen follow. */
    async hear(candidates: readonly MonitorCandidate[]) {
      if (reader.runs.length === delivered) panel.view.refresh()
      delivered = reader.runs.length
      await reader.lastRun().deliver(candidates)
      await nextTick()
    },
    recentCallsigns: () => w.findAll('[data-testid=recent-list] .recent-row .callsign').map((c) => c.text()),
    cards: () => w.findAll('[data-testid=candidate-queue] .card'),
    cardCallsigns: () => w.findAll('[data-testid=candidate-queue] .card-callsign').map((c) => c.text()),
    entry: (field: string) => (w.get(`form.entry-form input[data-field=${field}]`).element as HTMLInputElement).value,
    notice: () => shell.notice.text,
    strip: () => w.get('[data-testid=op-tx-strip]'),
  }
}

beforeEach(() => {
  vi.useFakeTimers()
  vi.setSystemTime(new Date(2024, 4, 1, 12, 5, 30))
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  vi.useRealTimers()
})

const heard = [
  makeCandidate({ callsign: 'BA1AAA', time: '2024-05-01T12:01', qth: '北京', device: 'FT-2D', power: '5W', mode: 'DMR' }),
  makeCandidate({ callsign: 'BG7BBB', time: '2024-05-01T12:04', grid: 'OL63' }),
  makeCandidate({ callsign: 'BD4CCC', time: '2024-05-01T12:03', isSpeaking: true }),
  makeCandidate({ callsign: 'BH2DDD', time: '2024-05-01T11:58', qth: '上海', locationSource: 'APRS 最近位置' }),
]

describe('the recent list', () => {
  it('shows heard stations speaking first, then newest first, with their cells', async () => {
    const c = await openConsole()
    expect(c.w.get('[data-testid=recent-list]').text()).toContain('暂无最近通联')
    await c.hear(heard)
    expect(c.recentCallsigns()).toEqual(['BD4CCC', 'BG7BBB', 'BA1AAA', 'BH2DDD'])
    const rows = c.w.findAll('[data-testid=recent-list] .recent-row')
    expect(rows.map((r) => r.findAll('td').map((d) => d.text()))).toEqual([
      ['BD4CCC', '2024-05-01 12:03', '-', '-', '-', '-'],
      ['BG7BBB', '2024-05-01 12:04', 'OL63', '-', '-', '-'],
      ['BA1AAA', '2024-05-01 12:01', '北京', 'FT-2D', '5W', 'DMR'],
      ['BH2DDD', '2024-05-01 11:58', '上海 · APRS 最近位置', '-', '-', '-'],
    ])
    expect(rows.map((r) => r.classes('speaking'))).toEqual([true, false, false, false])
  })

  it('emphasises the first six of at most twenty rows', async () => {
    const c = await openConsole()
    const many = Array.from({ length: 24 }, (_, i) =>
      makeCandidate({ callsign: `BG${(i % 9) + 1}A${String.fromCharCode(65 + i)}`, time: `2024-05-01T11:${String(10 + i).padStart(2, '0')}` }),
    )
    await c.hear(many)
    const rows = c.w.findAll('[data-testid=recent-list] .recent-row')
    expect(rows).toHaveLength(20)
    expect(rows.map((r) => r.classes('emphasised'))).toEqual([...Array(6).fill(true), ...Array(14).fill(false)])
  })

  it('shows the display callsign when the source gave one', async () => {
    const c = await openConsole()
    await c.hear([makeCandidate({ callsign: 'BG7XYZ', displayCallsign: 'BG7XYZ/FT3D' })])
    expect(c.recentCallsigns()).toEqual(['BG7XYZ/FT3D'])
  })
})

describe('the candidate queue', () => {
  it('queues a clicked row as a card, moves a station queued again to the end, and keeps four', async () => {
    const c = await openConsole()
    await c.hear(heard)
    expect(c.w.get('[data-testid=candidate-queue]').text()).toContain('备选区为空')
    const row = (callsign: string) => c.w.findAll('.recent-row').find((r) => r.get('.callsign').text() === callsign)!
    await row('BA1AAA').trigger('click')
    expect(c.cardCallsigns()).toEqual(['BA1AAA'])
    expect(c.notice()).toBe('已加入备选区 BA1AAA')
    for (const callsign of ['BG7BBB', 'BD4CCC', 'BA1AAA', 'BH2DDD']) await row(callsign).trigger('click')
    expect(c.cardCallsigns()).toEqual(['BG7BBB', 'BD4CCC', 'BA1AAA', 'BH2DDD'])
    await c.hear([...heard, makeCandidate({ callsign: 'BY5EEE', time: '2024-05-01T12:05' })])
    await row('BY5EEE').trigger('click')
    expect(c.cardCallsigns()).toEqual(['BD4CCC', 'BA1AAA', 'BH2DDD', 'BY5EEE'])
  })

  it('queues a row by Enter or Space when it has the keyboard focus', async () => {
    const c = await openConsole()
    await c.hear(heard)
    const rows = c.w.findAll('.recent-row')
    await rows[1]!.trigger('keydown', { key: 'Enter' })
    await rows[3]!.trigger('keydown', { key: ' ' })
    await rows[2]!.trigger('keydown', { key: 'a' })
    expect(c.cardCallsigns()).toEqual(['BG7BBB', 'BH2DDD'])
  })

  it('shows the place, the hint and the remove button of a card; the clear button empties the queue', async () => {
    const c = await openConsole()
    await c.hear(heard)
    await c.w.findAll('.recent-row')[3]!.trigger('click')
    const card = c.cards()[0]!
    expect(card.get('.card-place').text()).toBe('上海 · APRS 最近位置')
    expect(card.get('.card-hint').text()).toBe('双击卡片录入')
    expect(card.attributes('title')).toBe('双击卡片录入')
    expect(card.attributes('aria-label')).toBe('双击卡片录入')
    expect(card.get('.card-remove').attributes('title')).toBe('清空 BH2DDD')
    await card.get('.card-remove').trigger('click')
    expect(c.cards()).toHaveLength(0)

    const clear = c.w.get('[data-testid=queue-clear]')
    expect(clear.attributes('disabled')).toBeDefined()
    expect(clear.attributes('title')).toBe('清空备选区')
    await c.w.findAll('.recent-row')[0]!.trigger('click')
    await c.w.findAll('.recent-row')[1]!.trigger('click')
    await c.w.get('[data-testid=queue-clear]').trigger('click')
    expect(c.cards()).toHaveLength(0)
  })

  it('a double-click fills the entry form from the candidate and removes the card', async () => {
    const c = await openConsole()
    await c.hear([makeCandidate({ callsign: 'BA1AAA', qth: '北京', device: 'FT-2D', power: '5W', mode: 'DMR', relayName: '北京中继', comment: 'TS1' })])
    await c.w.get('.recent-row').trigger('click')
    await c.cards()[0]!.trigger('dblclick')
    expect(c.entry('callsign')).toBe('BA1AAA')
    expect(c.entry('qth')).toBe('北京')
    expect(c.entry('device')).toBe('FT-2D')
    expect(c.entry('power')).toBe('5W')
    expect(c.entry('mode')).toBe('DMR')
    expect(c.entry('remarks')).toBe('首次参与 / 最近通联 / 中继 北京中继 / TS1')
    expect(c.notice()).toBe('已选取 BA1AAA')
    expect(c.cards()).toHaveLength(0)
  })

  it.each([['Enter'], [' ']])('"%s" on a focused card takes it; on its remove button it does not', async (key) => {
    const c = await openConsole()
    await c.hear(heard)
    await c.w.findAll('.recent-row')[2]!.trigger('click')
    await c.w.findAll('.recent-row')[3]!.trigger('click')
    const [first] = c.cards()
    await first!.get('.card-remove').trigger('keydown', { key })
    expect(c.cardCallsigns()).toEqual(['BA1AAA', 'BH2DDD'])
    ;(first!.element as HTMLElement).focus()
    await first!.trigger('keydown', { key })
    expect(c.entry('callsign')).toBe('BA1AAA')
    expect(c.entry('qth')).toBe('北京')
    expect(c.cardCallsigns()).toEqual(['BH2DDD'])
  })

  it('marks the card of a station logged in this activity and refuses to take it again', async () => {
    const c = await openConsole()
    await c.hear(heard)
    await c.w.findAll('.recent-row')[2]!.trigger('click')
    expect(c.w.find('[data-testid=logged-now]').exists()).toBe(false)
    // log BA1AAA through the form: Enter adds it
    await c.cards()[0]!.trigger('dblclick')
    c.workspace.entry.submit()
    await nextTick()
    expect(c.state.records.value.map((r) => r.callsign)).toEqual(['BA1AAA'])
    await c.w.findAll('.recent-row')[2]!.trigger('click')
    expect(c.w.get('[data-testid=logged-now]').text()).toBe('本次已记录')
    expect(c.cards()[0]!.classes()).toContain('logged')
    await c.cards()[0]!.trigger('dblclick')
    expect(c.notice()).toBe('BA1AAA 本次已记录，不再重复录入')
    expect(c.cards()).toHaveLength(0)
    expect(c.entry('callsign')).toBe('')
  })

  it('lights a card while its station is on the air in the recent list', async () => {
    const c = await openConsole()
    await c.hear(heard)
    await c.w.findAll('.recent-row')[0]!.trigger('click')
    expect(c.cardCallsigns()).toEqual(['BD4CCC'])
    expect(c.cards()[0]!.classes()).toContain('on-air')
    await c.hear(heard.map((h) => ({ ...h, isSpeaking: false })))
    expect(c.cards()[0]!.classes()).not.toContain('on-air')
  })
})

describe('the control station', () => {
  const OP = 'BG7OP'

  it('lights the OP TX strip and stays out of the recent list; the strip goes dark when the hold time ends', async () => {
    const c = await openConsole('hambox', { 'corvane-activity-config-v1': JSON.stringify({ controlCallsign: 'bg7op' }) })
    c.state.restore()
    await nextTick()
    expect(c.w.get('[data-testid=op-tx-callsign]').text()).toBe(OP)
    expect(c.w.get('[data-testid=op-tx-text]').text()).toBe('等待监听到主控呼号')
    expect(c.strip().attributes('data-on-air')).toBe('false')

    await c.hear([
      makeCandidate({ id: 'hambox-op', callsign: OP, time: '2024-05-01T12:05', isSpeaking: true, mode: 'DMR', relayName: '广州中继', sourceLabel: 'HAMBOX 实时' }),
      makeCandidate({ id: 'hambox-a', callsign: 'BA1AAA', time: '2024-05-01T12:04' }),
    ])
    expect(c.recentCallsigns()).toEqual(['BA1AAA'])
    expect(c.strip().attributes('data-on-air')).toBe('true')
    expect(c.strip().classes()).toContain('on-air')
    expect(c.w.get('[data-testid=op-tx-text]').text()).toBe('正在发射！12:05 HAMBOX 实时 广州中继 DMR')

    c.shell.switchLanguage()
    await nextTick()
    expect(c.w.get('[data-testid=op-tx-text]').text()).toBe('Transmitting!12:05 HAMBOX Live 广州中继 DMR')

    // HAMBOX holds a transmission 3500 ms after it was last seen
    vi.advanceTimersByTime(3500)
    await nextTick()
    expect(c.strip().attributes('data-on-air')).toBe('false')
    expect(c.w.get('[data-testid=op-tx-text]').text()).toMatch(/^\d\d:\d\d HAMBOX Live 广州中继 DMR$/)
  })

  it('shows "-" and the waiting text without a control callsign, whatever is heard', async () => {
    const c = await openConsole('hambox')
    await c.hear([makeCandidate({ callsign: OP, isSpeaking: true })])
    expect(c.recentCallsigns()).toEqual([OP])
    expect(c.w.get('[data-testid=op-tx-callsign]').text()).toBe('-')
    expect(c.w.get('[data-testid=op-tx-text]').text()).toBe('等待监听到主控呼号')
    expect(c.strip().attributes('data-on-air')).toBe('false')
  })
})

describe('the heading and status', () => {
  it('follow the reader', async () => {
    const c = await openConsole('mmdvm')
    expect(c.w.get('[data-testid=monitor-heading]').text()).toBe('MMDVM Last Heard')
    expect(c.w.get('[data-testid=monitor-refresh]').attributes('disabled')).toBeDefined()
    await c.hear(heard)
    expect(c.w.get('[data-testid=monitor-status]').text()).toBe('MMDVM 已刷新 12:05:30')
    expect(c.w.get('[data-testid=monitor-refresh]').attributes('disabled')).toBeUndefined()
  })
})

describe('choosing a source', () => {
  const fields = (c: Awaited<ReturnType<typeof openConsole>>) => ({
    label: c.w.get('[data-testid=monitor-address-label]').text(),
    bound: c.w.find('[data-testid=monitor-address]').attributes('data-address'),
    timeslot: c.w.find('[data-testid=monitor-timeslot]').exists(),
    protocol: c.w.find('[data-testid=monitor-protocol]').exists(),
  })

  it('shows the chosen kind its own address field, the timeslot only for MMDVM and the protocol only for Vornik', async () => {
    const c = await openConsole('vornik')
    const select = c.w.get('[data-testid=monitor-source]')
    const seen: Record<string, ReturnType<typeof fields>> = {}
    for (const source of ['mmdvm', 'hambox', 'bm', 'vornik', 'fcs']) {
      await select.setValue(source)
      seen[source] = fields(c)
    }
    expect(seen).toEqual({
      mmdvm: { label: 'MMDVM 地址', bound: 'mmdvmHost', timeslot: true, protocol: false },
      hambox: { label: 'HAMBOX 地址', bound: 'hamboxHost', timeslot: false, protocol: false },
      bm: { label: 'BM 通话组', bound: 'bmTalkgroup', timeslot: false, protocol: false },
      vornik: { label: 'Vornik 地址', bound: 'host', timeslot: false, protocol: true },
      fcs: { label: 'FCS 反射器', bound: 'none', timeslot: false, protocol: false },
    })
    expect(c.panel.view.config.source).toBe('fcs')
  })

  it('a placeholder source shows its text read-only, its label as heading and that monitoring is under development', async () => {
    const c = await openConsole('mmdvm')
    await c.hear(heard)
    await c.w.get('[data-testid=monitor-source]').setValue('p25')
    vi.advanceTimersByTime(150)
    await nextTick()
    const address = c.w.get('[data-testid=monitor-address]')
    expect((address.element as HTMLInputElement).value).toBe('监听功能待开发')
    expect(address.attributes('readonly')).toBeDefined()
    expect(c.w.get('[data-testid=monitor-heading]').text()).toBe('P25')
    expect(c.w.get('[data-testid=monitor-status]').text()).toBe('监听功能待开发')
    expect(c.recentCallsigns()).toEqual([])
  })
})

// @vitest-environment happy-dom
import { mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import { nextTick, ref } from 'vue'
import type { Language } from '../log/types'
import MonitorPanel from './MonitorPanel.vue'
import { fakePanelView, testShell, withShell, type FakePanelView } from './panelView.testing'
import type { SourceValue } from './types'

let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
})

function mountPanel(source: SourceValue = 'vornik', lang: Language = 'zh'): { view: FakePanelView; language: { value: Language } } {
  const language = ref<Language>(lang)
  const view = fakePanelView(language)
  view.config.source = source
  wrapper = mount(withShell(testShell(language), MonitorPanel, { view }), { attachTo: document.body })
  return { view, language }
}

const w = (): VueWrapper => wrapper as VueWrapper
const exists = (testid: string): boolean => w().find(`[data-testid=${testid}]`).exists()
const address = () => w().get('[data-testid=monitor-address]')

describe('the source selector', () => {
  it.each([
    ['zh', ['Vornik 地址', 'MMDVM 地址', 'HAMBOX 地址', 'BM 通话组', 'YSF 反射器', 'D-Star / XLX 反射器', 'P25 反射器', 'NXDN 反射器', 'FCS 反射器']],
    ['en', ['Vornik Host', 'MMDVM Host', 'HAMBOX Host', 'BM Talkgroup', 'YSF Reflector', 'D-Star / XLX Reflector', 'P25 Reflector', 'NXDN Reflector', 'FCS Reflector']],
  ] as const)('offers the catalogue in its order under the field labels (%s)', (lang, labels) => {
    mountPanel('vornik', lang)
    const options = w().findAll('[data-testid=monitor-source] option')
    expect(options.map((o) => o.text())).toEqual(labels)
    expect(options.map((o) => o.attributes('value'))).toEqual(['vornik', 'mmdvm', 'hambox', 'bm', 'ysf', 'dstar', 'p25', 'nxdn', 'fcs'])
  })

  it('hands a change to changeSource and shows the source the configuration then holds', async () => {
    const { view } = mountPanel('vornik')
    await w().get('[data-testid=monitor-source]').setValue('hambox')
    expect(view.calls).toEqual([['changeSource', 'hambox']])
    expect((w().get('[data-testid=monitor-source]').element as HTMLSelectElement).value).toBe('hambox')
    expect(w().get('[data-testid=monitor-address-label]').text()).toBe('HAMBOX 地址')
  })

  it('follows a language switch at once', async () => {
    const { language } = mountPanel('bm')
    language.value = 'en'
    await nextTick()
    expect(w().get('[data-testid=monitor-address-label]').text()).toBe('BM Talkgroup')
    expect(w().get('[data-testid=monitor-refresh]').text()).toBe('Refresh')
    expect(w().get('[data-testid=monitor-address-clear]').attributes('title')).toBe('Clear BM TG')
  })
})

describe('each source kind has its own fields', () => {
  it.each([
    // source, field label, bound field, placeholder, clear tooltip, timeslot, protocol
    ['vornik', 'Vornik 地址', 'host', '192.168.40.3', '清空 Vornik', false, true],
    ['mmdvm', 'MMDVM 地址', 'mmdvmHost', '192.168.31.119', '清空 MMDVM', true, false],
    ['hambox', 'HAMBOX 地址', 'hamboxHost', '192.168.31.120', '清空 HAMBOX', false, false],
    ['bm', 'BM 通话组', 'bmTalkgroup', '46001', '清空 BM TG', false, false],
  ] as const)('%s: an address field labelled %s bound to %s', async (source, label, field, placeholder, clearTitle, timeslot, protocol) => {
    const { view } = mountPanel(source)
    expect(w().get('[data-testid=monitor-address-label]').text()).toBe(label)
    expect(address().attributes('data-address')).toBe(field)
    expect(address().attributes('placeholder')).toBe(placeholder)
    expect(address().attributes('readonly')).toBeUndefined()
    expect(address().attributes('inputmode')).toBe(source === 'bm' ? 'numeric' : undefined)
    expect(exists('monitor-timeslot')).toBe(timeslot)
    expect(exists('monitor-protocol')).toBe(protocol)
    expect(exists('monitor-target')).toBe(false)

    await address().setValue('10.0.0.7')
    expect(view.config[field]).toBe('10.0.0.7')
    const clear = w().get('[data-testid=monitor-address-clear]')
    expect(clear.attributes('title')).toBe(clearTitle)
    await clear.trigger('click')
    expect(view.config[field]).toBe('')
    expect(w().get('[data-testid=monitor-address-clear]').attributes('disabled')).toBeDefined()
    expect(document.activeElement).toBe(address().element)
  })

  it.each([
    ['p25', 'P25 反射器'],
    ['nxdn', 'NXDN 反射器'],
    ['fcs', 'FCS 反射器'],
  ] as const)('the placeholder source %s shows its placeholder text read-only', (source, label) => {
    mountPanel(source)
    expect(w().get('[data-testid=monitor-address-label]').text()).toBe(label)
    expect(address().attributes('readonly')).toBeDefined()
    expect((address().element as HTMLInputElement).value).toBe('监听功能待开发')
    expect(exists('monitor-address-clear')).toBe(false)
    expect(exists('monitor-timeslot') || exists('monitor-protocol')).toBe(false)
  })

  it.each([
    ['ysf', 'zh', '监听功能待开放'],
    ['dstar', 'en', 'Monitoring not available yet'],
  ] as const)('a network source without targets (%s) says monitoring is not available yet (%s)', (source, lang, text) => {
    mountPanel(source, lang)
    expect(address().attributes('readonly')).toBeDefined()
    expect((address().element as HTMLInputElement).value).toBe(text)
  })

  it('a network source with targets offers their labels, bound to networkTarget', async () => {
    const { view } = mountPanel('ysf')
    view.targets.value = [
      { value: '37441', label: 'CN China 37441' },
      { value: '12345', label: 'US Test 12345' },
    ]
    view.config.networkTarget = '37441'
    await nextTick()
    expect(exists('monitor-address')).toBe(false)
    const select = w().get('[data-testid=monitor-target]')
    expect(select.findAll('option').map((o) => o.text())).toEqual(['CN China 37441', 'US Test 12345'])
    await select.setValue('12345')
    expect(view.config.networkTarget).toBe('12345')
  })

  it('marks stand-in reflectors in the picker, in the current language, and real ones not at all', async () => {
    const { view, language } = mountPanel('dstar')
    view.targets.value = [{ value: 'XLX004-C', label: 'XLX004 C · 示例', standIn: true }]
    await nextTick()
    const select = (): ReturnType<VueWrapper['get']> => w().get('[data-testid=monitor-target]')
    expect(select().findAll('option').map((o) => o.text())).toEqual(['［示例］ XLX004 C · 示例'])
    expect(select().attributes('title')).toContain('CORVANE_REFLECTORS_FILE')
    language.value = 'en'
    await nextTick()
    expect(select().findAll('option').map((o) => o.text())).toEqual(['[stand-in] XLX004 C · 示例'])
    expect(select().attributes('title')).toMatch(/^These reflectors are built-in stand-ins/)

    view.targets.value = [{ value: 'XLX999-A', label: 'XLX999 A · Club' }]
    await nextTick()
    expect(select().findAll('option').map((o) => o.text())).toEqual(['XLX999 A · Club'])
    expect(select().attributes('title')).toBeUndefined()
  })

  it('binds the timeslot, the protocol and Auto', async () => {
    const { view } = mountPanel('mmdvm')
    const slots = w().get('[data-testid=monitor-timeslot]')
    expect(slots.findAll('option').map((o) => [o.attributes('value'), o.text()])).toEqual([
      ['all', '全部'],
      ['TS1', 'TS1'],
      ['TS2', 'TS2'],
    ])
    await slots.setValue('TS2')
    expect(view.config.mmdvmTimeslot).toBe('TS2')
    await w().get('[data-testid=monitor-auto]').setValue(true)
    expect(view.config.autoRefresh).toBe(true)

    view.config.source = 'vornik'
    await nextTick()
    await w().get('[data-testid=monitor-protocol]').setValue('wss')
    expect(view.config.protocol).toBe('wss')
  })
})

describe('Refresh', () => {
  it.each([
    ['vornik', 'zh', '刷新 Vornik 候选'],
    ['vornik', 'en', 'Refresh Vornik candidates'],
    ['mmdvm', 'zh', '刷新 MMDVM Last Heard'],
    ['hambox', 'en', 'Refresh HAMBOX Last Heard'],
    ['bm', 'zh', '刷新 BrandMeister Last Heard'],
    ['bm', 'en', 'Refresh BrandMeister Last Heard'],
    ['ysf', 'zh', '准备接入 YSF 网络监听'],
    ['dstar', 'zh', '准备接入 D-Star / XLX 网络监听'],
    ['dstar', 'en', 'Preparing D-Star / XLX Reflector network monitoring'],
    ['p25', 'en', 'Refresh Vornik candidates'],
  ] as const)('%s in %s has the tooltip "%s"', (source, lang, title) => {
    mountPanel(source, lang)
    expect(w().get('[data-testid=monitor-refresh]').attributes('title')).toBe(title)
  })

  it('calls refresh, and is disabled with a spinning icon while busy', async () => {
    const { view } = mountPanel('mmdvm')
    await w().get('[data-testid=monitor-refresh]').trigger('click')
    expect(view.calls).toEqual([['refresh']])
    view.busyFlag.value = true
    await nextTick()
    const button = w().get('[data-testid=monitor-refresh]')
    expect(button.attributes('disabled')).toBeDefined()
    expect(button.classes()).toContain('busy')
  })
})

describe('the hint line', () => {
  const PUBLIC = {
    zh: '通过网络获取公开 Dashboard 数据，延迟较大或非实时更新！建议使用本地版监听 MMDVM。',
    en: 'Public Dashboard data fetched over the network may have significant latency or may not update in real time. Use the local edition with MMDVM monitoring.',
  }
  const DOT_LOCAL = 'Windows 环境可能无法解析 .local 地址，建议填写 Vornik 设备的局域网 IP。'

  it.each([
    ['ysf', 'zh', '', PUBLIC.zh],
    ['dstar', 'en', '', PUBLIC.en],
    ['vornik', 'zh', 'vornik.local:8080', DOT_LOCAL],
    ['vornik', 'en', 'ws://Vornik.LOCAL/ws', DOT_LOCAL],
    ['vornik', 'zh', '192.168.40.3', null],
    ['vornik', 'zh', '', null],
    ['mmdvm', 'zh', 'pi-star.local', null],
  ] as const)('%s in %s with host "%s"', (source, lang, host, text) => {
    const language = ref<Language>(lang)
    const view = fakePanelView(language)
    view.config.source = source
    view.config.host = host
    wrapper = mount(withShell(testShell(language), MonitorPanel, { view }))
    const hint = wrapper.find('[data-testid=monitor-hint]')
    if (text === null) expect(hint.exists()).toBe(false)
    else expect(hint.text()).toBe(text)
  })

  it('appears and goes as the host is typed', async () => {
    const { view } = mountPanel('vornik')
    expect(exists('monitor-hint')).toBe(false)
    await address().setValue('gateway.local')
    expect(view.config.host).toBe('gateway.local')
    expect(w().get('[data-testid=monitor-hint]').text()).toBe(DOT_LOCAL)
    await address().setValue('192.168.40.3')
    expect(exists('monitor-hint')).toBe(false)
  })
})

describe('heading and status', () => {
  it('shows the texts the panel holds', () => {
    mountPanel('vornik')
    expect(w().get('[data-testid=monitor-heading]').text()).toBe('当前中继/服务器')
    expect(w().get('[data-testid=monitor-status]').text()).toBe('未连接')
  })
})

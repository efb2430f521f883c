// The monitor panel in Chromium against the real host: the source catalogue, each source's own
// fields, the placeholder sources, and the chosen source surviving a restart. Choosing MMDVM or
// HAMBOX reads its LAN address at once, so run this inside a loopback-only network namespace.
// CORVANE_SHOTS names a folder for screenshots to look at.
import path from 'node:path'
import type { Page } from 'playwright-core'
import { afterEach, describe, expect, it } from 'vitest'
import { expectNotice, logStations, openConsole, removeDir, type Console } from './entryPage'
import { FakeVornikDevice } from './fakes/vornikDevice'
import { fillHeader, readStoredKeys, waitForStored } from './shellPage'

let open: Console | null = null
let device: FakeVornikDevice | null = null
const leftovers: string[] = []
afterEach(async () => {
  await open?.close()
  open = null
  await device?.stop()
  device = null
  for (const dir of leftovers.splice(0)) removeDir(dir)
})

const CONFIG_KEY = 'corvane-vornik-config-v1'
const SOURCE = '[data-testid=monitor-source]'
const ADDRESS = '[data-testid=monitor-address]'

const shots = process.env.CORVANE_SHOTS
/** A screenshot once the notice has gone and the pointer is off the panels. */
async function shoot(page: Page, name: string): Promise<void> {
  if (!shots) return
  await page.mouse.move(0, 0)
  await page.waitForSelector('.notice-line', { state: 'detached', timeout: 5000 })
  await page.screenshot({ path: path.join(shots, `${name}.png`) })
}

async function present(page: Page, testid: string): Promise<boolean> {
  return (await page.locator(`[data-testid=${testid}]`).count()) > 0
}

async function text(page: Page, testid: string): Promise<string> {
  return ((await page.textContent(`[data-testid=${testid}]`)) ?? '').trim()
}

/** What the source panel shows of the chosen source. */
async function sourceFields(page: Page) {
  const address = page.locator(ADDRESS)
  const hasAddress = (await address.count()) > 0
  return {
    label: await text(page, 'monitor-address-label'),
    bound: hasAddress ? await address.getAttribute('data-address') : 'target',
    placeholder: hasAddress ? await address.getAttribute('placeholder') : null,
    value: hasAddress ? await address.inputValue() : null,
    readOnly: hasAddress ? (await address.getAttribute('readonly')) !== null : null,
    timeslot: await present(page, 'monitor-timeslot'),
    protocol: await present(page, 'monitor-protocol'),
    refreshTitle: await page.getAttribute('[data-testid=monitor-refresh]', 'title'),
    hint: (await present(page, 'monitor-hint')) ? await text(page, 'monitor-hint') : null,
  }
}

const PUBLIC_HINT = '通过网络获取公开 Dashboard 数据，延迟较大或非实时更新！建议使用本地版监听 MMDVM。'

describe('the source catalogue', () => {
  it('offers every source in its order under its field label, in both languages', async () => {
    open = await openConsole()
    const { page } = open
    const options = () =>
      page.$$eval(`${SOURCE} option`, (list) => list.map((o) => [(o as HTMLOptionElement).value, (o.textContent ?? '').trim()]))
    expect(await page.inputValue(SOURCE)).toBe('vornik')
    expect(await options()).toEqual([
      ['vornik', 'Vornik 地址'],
      ['mmdvm', 'MMDVM 地址'],
      ['hambox', 'HAMBOX 地址'],
      ['bm', 'BM 通话组'],
      ['ysf', 'YSF 反射器'],
      ['dstar', 'D-Star / XLX 反射器'],
      ['p25', 'P25 反射器'],
      ['nxdn', 'NXDN 反射器'],
      ['fcs', 'FCS 反射器'],
    ])
    expect(await text(page, 'monitor-heading')).toBe('当前中继/服务器')
    expect(await text(page, 'op-tx-text')).toBe('等待监听到主控呼号')
    await shoot(page, 'monitor-empty-zh')

    await page.click('[data-testid=language-button]')
    await expectNotice(page, 'Switched to English interface.')
    expect((await options()).map(([, label]) => label)).toEqual([
      'Vornik Host',
      'MMDVM Host',
      'HAMBOX Host',
      'BM Talkgroup',
      'YSF Reflector',
      'D-Star / XLX Reflector',
      'P25 Reflector',
      'NXDN Reflector',
      'FCS Reflector',
    ])
    expect(await text(page, 'op-tx-text')).toBe('Waiting for OP callsign')
    await shoot(page, 'monitor-empty-en')
  })
})

describe('each source has its own fields', () => {
  it('shows the address field, timeslot, protocol, tooltip and hint of the chosen source', async () => {
    open = await openConsole()
    const { page } = open
    const expected = {
      vornik: { label: 'Vornik 地址', bound: 'host', placeholder: '192.168.40.3', value: '', readOnly: false, timeslot: false, protocol: true, refreshTitle: '刷新 Vornik 候选', hint: null },
      mmdvm: { label: 'MMDVM 地址', bound: 'mmdvmHost', placeholder: '192.168.31.119', value: '192.168.31.119', readOnly: false, timeslot: true, protocol: false, refreshTitle: '刷新 MMDVM Last Heard', hint: null },
      hambox: { label: 'HAMBOX 地址', bound: 'hamboxHost', placeholder: '192.168.31.120', value: '192.168.31.120', readOnly: false, timeslot: false, protocol: false, refreshTitle: '刷新 HAMBOX Last Heard', hint: null },
      bm: { label: 'BM 通话组', bound: 'bmTalkgroup', placeholder: '46001', value: '46001', readOnly: false, timeslot: false, protocol: false, refreshTitle: '刷新 BrandMeister Last Heard', hint: null },
      ysf: { label: 'YSF 反射器', refreshTitle: '准备接入 YSF 网络监听', timeslot: false, protocol: false, hint: PUBLIC_HINT },
      dstar: { label: 'D-Star / XLX 反射器', refreshTitle: '准备接入 D-Star / XLX 网络监听', timeslot: false, protocol: false, hint: PUBLIC_HINT },
      p25: { label: 'P25 反射器', bound: 'none', placeholder: null, value: '监听功能待开发', readOnly: true, timeslot: false, protocol: false, refreshTitle: '刷新 Vornik 候选', hint: null },
      nxdn: { label: 'NXDN 反射器', bound: 'none', placeholder: null, value: '监听功能待开发', readOnly: true, timeslot: false, protocol: false, refreshTitle: '刷新 Vornik 候选', hint: null },
      fcs: { label: 'FCS 反射器', bound: 'none', placeholder: null, value: '监听功能待开发', readOnly: true, timeslot: false, protocol: false, refreshTitle: '刷新 Vornik 候选', hint: null },
    } as const
    for (const [source, fields] of Object.entries(expected)) {
      await page.selectOption(SOURCE, source)
      await page.waitForFunction(
        ([sel, label]) => document.querySelector(sel)?.textContent?.trim() === label,
        ['[data-testid=monitor-address-label]', fields.label] as const,
      )
      expect(await page.inputValue(SOURCE)).toBe(source)
      expect(await sourceFields(page), source).toMatchObject(fields)
    }
    // the three sources that always refresh have switched Auto on for good
    expect(await page.isChecked('[data-testid=monitor-auto]')).toBe(true)
  })

  it('shows a placeholder source as not available: its text read-only, its label as heading, the status saying so', async () => {
    open = await openConsole()
    const { page } = open
    await page.selectOption(SOURCE, 'nxdn')
    await page.waitForFunction(() => document.querySelector('[data-testid=monitor-heading]')?.textContent?.trim() === 'NXDN')
    expect(await text(page, 'monitor-status')).toBe('监听功能待开发')
    expect(await page.inputValue(ADDRESS)).toBe('监听功能待开发')
    expect(await page.getAttribute(ADDRESS, 'readonly')).not.toBeNull()
    expect(await text(page, 'recent-list')).toContain('暂无最近通联')

    await page.click('[data-testid=language-button]')
    await expectNotice(page, 'Switched to English interface.')
    // the catalogue's placeholder text is data and stays as it is; the labels follow the language
    expect(await page.inputValue(ADDRESS)).toBe('监听功能待开发')
    expect(await text(page, 'monitor-address-label')).toBe('NXDN Reflector')
    expect(await text(page, 'recent-list')).toContain('No recent QSOs')
  })

  it('warns about a .local Vornik address in the hint line', async () => {
    open = await openConsole()
    const { page } = open
    expect(await present(page, 'monitor-hint')).toBe(false)
    await page.fill(ADDRESS, 'vornik-gw.local')
    await page.waitForSelector('[data-testid=monitor-hint]')
    expect(await text(page, 'monitor-hint')).toBe('Windows 环境可能无法解析 .local 地址，建议填写 Vornik 设备的局域网 IP。')
    await page.click('[data-testid=monitor-address-clear]')
    await page.waitForSelector('[data-testid=monitor-hint]', { state: 'detached' })
  })
})

describe('the chosen source survives a restart', () => {
  it('keeps the source and its settings as typed, then a placeholder source, across host and browser restarts', async () => {
    open = await openConsole()
    let { page } = open
    await page.selectOption(SOURCE, 'mmdvm')
    await page.selectOption('[data-testid=monitor-timeslot]', 'TS2')
    await page.fill(ADDRESS, '127.0.0.1:9')
    const stored = await waitForStored(page, CONFIG_KEY, (v) => v !== undefined && JSON.parse(v).mmdvmHost === '127.0.0.1:9')
    expect(JSON.parse(stored!)).toMatchObject({ source: 'mmdvm', mmdvmHost: '127.0.0.1:9', mmdvmTimeslot: 'TS2', autoRefresh: true })

    const restart = async (): Promise<Page> => {
      const profile = open!.browser.userDataDir
      leftovers.push(profile, open!.host.home)
      await open!.close(true)
      open = await openConsole({ userDataDir: profile })
      return open.page
    }
    page = await restart()
    expect(await page.inputValue(SOURCE)).toBe('mmdvm')
    expect(await page.inputValue('[data-testid=monitor-timeslot]')).toBe('TS2')
    expect(await page.inputValue(ADDRESS)).toBe('127.0.0.1:9')
    expect(await page.isChecked('[data-testid=monitor-auto]')).toBe(true)

    await page.selectOption(SOURCE, 'fcs')
    await waitForStored(page, CONFIG_KEY, (v) => v !== undefined && JSON.parse(v).source === 'fcs')
    page = await restart()
    expect(await page.inputValue(SOURCE)).toBe('fcs')
    expect(await page.inputValue(ADDRESS)).toBe('监听功能待开发')
    await page.waitForFunction(() => document.querySelector('[data-testid=monitor-heading]')?.textContent?.trim() === 'FCS')
    const config = JSON.parse((await readStoredKeys(page))[CONFIG_KEY]!)
    // the other sources' settings stay as they were typed
    expect(config).toMatchObject({ source: 'fcs', mmdvmHost: '127.0.0.1:9', mmdvmTimeslot: 'TS2' })
  })
})

describe('the panel with a Vornik device on loopback', () => {
  const RELAY = '广州 439.460 中继'
  const STATIONS = [
    { callsign: 'BG2JKL', qth: '辽宁 沈阳' },
    { callsign: 'BI1MNO', qth: '北京 海淀' },
    { callsign: 'BA7TUV', qth: '广东 广州' },
    { callsign: 'BG5QRS', qth: '浙江 杭州' },
    { callsign: 'BH4XYZ', qth: '上海' },
    { callsign: 'BD7ABC', qth: '广东 深圳' },
    { callsign: 'BY4MOB', qth: '江苏 南京' },
  ]
  const OP = 'BG4OPX'

  const recentCallsigns = (page: Page) =>
    page.$$eval('[data-testid=recent-list] .recent-row .callsign', (cells) => cells.map((c) => (c.textContent ?? '').trim()))
  const cardCallsigns = (page: Page) =>
    page.$$eval('[data-testid=candidate-queue] .card-callsign', (cells) => cells.map((c) => (c.textContent ?? '').trim()))
  const start = (callsign: string, qth = '') =>
    device!.sendEvent({ type: 'qso', subType: 'callsign', data: { callsign, qth, relayName: RELAY, Event: 'start', isSpeaking: true } })
  const stop = (callsign: string) => device!.sendEvent({ type: 'qso', subType: 'callsign', data: { callsign, relayName: RELAY, Event: 'stop' } })

  it('lists heard stations, queues clicked rows with the logged mark, and lights the OP TX strip for the control station only', async () => {
    device = await FakeVornikDevice.start()
    device.stationName(RELAY)
    open = await openConsole()
    const { page } = open
    await fillHeader(page, { name: '周三晚间台网', controlCallsign: OP.toLowerCase(), controlQth: '江苏 南京', controlDevice: 'MMDVM 热点' })
    await logStations(page, ['BI1MNO', 'BG2JKL'])

    await page.fill(ADDRESS, device.address)
    await page.check('[data-testid=monitor-auto]')
    await device.until(() => device!.openClients('/events') > 0, 'the console to listen to live events')
    for (const station of STATIONS) {
      start(station.callsign, station.qth)
      stop(station.callsign)
    }
    await page.waitForFunction((n) => document.querySelectorAll('[data-testid=recent-list] .recent-row').length === n, STATIONS.length)
    await page.waitForFunction((relay) => document.querySelector('[data-testid=monitor-heading]')?.textContent?.trim() === relay, RELAY)
    // all heard within a minute: the newest first
    expect(await recentCallsigns(page)).toEqual(STATIONS.map((s) => s.callsign).reverse())

    for (const callsign of ['BH4XYZ', 'BI1MNO', 'BA7TUV']) {
      await page.click(`[data-testid=recent-list] .recent-row:has(.callsign:text-is("${callsign}"))`)
    }
    expect(await cardCallsigns(page)).toEqual(['BH4XYZ', 'BI1MNO', 'BA7TUV'])
    expect(await page.$$eval('[data-testid=logged-now]', (marks) => marks.map((m) => m.closest('.card')?.querySelector('.card-callsign')?.textContent?.trim()))).toEqual(['BI1MNO'])

    // the control station talks: the strip lights, the list leaves it out
    start(OP, '江苏 南京')
    await page.waitForSelector('[data-testid=op-tx-strip][data-on-air=true]')
    expect(await recentCallsigns(page)).not.toContain(OP)
    expect(await text(page, 'op-tx-callsign')).toBe(OP)
    expect(await text(page, 'op-tx-text')).toMatch(new RegExp(`^正在发射！\\d\\d:\\d\\d 正在通联 ${RELAY} Vornik$`))
    await shoot(page, 'monitor-op-on-air-zh')
    await page.click('[data-testid=language-button]')
    await expectNotice(page, 'Switched to English interface.')
    expect(await text(page, 'op-tx-text')).toMatch(/^Transmitting!\d\d:\d\d On Air /)
    await shoot(page, 'monitor-op-on-air-en')

    // another station keys up: the OP's transmission has ended, the strip keeps what was last heard
    start('BH4XYZ', '上海')
    await page.waitForSelector('[data-testid=op-tx-strip][data-on-air=false]')
    await page.waitForSelector('[data-testid=recent-list] .recent-row.speaking')
    expect((await recentCallsigns(page))[0]).toBe('BH4XYZ')
    expect(await page.getAttribute('[data-testid=candidate-queue] .card:first-child', 'class')).toContain('on-air')
    await shoot(page, 'monitor-speaking-en')
    await page.click('[data-testid=language-button]')
    await expectNotice(page, '已切换到中文界面。')
    await shoot(page, 'monitor-speaking-zh')

    // a double-click takes a card into the entry form
    await page.dblclick('[data-testid=candidate-queue] .card:has(.card-callsign:text-is("BA7TUV"))')
    expect(await page.inputValue('form.entry-form input[data-field=callsign]')).toBe('BA7TUV')
    expect(await page.inputValue('form.entry-form input[data-field=qth]')).toBe('广东 广州')
    expect(await cardCallsigns(page)).toEqual(['BH4XYZ', 'BI1MNO'])
  })
})

// A Vornik gateway on loopback through the real host and Chromium: connecting by hand, live
// speakers in the recent list, taking one into the form and logging it, the OP TX strip, the live
// events coming back by themselves after the device dropped them, a control channel that never
// opens, a refused device and the .local warning. One host and browser serve every test; each test
// starts from an empty address, so nothing of the one before is connected.
// Run inside a loopback-only network namespace. CORVANE_SHOTS names a folder for screenshots.
import path from 'node:path'
import type { Page } from 'playwright-core'
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { RESTART_DELAY_MS } from '../console/src/sources/monitorController'
import { entryField, entryValues, expectNotice, openConsole, rowCount, tableRows, waitForRowCount, type Console } from './entryPage'
import { FakeVornikDevice } from './fakes/vornikDevice'
import { restartsSettled, resetSeen as resetSeenLines, seen as seenLines, watchLines, type Seen } from './pageWatch'
import { fillHeader } from './shellPage'

const ADDRESS = '[data-testid=monitor-address]'
const REFRESH = '[data-testid=monitor-refresh]'
const ROWS = '[data-testid=recent-list] .recent-row'
const CARDS = '[data-testid=candidate-queue] .card'
const STRIP = '[data-testid=op-tx-strip]'

const STATION = '深圳 438.500 中继'
const RELAY = '广州 439.460 中继'
const CONTROL_NOTICE = 'Vornik 控制接口超时，已使用实时监听'

let open: Console
let page: Page
let device: FakeVornikDevice

const shots = process.env.CORVANE_SHOTS
async function shoot(name: string): Promise<void> {
  if (shots) await page.screenshot({ path: path.join(shots, `${name}.png`) })
}

/** Watches the status and notice lines and counts the console's settings restarts. */
const watchPage = (): Promise<void> => watchLines(page, { restartMs: RESTART_DELAY_MS })
const resetSeen = (): Promise<void> => resetSeenLines(page)
const seen = (): Promise<Seen> => seenLines(page)
/** Waits until the settings change just made has restarted monitoring. */
const settled = (): Promise<void> => restartsSettled(page)

async function text(testid: string): Promise<string> {
  return ((await page.textContent(`[data-testid=${testid}]`)) ?? '').trim()
}

async function waitForText(testid: string, expected: string | RegExp, timeout = 5000): Promise<void> {
  const [source, flags] = typeof expected === 'string' ? [null, ''] : [expected.source, expected.flags]
  await page.waitForFunction(
    ([id, literal, pattern, patternFlags]) => {
      const shown = document.querySelector(`[data-testid=${id}]`)?.textContent?.trim() ?? ''
      return pattern === null ? shown === literal : new RegExp(pattern, patternFlags).test(shown)
    },
    [testid, typeof expected === 'string' ? expected : '', source, flags] as const,
    { timeout },
  )
}

/** The recent list as shown: callsign, whether the row is highlighted as speaking, and its cells. */
async function recentRows(): Promise<Array<{ callsign: string; speaking: boolean; cells: string[] }>> {
  return page.$$eval(ROWS, (rows) =>
    rows.map((row) => ({
      callsign: (row.querySelector('.callsign')?.textContent ?? '').trim(),
      speaking: row.classList.contains('speaking'),
      cells: [...row.querySelectorAll('td')].map((cell) => (cell.textContent ?? '').trim()),
    })),
  )
}

/** Waits for the recent list to show these callsigns in this order, the first `speaking` of them highlighted. */
async function waitForRecent(callsigns: readonly string[], speaking: number): Promise<void> {
  const want = callsigns.map((callsign, i) => `${callsign}:${i < speaking}`).join(',')
  await page
    .waitForFunction(
      ([selector, expected]) =>
        [...document.querySelectorAll(selector)]
          .map((row) => `${(row.querySelector('.callsign')?.textContent ?? '').trim()}:${row.classList.contains('speaking')}`)
          .join(',') === expected,
      [ROWS, want] as const,
      { timeout: 5000 },
    )
    .catch(async (error: unknown) => {
      throw new Error(`recent list never showed ${want}; it shows ${JSON.stringify(await recentRows())}`, { cause: error })
    })
}

const cardCallsigns = (): Promise<string[]> =>
  page.$$eval(`${CARDS} .card-callsign`, (cells) => cells.map((c) => (c.textContent ?? '').trim()))

const row = (shown: string) => page.locator(`${ROWS}:has(.callsign:text-is("${shown}"))`)
const card = (shown: string) => page.locator(`${CARDS}:has(.card-callsign:text-is("${shown}"))`)

const qso = (data: Record<string, unknown>) => ({ type: 'qso', subType: 'callsign', data })
const startEvent = (callsign: string, qth = '') => qso({ callsign, qth, relayName: RELAY, Event: 'start', isSpeaking: true })
const stopEvent = (callsign: string) => qso({ callsign, relayName: RELAY, Event: 'stop', isSpeaking: false })

/** Types the address as an operator would and waits for the console to have taken it. */
async function typeAddress(address: string): Promise<void> {
  await page.fill(ADDRESS, '')
  await page.focus(ADDRESS)
  await page.keyboard.type(address)
  await settled()
}

/** Types the device's address, presses Refresh and waits for both channels. */
async function connect(): Promise<void> {
  await typeAddress(device.address)
  await page.click(REFRESH)
  await waitForText('monitor-status', /^Vornik 已连接 \d\d:\d\d:\d\d$/)
  await device.until(() => device.openClients('/events') === 1 && device.openClients('/ws') === 1, 'both channels open')
}

async function toLanguage(language: 'zh' | 'en'): Promise<void> {
  const english = (await text('monitor-address-label')) === 'Vornik Host'
  if (english === (language === 'en')) return
  await page.click('[data-testid=language-button]')
  await expectNotice(page, language === 'en' ? 'Switched to English interface.' : '已切换到中文界面。')
}

beforeAll(async () => {
  device = await FakeVornikDevice.start()
  open = await openConsole()
  page = open.page
  await watchPage()
})

afterAll(async () => {
  await open?.close()
  await device?.stop()
})

beforeEach(async () => {
  if (!device.running) await device.restart()
  device.setHandshake('/ws', 'accept')
  device.setHandshake('/events', 'accept')
  device.stationName(STATION)
  await toLanguage('zh')
  await fillHeader(page, { controlCallsign: '' })
  if ((await page.inputValue('[data-testid=monitor-protocol]')) !== 'ws') await page.selectOption('[data-testid=monitor-protocol]', 'ws')
  // An empty address restarts monitoring: every connection closes and the list empties.
  if ((await page.inputValue(ADDRESS)) !== '') await page.click('[data-testid=monitor-address-clear]')
  await settled()
  await device.until(() => device.openClients('/events') === 0 && device.openClients('/ws') === 0, 'the console to let go of the device')
  await page.waitForSelector(ROWS, { state: 'detached' })
  if (await page.isEnabled('[data-testid=queue-clear]')) await page.click('[data-testid=queue-clear]')
  await resetSeen()
})

describe('connecting a Vornik device', () => {
  it('connects only on Refresh, steps through its statuses and names the heading from the current station', async () => {
    expect(await page.isChecked('[data-testid=monitor-auto]')).toBe(false)
    const before = { ...device.handshakes }
    const requests = device.requests.length
    await typeAddress(device.address)
    // Auto is off: the typed address alone opens nothing
    expect(device.handshakes).toEqual(before)
    expect(await text('monitor-status')).toBe('未连接')
    expect(await text('monitor-heading')).toBe('当前中继/服务器')

    await page.click(REFRESH)
    await waitForText('monitor-status', /^Vornik 已连接 \d\d:\d\d:\d\d$/)
    expect(await text('monitor-heading')).toBe(STATION)
    const { statuses } = await seen()
    expect(statuses.slice(0, 3)).toEqual(['未连接', '连接 Vornik 实时事件', '实时事件已连接'])
    expect(statuses.slice(3)).toEqual([expect.stringMatching(/^Vornik 已连接 \d\d:\d\d:\d\d$/)])
    expect(device.handshakes).toEqual({ '/ws': before['/ws'] + 1, '/events': before['/events'] + 1 })
    expect(device.requests.slice(requests).map((request) => request.text)).toEqual(['{"type":"station","subType":"getCurrent","data":{}}'])
    expect(await page.isEnabled(REFRESH)).toBe(true)

    // another Refresh reads the station again over the same two connections
    device.stationName('北京 439.000 中继')
    await page.click(REFRESH)
    await waitForText('monitor-heading', '北京 439.000 中继')
    await waitForText('monitor-status', /^实时监听中 \d\d:\d\d:\d\d$/)
    expect(device.handshakes).toEqual({ '/ws': before['/ws'] + 1, '/events': before['/events'] + 1 })
  })

  it('shows a refused connection with its failure text and closes everything', async () => {
    const gone = await FakeVornikDevice.start()
    const address = gone.address
    await gone.stop()
    await toLanguage('en')
    await resetSeen()
    await typeAddress(address)
    await page.click(REFRESH)
    await expectNotice(page, `实时事件连接失败：ws://${address}/events`)
    await waitForText('monitor-status', 'Connection failed')
    const { statuses } = await seen()
    // the switch turned the shown status into English at once; every later one is English too
    expect(statuses).toEqual(['Not connected', 'Connecting Vornik live events', 'Live events unavailable', 'Connection failed'])
    expect(await page.isEnabled(REFRESH)).toBe(true)
    expect(await text('recent-list')).toContain('No recent QSOs')
  })

  it('warns about a .local address in the hint line and takes the protocol from a typed scheme', async () => {
    await typeAddress('wss://Gateway.LOCAL:8443/ws')
    await page.waitForSelector('[data-testid=monitor-hint]')
    expect(await text('monitor-hint')).toBe('Windows 环境可能无法解析 .local 地址，建议填写 Vornik 设备的局域网 IP。')
    expect(await page.inputValue('[data-testid=monitor-protocol]')).toBe('wss')

    // a whole URL with a full-width colon, a path and a query reaches the same device over ws
    await typeAddress(`http://127.0.0.1：${device.port}/ws?from=browser`)
    await page.waitForSelector('[data-testid=monitor-hint]', { state: 'detached' })
    expect(await page.inputValue('[data-testid=monitor-protocol]')).toBe('ws')
    await page.click(REFRESH)
    await waitForText('monitor-status', /^Vornik 已连接 \d\d:\d\d:\d\d$/)
    await device.until(() => device.openClients('/events') === 1 && device.openClients('/ws') === 1, 'both channels open')
    expect(await text('monitor-heading')).toBe(STATION)
  })
})

describe('live speakers', () => {
  it('lists speakers newest first with the speaker on top, ends speaking on a stop and reads glued frames piece by piece', async () => {
    await connect()
    const heartbeat = { type: 'system', subType: 'heartbeat', data: {} }
    device.sendEvent(startEvent('bg5qrs/m', '浙江 杭州'))
    await waitForRecent(['BG5QRS/M'], 1)
    await waitForText('monitor-status', '实时 BG5QRS')
    // the live events name the repeater now
    await waitForText('monitor-heading', RELAY)

    device.sendEvent(stopEvent('BG5QRS'), startEvent('BD7ABC', '广东 深圳'))
    await waitForRecent(['BD7ABC', 'BG5QRS/M'], 1)
    // a new speaker while one is on the air ends the other
    device.sendEvent(startEvent('BH4XYZ', '上海'))
    await waitForRecent(['BH4XYZ', 'BD7ABC', 'BG5QRS/M'], 1)

    // one frame: a stop, a heartbeat and a start written back to back
    device.sendEvent(`${JSON.stringify(stopEvent('BH4XYZ'))}${JSON.stringify(heartbeat)}${JSON.stringify(startEvent('BA7TUV', '广东 广州'))}`)
    await waitForRecent(['BA7TUV', 'BH4XYZ', 'BD7ABC', 'BG5QRS/M'], 1)
    await waitForText('monitor-status', '实时 BA7TUV')

    // a stop that names nobody ends the current speaker
    device.sendEvent(qso({ Event: 'stop' }))
    await waitForRecent(['BA7TUV', 'BH4XYZ', 'BD7ABC', 'BG5QRS/M'], 0)

    const cells = (await recentRows()).map((r) => r.cells)
    const minute = /^\d{4}-\d\d-\d\d \d\d:\d\d$/
    expect(cells[0]).toEqual(['BA7TUV', expect.stringMatching(minute), '广东 广州', '-', '-', 'Vornik'])
    expect(cells[3]).toEqual(['BG5QRS/M', expect.stringMatching(minute), '浙江 杭州', '-', '-', 'Vornik'])
    // frames of other kinds and broken pieces change nothing
    device.sendEvent(heartbeat, '{"type":"qso",', qso({ Event: 'start' }))
    device.sendEvent(startEvent('BI3RXC', '四川 成都'))
    await waitForRecent(['BI3RXC', 'BA7TUV', 'BH4XYZ', 'BD7ABC', 'BG5QRS/M'], 1)
  })

  it('queues a clicked row, fills the form from a double-clicked card, logs it on Enter and marks its card as logged', async () => {
    await connect()
    for (const [callsign, qth] of [['bg5qrs/m', '浙江 杭州'], ['BA7TUV', '广东 广州'], ['BD7ABC', '广东 深圳']]) {
      device.sendEvent(startEvent(callsign!, qth), stopEvent(callsign!))
    }
    device.sendEvent(startEvent('BH4XYZ', '上海'))
    await waitForRecent(['BH4XYZ', 'BD7ABC', 'BA7TUV', 'BG5QRS/M'], 1)

    await row('BG5QRS/M').click()
    await expectNotice(page, '已加入备选区 BG5QRS')
    await row('BH4XYZ').click()
    await row('BA7TUV').click()
    expect(await cardCallsigns()).toEqual(['BG5QRS/M', 'BH4XYZ', 'BA7TUV'])
    // the queued speaker's card is lit while the list shows it speaking
    expect(await card('BH4XYZ').getAttribute('class')).toContain('on-air')
    await shoot('vornik-stations-zh')

    // a prefix left in the form goes: the station is entered under its bare callsign
    await page.fill(entryField('prefix'), 'VR2')
    await card('BG5QRS/M').dblclick()
    await expectNotice(page, '已选取 BG5QRS')
    expect(await entryValues(page)).toMatchObject({
      prefix: '',
      callsign: 'BG5QRS',
      qth: '浙江 杭州',
      mode: 'Vornik',
      power: 'L',
      signal: '59',
      antenna: '原装',
      remarks: `首次参与 / 最近发言 / 中继 ${RELAY} / 最近发言`,
    })
    expect(await cardCallsigns()).toEqual(['BH4XYZ', 'BA7TUV'])

    const rows = await rowCount(page)
    await page.focus(entryField('callsign'))
    await page.keyboard.press('Enter')
    await waitForRowCount(page, rows + 1)
    expect((await tableRows(page))[0]).toMatchObject({ callsign: 'BG5QRS', qth: '浙江 杭州', mode: 'Vornik' })

    // heard again and queued: the card says the station is in the log, and taking it is refused
    await row('BG5QRS/M').click()
    await card('BG5QRS/M').locator('[data-testid=logged-now]').waitFor()
    expect(await card('BG5QRS/M').locator('[data-testid=logged-now]').textContent()).toBe('本次已记录')
    await card('BG5QRS/M').dblclick()
    await expectNotice(page, 'BG5QRS 本次已记录，不再重复录入')
    expect(await cardCallsigns()).toEqual(['BH4XYZ', 'BA7TUV'])
    expect(await page.inputValue(entryField('callsign'))).toBe('')

    // in English the notes carry the label's English form
    await toLanguage('en')
    await row('BG5QRS/M').click()
    await card('BG5QRS/M').locator('[data-testid=logged-now]').waitFor()
    expect(await card('BG5QRS/M').locator('[data-testid=logged-now]').textContent()).toBe('Logged now')
    await shoot('vornik-stations-en')
    await card('BA7TUV').dblclick()
    await expectNotice(page, 'Selected BA7TUV')
    expect(await entryValues(page)).toMatchObject({
      prefix: '',
      callsign: 'BA7TUV',
      qth: '广东 广州',
      remarks: `First check-in / Recent Talk / Repeater ${RELAY} / 最近发言`,
    })
    await page.focus(entryField('callsign'))
    await page.keyboard.press('Enter')
    await waitForRowCount(page, rows + 2)
    expect((await tableRows(page))[0]).toMatchObject({ callsign: 'BA7TUV', qth: '广东 广州' })
  })

  it('logs five callers by click, double-click and Enter while the device keeps talking', async () => {
    await connect()
    const callers = [
      ['BG2KAQ', '辽宁 大连'],
      ['BA4RTE', '江苏 无锡'],
      ['BH7PLM', '广东 佛山'],
      ['BD6WNX', '福建 厦门'],
      ['BI5JHC', '浙江 宁波'],
    ] as const
    for (const [callsign, qth] of callers) device.sendEvent(startEvent(callsign, qth), stopEvent(callsign))
    await waitForRecent(callers.map(([callsign]) => callsign).reverse(), 0)

    // two stations keep keying up in turn above the callers, with heartbeats in between
    let turn = 0
    const chatter = setInterval(() => {
      turn += 1
      device.sendEvent({ type: 'system', subType: 'heartbeat', data: {} }, startEvent(turn % 2 === 0 ? 'BD1TLK' : 'BD2TLK', '天津'))
    }, 200)
    const rows = await rowCount(page)
    try {
      await row('BD1TLK').waitFor()
      await row('BD2TLK').waitFor()
      for (const [index, [callsign, qth]] of callers.entries()) {
        await row(callsign).click()
        await card(callsign).dblclick()
        await expectNotice(page, `已选取 ${callsign}`)
        expect(await entryValues(page)).toMatchObject({ callsign, qth, remarks: `首次参与 / 最近发言 / 中继 ${RELAY} / 最近发言` })
        await page.focus(entryField('callsign'))
        await page.keyboard.press('Enter')
        await waitForRowCount(page, rows + index + 1)
      }
    } finally {
      clearInterval(chatter)
    }
    const logged = (await tableRows(page)).slice(0, callers.length)
    expect(logged.map((r) => [r.callsign, r.qth])).toEqual(callers.map(([callsign, qth]) => [callsign, qth]).reverse())
    expect(await cardCallsigns()).toEqual([])
    expect((await recentRows()).slice(0, 2).map((r) => r.callsign).sort()).toEqual(['BD1TLK', 'BD2TLK'])
  })

  it('lights the OP TX strip while the control station talks, keeps it out of the list and ends it on its stop', async () => {
    await fillHeader(page, { controlCallsign: 'bg4opx' })
    await connect()
    expect(await text('op-tx-callsign')).toBe('BG4OPX')
    expect(await text('op-tx-text')).toBe('等待监听到主控呼号')

    device.sendEvent(startEvent('BD4KWT', '江苏 苏州'), stopEvent('BD4KWT'))
    await waitForRecent(['BD4KWT'], 0)
    device.sendEvent(startEvent('BG4OPX', '江苏 南京'))
    await page.waitForSelector(`${STRIP}[data-on-air=true]`)
    expect(await text('op-tx-text')).toMatch(new RegExp(`^正在发射！\\d\\d:\\d\\d 正在通联 ${RELAY} Vornik$`))
    expect((await recentRows()).map((r) => r.callsign)).toEqual(['BD4KWT'])

    device.sendEvent(stopEvent('BG4OPX'))
    await page.waitForSelector(`${STRIP}[data-on-air=false]`)
    expect(await text('op-tx-text')).toMatch(new RegExp(`^\\d\\d:\\d\\d 最近发言 ${RELAY} Vornik$`))
    expect(await text('op-tx-callsign')).toBe('BG4OPX')
    expect((await recentRows()).map((r) => r.callsign)).toEqual(['BD4KWT'])
  })
})

describe('a device that comes and goes', () => {
  it('shows the dropped live events as reconnecting and tries again every 5 s until they are back, also after the plug was pulled', async () => {
    await connect()
    device.sendEvent(startEvent('BG7ZDQ'), stopEvent('BG7ZDQ'))
    await waitForRecent(['BG7ZDQ'], 0)

    // the device drops the live events
    let handshakes = device.handshakes['/events']
    let lostAt = Date.now()
    device.closeClients('/events')
    await waitForText('monitor-status', '实时事件重连中')
    await device.until(() => device.handshakes['/events'] > handshakes && device.openClients('/events') === 1, 'the live events to reconnect', 15_000)
    // the schedule, not a retry at once
    expect(Date.now() - lostAt).toBeGreaterThanOrEqual(4800)
    await waitForText('monitor-status', '实时事件已连接')
    device.sendEvent(startEvent('BH1VEQ'))
    await waitForRecent(['BH1VEQ', 'BG7ZDQ'], 1)
    device.sendEvent(stopEvent('BH1VEQ'))
    await waitForRecent(['BH1VEQ', 'BG7ZDQ'], 0)

    // the plug is pulled; the device comes back but turns the first attempt away; the next one, 5 s
    // later, gets through, and the console says so without the operator doing anything
    lostAt = Date.now()
    await device.stop()
    await waitForText('monitor-status', '实时事件重连中')
    device.setHandshake('/events', 'refuse')
    await device.restart()
    handshakes = device.handshakes['/events']
    await device.until(() => device.handshakes['/events'] === handshakes + 1, 'a reconnect attempt', 15_000)
    const refusedAt = Date.now()
    expect(refusedAt - lostAt).toBeGreaterThanOrEqual(4800)
    expect(await text('monitor-status')).toBe('实时事件重连中')
    device.setHandshake('/events', 'accept')
    await device.until(() => device.openClients('/events') === 1, 'the live events to reconnect after the restart', 15_000)
    expect(Date.now() - refusedAt).toBeGreaterThanOrEqual(4800)
    expect(device.handshakes['/events']).toBe(handshakes + 2)
    await waitForText('monitor-status', '实时事件已连接')
    device.sendEvent(startEvent('BY4MOB'))
    await waitForRecent(['BY4MOB', 'BH1VEQ', 'BG7ZDQ'], 1)
    expect(await text('monitor-heading')).toBe(RELAY)
    expect((await seen()).notices).toEqual([])
  })

  it('goes on from the live events alone when the control channel never opens, its notice at most once in 30 s', async () => {
    device.setHandshake('/ws', 'hold')
    await typeAddress(device.address)
    await page.click(REFRESH)
    await device.until(() => device.openClients('/events') === 1 && device.heldHandshakes() === 1, 'live events open, control held')
    await waitForText('monitor-status', '实时事件已连接')
    // the live events work while the control channel is still waiting
    device.sendEvent(startEvent('BG2JKL', '辽宁 沈阳'))
    await waitForRecent(['BG2JKL'], 1)

    await expectNoticeWithin(CONTROL_NOTICE, 10_000)
    await waitForText('monitor-status', /^实时监听中 \d\d:\d\d:\d\d$/)
    expect(await page.isEnabled(REFRESH)).toBe(true)
    expect(await text('monitor-heading')).toBe(RELAY)
    device.sendEvent(stopEvent('BG2JKL'), startEvent('BI1MNO', '北京 海淀'))
    await waitForRecent(['BI1MNO', 'BG2JKL'], 1)

    // the next Refresh tries the control channel again; it fails the same way, without a second notice
    const held = device.handshakes['/ws']
    await page.click(REFRESH)
    await device.until(() => device.handshakes['/ws'] === held + 1, 'a second control attempt')
    await page.waitForFunction((selector) => !document.querySelector<HTMLButtonElement>(selector)?.disabled, REFRESH, { timeout: 10_000 })
    await waitForText('monitor-status', /^实时监听中 \d\d:\d\d:\d\d$/)
    expect((await seen()).notices.filter((notice) => notice === CONTROL_NOTICE)).toHaveLength(1)
    expect(device.openClients('/events')).toBe(1)
    device.sendEvent(stopEvent('BI1MNO'))
    await waitForRecent(['BI1MNO', 'BG2JKL'], 0)
  })
})

async function expectNoticeWithin(notice: string, timeout: number): Promise<void> {
  await page.waitForFunction(
    (t) => (document.querySelector('.notice-line')?.textContent ?? '').trim() === t,
    notice,
    { timeout },
  )
}

// The network monitors in Chromium against the real host: a BrandMeister talkgroup through a fake
// Socket.IO feed, YSF reflectors and D-Star modules through the host to a fake remote service, the
// YSF directory through the host's proxy. Every outside address is pointed at loopback fakes, and
// the whole run belongs inside a loopback-only network namespace.
import { writeFileSync } from 'node:fs'
import path from 'node:path'
import type { Page } from 'playwright-core'
import { afterEach, describe, expect, it } from 'vitest'
import { entryField, expectNotice, openConsole, rowCount, waitForRowCount, type Console } from './entryPage'
import { FakeBrandmeisterFeed } from './fakes/brandmeisterFeed'
import { FakeNetworkServices } from './fakes/networkServices'
import { removeDir, tempDir } from './harness'
import { fillHeader } from './shellPage'

let open: Console | null = null
let feed: FakeBrandmeisterFeed | null = null
let services: FakeNetworkServices | null = null
afterEach(async () => {
  await open?.close()
  open = null
  await feed?.stop()
  feed = null
  await services?.stop()
  services = null
})

const SOURCE = '[data-testid=monitor-source]'
const TARGET = '[data-testid=monitor-target]'
const OP = 'BG4OPX'

/** Starts the fakes and the console on them; `prepare` scripts the services before the console starts. */
async function start(prepare?: (s: FakeNetworkServices) => void, env: Record<string, string> = {}): Promise<Page> {
  feed = await FakeBrandmeisterFeed.start()
  services = await FakeNetworkServices.start()
  prepare?.(services)
  open = await openConsole({
    env: {
      CORVANE_BRANDMEISTER_FEED_BASE: feed.base,
      CORVANE_BRANDMEISTER_API_BASE: services.base,
      CORVANE_REMOTE_BASE: services.remoteBase,
      CORVANE_YSF_DIRECTORY_URL: services.directoryUrl,
      ...env,
    },
  })
  await fillHeader(open.page, { controlCallsign: OP })
  return open.page
}

async function text(page: Page, testid: string): Promise<string> {
  return ((await page.textContent(`[data-testid=${testid}]`)) ?? '').trim()
}

async function waitForText(page: Page, testid: string, expected: string | RegExp, timeout = 10_000): Promise<void> {
  const source = typeof expected === 'string' ? { text: expected } : { pattern: expected.source }
  await page.waitForFunction(
    ([id, want]) => {
      const shown = document.querySelector(`[data-testid=${id}]`)?.textContent?.trim() ?? ''
      return 'text' in want ? shown === want.text : new RegExp(want.pattern).test(shown)
    },
    [testid, source] as const,
    { timeout },
  )
}

const recentCallsigns = (page: Page) =>
  page.$$eval('[data-testid=recent-list] .recent-row .callsign', (cells) => cells.map((c) => (c.textContent ?? '').trim()))

async function waitForRecent(page: Page, callsigns: readonly string[]): Promise<void> {
  await page.waitForFunction(
    (want) => {
      const shown = [...document.querySelectorAll('[data-testid=recent-list] .recent-row .callsign')].map((c) => (c.textContent ?? '').trim())
      return JSON.stringify(shown) === JSON.stringify(want)
    },
    callsigns,
    { timeout: 10_000 },
  )
}

const row = (callsign: string) => `[data-testid=recent-list] .recent-row:has(.callsign:text-is("${callsign}"))`

/** Queues a heard station, takes its card into the entry form and logs it with Enter. */
async function logFromList(page: Page, callsign: string): Promise<void> {
  const before = await rowCount(page)
  await page.click(row(callsign))
  const card = `[data-testid=candidate-queue] .card:has(.card-callsign:text-is("${callsign}"))`
  await page.dblclick(card)
  expect(await page.inputValue(entryField('callsign'))).toBe(callsign)
  await page.focus(entryField('callsign'))
  await page.keyboard.press('Enter')
  await waitForRowCount(page, before + 1)
}

function localText(date: Date): string {
  const two = (n: number) => String(n).padStart(2, '0')
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} ${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`
}

describe('a BrandMeister talkgroup', () => {
  it('fills with history then live calls, logs a caller, lights OP TX for the control station, and reconnects after the feed drops it', async () => {
    const page = await start()
    const now = Math.floor(Date.now() / 1000)
    const record = (callsign: string, fields: Record<string, unknown>) => ({ SourceCall: callsign, DestinationID: 46001, DestinationName: 'China', ...fields })
    feed!.history = [
      record('BA1AAA', { SessionID: 'h1', SourceID: 4600101, Start: now - 300, Stop: now - 290, Event: 'Session-Stop' }),
      record('BG5OTH', { SessionID: 'h9', DestinationID: 91, Start: now - 250 }),
      record('BD7BBB', { SessionID: 'h2', SourceID: 4600102, Start: now - 200, Stop: now - 185, Event: 'Session-Stop' }),
    ]
    services!.devices['4600177'] = { city: 'Beijing', country: 'China', hardware: 'MMDVM_HS', firmware: '1.6', pep: 5 }

    await page.selectOption(SOURCE, 'bm')
    await feed!.until(() => feed!.received.some((e) => e.event === 'searchMongo'), 'the history request')
    expect(feed!.received.map((e) => e.event)).toEqual(['join', 'searchMongo'])
    expect(feed!.received[0]?.args).toEqual(['dst_46001'])
    await waitForRecent(page, ['BD7BBB', 'BA1AAA'])
    expect(await text(page, 'monitor-heading')).toBe('BrandMeister TG46001')
    expect(await text(page, 'monitor-status')).toMatch(/^BM BD7BBB \d\d:\d\d:\d\d$/)

    feed!.sendLive(record('BH1XYZ', { SessionID: 'l1', SourceID: 4600177, Start: now, Event: 'Session-Start' }))
    await waitForRecent(page, ['BH1XYZ', 'BD7BBB', 'BA1AAA'])
    expect(await page.getAttribute(row('BH1XYZ'), 'class')).toContain('speaking')
    // the device record, looked up through the host, names the radio and the power
    await page.locator(row('BH1XYZ'), { hasText: 'MMDVM_HS / 1.6' }).waitFor()
    expect(await page.textContent(row('BH1XYZ'))).toContain('5W')
    expect(services!.asked).toContain('/v2/device/4600177')

    await logFromList(page, 'BH1XYZ')

    // the control station keys up: the strip lights, the list leaves it out, the hold then runs out
    feed!.sendLive(record(OP, { SessionID: 'op1', SourceID: 4600999, Start: now, Event: 'Session-Start' }))
    await page.waitForSelector('[data-testid=op-tx-strip][data-on-air=true]')
    expect(await text(page, 'op-tx-callsign')).toBe(OP)
    expect(await text(page, 'op-tx-text')).toMatch(/^正在发射！\d\d:\d\d BM实时 BrandMeister TG46001 DMR$/)
    expect(await recentCallsigns(page)).not.toContain(OP)
    await page.waitForSelector('[data-testid=op-tx-strip][data-on-air=false]', { timeout: 12_000 })

    // the feed drops the console: it says so once and connects again by itself, without a click
    // (no history this time, so that the live status is the last word)
    feed!.history = []
    feed!.dropConnections()
    await waitForText(page, 'monitor-status', /^BM 网络已断开，2 秒后重连$/)
    await expectNotice(page, 'BM 网络已断开，正在自动重连')
    await feed!.until(() => feed!.connections === 2, 'the reconnect')
    await waitForText(page, 'monitor-status', /^BM 实时监听中 \d\d:\d\d:\d\d$/)
    await expectNotice(page, '已恢复 · BM DMR')
  })

  it('says the feed cannot be reached and leaves the console usable', async () => {
    const page = await start()
    await feed!.stop()
    feed = null
    await page.selectOption(SOURCE, 'bm')
    await expectNotice(page, 'BM 网络连接失败，请稍后重试')
    await waitForText(page, 'monitor-status', /^BM 网络已断开，\d+ 秒后重连$/)
    await page.focus(entryField('callsign'))
    await page.keyboard.type('BA4QQQ')
    await page.keyboard.press('Enter')
    await waitForRowCount(page, 1)
  })
})

describe('a YSF reflector and a D-Star module', () => {
  it('reads the directory once, offers the verified reflectors, lists their rows and logs a caller from each', async () => {
    const heard = localText(new Date())
    const page = await start((s) => {
      s.directoryPage = {
        status: 200,
        contentType: 'text/html; charset=utf-8',
        body: '<table><tr><td data-label="Reflector ID">YSF-46004</td><td data-label="Reflector Name">Directory Name</td></tr></table>',
      }
    })
    services!.ysfRows = {
      ok: true,
      rows: [
        { callsign: 'BG4ABCFT3D', timeText: heard, status: 'TX', radio: 'FT3D', gateway: 'BG4ABC-GW', target: 'ALL', stream: '1' },
        { callsign: 'BH4XYZ', timeText: heard, status: 'idle', radio: '', gateway: '', target: '', stream: '2' },
        { callsign: OP, timeText: heard, status: 'idle' },
      ],
    }
    services!.dstarRows = { ok: true, rows: [{ callsign: 'BD7DST', timeText: heard, module: 'E', isSpeaking: false, suffix: 'ID51', via: 'XLX355-E' }] }

    await page.selectOption(SOURCE, 'ysf')
    const options = await page.$$eval(`${TARGET} option`, (list) => list.map((o) => (o as HTMLOptionElement).value))
    expect(options).toEqual(['YSF-18829', 'YSF-46004', 'YSF-46008', 'YSF-46059'])
    expect(await page.$eval(`${TARGET} option[value=YSF-46004]`, (o) => o.textContent ?? '')).not.toContain('Directory Name')
    await waitForRecent(page, ['BG4ABC', 'BH4XYZ'])
    // the control station's row lights the strip after every read
    await page.waitForSelector('[data-testid=op-tx-strip][data-on-air=true]')
    // the source started after the directory step: its page was read through the host's proxy (no
    // need for the CSV), and the built-in record of a verified reflector wins over the directory's
    expect(services!.asked.filter((t) => t.startsWith('/ysf-reflectors/'))).toEqual(['/ysf-reflectors/'])
    const ysf = services!.queries('/checkin/api/ysf/last-heard')
    expect(ysf[0]?.get('url')).toMatch(/^http:\/\/ysf18829\./)
    await waitForText(page, 'monitor-status', /^YSF 状态已刷新 · ysf18829\.[a-z.-]+:42000$/)
    expect(await text(page, 'monitor-heading')).toMatch(/^YSF-18829 /)
    expect(await page.getAttribute(row('BG4ABC'), 'class')).toContain('speaking')
    expect(await page.textContent(row('BG4ABC'))).toContain('FT3D')
    await logFromList(page, 'BH4XYZ')

    await page.selectOption(SOURCE, 'dstar')
    expect(await page.$$eval(`${TARGET} option`, (list) => list.length)).toBe(17)
    await page.selectOption(TARGET, 'XLX355-E')
    await services!.until(() => services!.queries('/checkin/api/dstar/last-heard').some((q) => q.get('module') === 'E'), 'module E')
    await waitForRecent(page, ['BD7DST'])
    await waitForText(page, 'monitor-status', 'D-Star 已刷新 · XLX355 E')
    await logFromList(page, 'BD7DST')
    expect(await rowCount(page)).toBe(2)
  })

  it('shows a dashboard that cannot be read with its own text and an empty list', async () => {
    const page = await start()
    services!.ysfRows = { ok: false, error: 'Reflector dashboard offline' }
    await page.selectOption(SOURCE, 'ysf')
    await expectNotice(page, 'Reflector dashboard offline')
    await waitForText(page, 'monitor-status', '该反射器 Dashboard 暂时无法读取')
    expect(await recentCallsigns(page)).toEqual([])
    expect(await text(page, 'recent-list')).toContain('暂无最近通联')
  })
})

describe('reflector data from the installation', () => {
  let dir: string | null = null
  afterEach(() => {
    if (dir !== null) removeDir(dir)
    dir = null
  })

  function reflectorFile(content: string): string {
    dir = tempDir('reflectors')
    const file = path.join(dir, 'club-reflectors.json')
    writeFileSync(file, content)
    return file
  }

  it("offers the file's reflectors in place of the built-in stand-ins and reads their dashboards", async () => {
    const file = reflectorFile(
      JSON.stringify({
        ysfVerified: [{ number: '31337', name: 'Club-YSF', description: 'Ours', host: 'ysf.club.test', port: '42000', dashboardUrl: 'http://ysf.club.test/dash/' }],
        ysfFallback: [],
        dstar: [{ reflector: 'XLX777', modules: ['B'], name: 'Club XLX', url: 'http://xlx.club.test/' }],
      }),
    )
    const heard = localText(new Date())
    const page = await start(undefined, { CORVANE_REFLECTORS_FILE: file })
    services!.ysfRows = { ok: true, rows: [{ callsign: 'BG4CLB', timeText: heard, status: 'idle', stream: '1' }] }

    await page.selectOption(SOURCE, 'ysf')
    expect(await page.$$eval(`${TARGET} option`, (list) => list.map((o) => (o.textContent ?? '').trim()))).toEqual(['YSF-31337 · Club-YSF · Ours'])
    await waitForRecent(page, ['BG4CLB'])
    expect(services!.queries('/checkin/api/ysf/last-heard')[0]?.get('url')).toBe('http://ysf.club.test/dash/')

    await page.selectOption(SOURCE, 'dstar')
    expect(await page.$$eval(`${TARGET} option`, (list) => list.map((o) => (o as HTMLOptionElement).value))).toEqual(['XLX777-B'])
    expect(await page.getAttribute(TARGET, 'title')).toBeNull()
    expect(open!.host.stderr()).not.toContain('reflector data file')
  })

  it('names a malformed file once, on the host and in the console, and offers the marked built-in ones', async () => {
    const file = reflectorFile(JSON.stringify({ ysfVerified: [], ysfFallback: [], dstar: [{ reflector: 'XLX777', modules: ['B'], name: 'x', url: 'file:///etc/passwd' }] }))
    const page = await start(undefined, { CORVANE_REFLECTORS_FILE: file })
    const lines = open!.host.stderr().split('\n').filter((l) => l.includes('reflector data file'))
    expect(lines).toHaveLength(1)
    expect(lines[0]).toContain(file)
    expect(lines[0]).toContain('dstar[0].url: only http:// and https:// addresses are accepted')
    await page.waitForFunction(
      (f) => [...document.querySelectorAll('.notice-line')].some((n) => (n.textContent ?? '').includes(`反射器数据文件 ${f} 未使用`)),
      file,
      { timeout: 5000 },
    )
    await page.selectOption(SOURCE, 'dstar')
    expect(await page.$$eval(`${TARGET} option`, (list) => list.length)).toBe(17)
    expect(await page.$eval(`${TARGET} option`, (o) => (o.textContent ?? '').trim())).toMatch(/^［示例］ XLX004 C/)
  })
})

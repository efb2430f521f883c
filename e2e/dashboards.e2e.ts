// The MMDVM and HAMBOX readers in Chromium through the real host's /mmdvm-proxy, against fake
// hotspots on loopback whose pages change between refreshes. Choosing either source reads its
// default LAN address at once, so run this inside a loopback-only network namespace.
import type { Page } from 'playwright-core'
import { afterEach, describe, expect, it } from 'vitest'
import { entryField, expectNotice, logStations, openConsole, tableRows, waitForRowCount, type Console } from './entryPage'
import { FakeHamboxDashboard, HAMBOX_DATA_PATH, stampAgo } from './fakes/hamboxDashboard'
import { FakeMmdvmDashboard, type HeardRow } from './fakes/mmdvmDashboard'

let open: Console | null = null
let mmdvm: FakeMmdvmDashboard | null = null
let hambox: FakeHamboxDashboard | null = null
afterEach(async () => {
  await open?.close()
  open = null
  await mmdvm?.stop()
  mmdvm = null
  await hambox?.stop()
  hambox = null
})

const SOURCE = '[data-testid=monitor-source]'
const ADDRESS = '[data-testid=monitor-address]'
const TIMESLOT = '[data-testid=monitor-timeslot]'
/** A read is due every 3000 ms; a change shows by the next read, so two intervals and a margin. */
const WITHIN_REFRESH = 7500
/** The host's proxy answers 502 with this text first when the device cannot be reached. */
const UNREACHABLE = '局域网设备连接失败，请确认设备 IP、网络连接和系统本地网络权限。('

async function text(page: Page, testid: string): Promise<string> {
  return ((await page.textContent(`[data-testid=${testid}]`)) ?? '').trim()
}

const recentCallsigns = (page: Page) =>
  page.$$eval('[data-testid=recent-list] .recent-row .callsign', (cells) => cells.map((c) => (c.textContent ?? '').trim()))

/** Waits until the recent list shows exactly these callsigns, top first. */
async function waitForRecent(page: Page, callsigns: readonly string[], timeout = WITHIN_REFRESH): Promise<void> {
  try {
    await page.waitForFunction(
      (expected) => {
        const shown = [...document.querySelectorAll('[data-testid=recent-list] .recent-row .callsign')].map((c) => (c.textContent ?? '').trim())
        return JSON.stringify(shown) === JSON.stringify(expected)
      },
      callsigns,
      { timeout },
    )
  } catch (error) {
    throw new Error(`the recent list shows ${JSON.stringify(await recentCallsigns(page))}, not ${JSON.stringify(callsigns)}: ${String(error)}`)
  }
}

async function waitForText(page: Page, testid: string, test: RegExp | string, timeout = WITHIN_REFRESH): Promise<void> {
  const pattern = typeof test === 'string' ? `^${test.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$` : test.source
  try {
    await page.waitForFunction(
      ([id, source]) => new RegExp(source).test((document.querySelector(`[data-testid=${id}]`)?.textContent ?? '').trim()),
      [testid, pattern] as const,
      { timeout },
    )
  } catch (error) {
    throw new Error(`${testid} shows "${await text(page, testid)}", not ${String(test)}: ${String(error)}`)
  }
}

/** Queues a station of the recent list, takes its card into the form, and logs it with Enter. */
async function logFromRecent(page: Page, callsign: string, rowsBefore: number): Promise<Record<string, string>> {
  await page.click(`[data-testid=recent-list] .recent-row:has(.callsign:text-is("${callsign}"))`)
  await page.dblclick(`[data-testid=candidate-queue] .card:has(.card-callsign:text-is("${callsign}"))`)
  const form = {
    callsign: await page.inputValue(entryField('callsign')),
    qth: await page.inputValue(entryField('qth')),
    mode: await page.inputValue(entryField('mode')),
    remarks: await page.inputValue(entryField('remarks')),
  }
  await page.press(entryField('callsign'), 'Enter')
  await waitForRowCount(page, rowsBefore + 1)
  return form
}

const heard = (callsign: string, mode: string, target: string, minutesAgo: number): HeardRow => ({ callsign, mode, target, minutesAgo, durationSeconds: 4 })

describe('an MMDVM hotspot through the host', () => {
  it('lists the hotspot\'s stations within a refresh, follows its page, filters the timeslots, and logs a caller by double-click and Enter', async () => {
    mmdvm = await FakeMmdvmDashboard.start([
      heard('BG7ABC Zhang', 'DMR TS2', 'TG 46001', 1),
      heard('4601234', 'DMR TS2', 'TG 46001', 2),
      heard('BD4QRS/P', 'DMR TS1', 'TG 9', 3),
    ])
    open = await openConsole()
    const { page } = open
    await page.selectOption(SOURCE, 'mmdvm')
    await page.fill(ADDRESS, mmdvm.address)

    await waitForRecent(page, ['BG7ABC', 'BD4QRS'])
    expect(await text(page, 'monitor-heading')).toBe('MMDVM Last Heard')
    await waitForText(page, 'monitor-status', /^MMDVM 已刷新 \d\d:\d\d:\d\d$/)
    // the host fetched the page (with its own accept header), not the browser
    expect(mmdvm.requestsTo(FakeMmdvmDashboard.PAGE)[0]!.headers.accept).toBe('application/json,text/html,*/*')
    expect(mmdvm.requests.every((request) => request.path === FakeMmdvmDashboard.PAGE)).toBe(true)

    // a new caller on the hotspot shows by the next refresh
    mmdvm.show([
      heard('BH4XYZ', 'DMR TS1', 'TG 9', 0),
      heard('BG7ABC Zhang', 'DMR TS2', 'TG 46001', 1),
      heard('BD4QRS/P', 'DMR TS1', 'TG 9', 3),
    ])
    await waitForRecent(page, ['BH4XYZ', 'BG7ABC', 'BD4QRS'])

    await page.selectOption(TIMESLOT, 'TS1')
    await waitForRecent(page, ['BH4XYZ', 'BD4QRS'])
    await waitForText(page, 'monitor-heading', 'TG 9')
    await page.selectOption(TIMESLOT, 'TS2')
    await waitForRecent(page, ['BG7ABC'])
    await waitForText(page, 'monitor-heading', 'TG 46001')
    await page.selectOption(TIMESLOT, 'all')
    await waitForRecent(page, ['BH4XYZ', 'BG7ABC', 'BD4QRS'])
    await waitForText(page, 'monitor-heading', 'MMDVM Last Heard')

    const form = await logFromRecent(page, 'BH4XYZ', 0)
    expect(form).toEqual({ callsign: 'BH4XYZ', qth: '', mode: 'DMR TS1', remarks: '首次参与 / MMDVM TS1 / 中继 TG 9 / TG 9' })
    expect((await tableRows(page)).map((row) => [row.callsign, row.mode])).toEqual([['BH4XYZ', 'DMR TS1']])
    // the form is ready for the next caller and the list goes on
    expect(await page.inputValue(entryField('callsign'))).toBe('')
    await waitForRecent(page, ['BH4XYZ', 'BG7ABC', 'BD4QRS'])
  })

  it('shows the failure of a hotspot that is switched off in the status line, keeps its list, and logging goes on', async () => {
    mmdvm = await FakeMmdvmDashboard.start([heard('BG7ABC', 'DMR TS2', 'TG 46001', 1), heard('BD4QRS', 'DMR TS1', 'TG 9', 2)])
    open = await openConsole()
    const { page } = open
    await page.selectOption(SOURCE, 'mmdvm')
    await page.fill(ADDRESS, mmdvm.address)
    await waitForRecent(page, ['BG7ABC', 'BD4QRS'])

    await mmdvm.stop()
    await waitForText(page, 'monitor-status', 'MMDVM 读取失败')
    await page.waitForFunction(
      (start) => [...document.querySelectorAll('.notice-line')].some((n) => (n.textContent ?? '').trim().startsWith(start)),
      UNREACHABLE,
      { timeout: WITHIN_REFRESH },
    )
    expect(await recentCallsigns(page)).toEqual(['BG7ABC', 'BD4QRS'])

    await logStations(page, ['BA7TUV', 'BY4MOB'])
    expect((await tableRows(page)).map((row) => row.callsign)).toEqual(['BY4MOB', 'BA7TUV'])
    // a queued card from before can still be taken and logged
    await logFromRecent(page, 'BD4QRS', 2)
    expect((await tableRows(page)).map((row) => row.callsign)).toEqual(['BD4QRS', 'BY4MOB', 'BA7TUV'])

    // switched on again, it is read again
    mmdvm.show([heard('BH4XYZ', 'DMR TS1', 'TG 9', 0)])
    await mmdvm.listen()
    await waitForRecent(page, ['BH4XYZ'], 2 * WITHIN_REFRESH)
    await waitForText(page, 'monitor-status', /^MMDVM 已刷新 /)
  })
})

describe('a HAMBOX through the host', () => {
  const station = (callsign: string, secondsAgo: number, extra: Record<string, unknown> = {}) => ({
    from: callsign,
    to: 'TG46001',
    via: 'BM4601',
    type: 'net',
    timestamp: stampAgo(secondsAgo),
    duration: 5,
    ...extra,
  })

  it('merges the network and RF lists newest first, follows them, and logs a caller with the place the device gave', async () => {
    hambox = await FakeHamboxDashboard.start()
    hambox.show({
      net: [station('BG7ABC', 60), null, station('4601234', 10, { to: null }), {}],
      rf: [{ srcCall: 'BD4QRS', dstCall: 'TG46001', timestamp: stampAgo(30), country: 'China', state: 'Guangdong', city: 'Shenzhen' }],
    })
    open = await openConsole()
    const { page } = open
    await page.selectOption(SOURCE, 'hambox')
    await page.fill(ADDRESS, hambox.address)

    await waitForRecent(page, ['BD4QRS', 'BG7ABC'])
    await waitForText(page, 'monitor-status', /^HAMBOX 已刷新 \d\d:\d\d:\d\d$/)
    // the newest row is a bare DMR id: it names no station, and leaves the heading to the device name
    expect(await text(page, 'monitor-heading')).toBe('HAMBOX')
    const asked = hambox.requestsTo(HAMBOX_DATA_PATH)[0]!
    expect(asked.query).toBe('ver=2&limit=25')

    // someone keys up on RF: listed first, as live, by the next refresh
    hambox.show({
      net: [station('BG7ABC', 60)],
      rf: [
        { srcCall: 'BH4XYZ', dstCall: 'TG46025', timestamp: stampAgo(1), status: 'Transmitting' },
        { srcCall: 'BD4QRS', dstCall: 'TG46001', timestamp: stampAgo(30), country: 'China', state: 'Guangdong', city: 'Shenzhen' },
      ],
    })
    await waitForRecent(page, ['BH4XYZ', 'BD4QRS', 'BG7ABC'])
    await waitForText(page, 'monitor-heading', 'TG46025')
    expect(await page.getAttribute('[data-testid=recent-list] .recent-row:first-child', 'class')).toContain('speaking')

    const form = await logFromRecent(page, 'BD4QRS', 0)
    expect(form).toEqual({ callsign: 'BD4QRS', qth: '广东省 深圳市', mode: 'HAMBOX', remarks: '首次参与 / HAMBOX / 中继 TG46025 / TG46001' })
    expect((await tableRows(page)).map((row) => [row.callsign, row.qth])).toEqual([['BD4QRS', '广东省 深圳市']])
  })

  it('switches between the two hotspots and shows each one\'s stations', async () => {
    mmdvm = await FakeMmdvmDashboard.start([heard('BG7ABC', 'DMR TS2', 'TG 46001', 1)])
    hambox = await FakeHamboxDashboard.start()
    hambox.show({ net: [station('BD4QRS', 20)] })
    open = await openConsole()
    const { page } = open
    await page.selectOption(SOURCE, 'mmdvm')
    await page.fill(ADDRESS, mmdvm.address)
    await waitForRecent(page, ['BG7ABC'])

    await page.selectOption(SOURCE, 'hambox')
    await page.fill(ADDRESS, hambox.address)
    await waitForRecent(page, ['BD4QRS'])
    await waitForText(page, 'monitor-heading', 'TG46001')
    const mmdvmReads = mmdvm.pageReads

    await page.selectOption(SOURCE, 'mmdvm')
    // each source keeps its own address
    expect(await page.inputValue(ADDRESS)).toBe(mmdvm.address)
    await waitForRecent(page, ['BG7ABC'])
    await waitForText(page, 'monitor-heading', 'MMDVM Last Heard')
    expect(mmdvm.pageReads).toBeGreaterThan(mmdvmReads)
    // the HAMBOX is no longer polled
    const hamboxReads = hambox.dataReads
    await mmdvm.until(() => mmdvm!.pageReads >= mmdvmReads + 3, 'two more MMDVM refreshes')
    expect(hambox.dataReads).toBeLessThanOrEqual(hamboxReads + 1)
  })

  it('shows the time-out of a HAMBOX that stops answering, and goes on when it answers again', async () => {
    hambox = await FakeHamboxDashboard.start()
    hambox.show({ net: [station('BG7ABC', 20)] })
    open = await openConsole()
    const { page } = open
    await page.selectOption(SOURCE, 'hambox')
    await page.fill(ADDRESS, hambox.address)
    await waitForRecent(page, ['BG7ABC'])

    hambox.goSilent()
    await waitForText(page, 'monitor-status', 'HAMBOX 读取失败', 3 * WITHIN_REFRESH)
    await expectNotice(page, '读取超时（3500 ms）')
    expect(await recentCallsigns(page)).toEqual(['BG7ABC'])
    await logStations(page, ['BA7TUV'])

    hambox.show({ net: [station('BH4XYZ', 1), station('BG7ABC', 20)] })
    hambox.answerAgain()
    await waitForRecent(page, ['BH4XYZ', 'BG7ABC'], 2 * WITHIN_REFRESH)
    await waitForText(page, 'monitor-status', /^HAMBOX 已刷新 /)
  })
})

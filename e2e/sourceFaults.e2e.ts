// The monitor sources against peers that fail the way a live net does: answers slower than the
// refresh interval, a device that accepts and never answers, feeds and streams that drop and come
// back, a hotspot that is away for a while. Every peer is a real fake on 127.0.0.1 behind a
// fault-injecting relay; the whole run belongs inside a loopback-only network namespace.
import type { Page } from 'playwright-core'
import { afterEach, describe, expect, it } from 'vitest'
import { openConsole, type Console } from './entryPage'
import { FakeBrandmeisterFeed } from './fakes/brandmeisterFeed'
import { FaultyPeer } from './fakes/faultyPeer'
import { FakeMmdvmDashboard, type HeardRow } from './fakes/mmdvmDashboard'
import { FakeNetworkServices } from './fakes/networkServices'
import { FakeVornikDevice } from './fakes/vornikDevice'
import { seen, watchLines } from './pageWatch'

const SOURCE = '[data-testid=monitor-source]'
const ADDRESS = '[data-testid=monitor-address]'
const REFRESH = '[data-testid=monitor-refresh]'

let open: Console | null = null
const cleanups: Array<() => Promise<void>> = []
afterEach(async () => {
  await open?.close()
  open = null
  for (const cleanup of cleanups.splice(0).reverse()) await cleanup()
})

async function peerFor(targetPort: number): Promise<FaultyPeer> {
  const peer = await FaultyPeer.start(targetPort)
  cleanups.push(() => peer.stop())
  return peer
}

const watch = (page: Page): Promise<void> => watchLines(page)

async function waitForStatus(page: Page, pattern: RegExp, timeout: number): Promise<void> {
  try {
    await page.waitForFunction(
      (source) => new RegExp(source).test(document.querySelector('[data-testid=monitor-status]')?.textContent?.trim() ?? ''),
      pattern.source,
      { timeout },
    )
  } catch (error) {
    throw new Error(`the status never matched ${String(pattern)}; it showed ${JSON.stringify((await seen(page)).statuses)}: ${String(error)}`)
  }
}

const recentCallsigns = (page: Page) =>
  page.$$eval('[data-testid=recent-list] .recent-row .callsign', (cells) => cells.map((c) => (c.textContent ?? '').trim()))

async function waitForRecent(page: Page, callsigns: readonly string[], timeout: number): Promise<void> {
  try {
    await page.waitForFunction(
      (want) => {
        const shown = [...document.querySelectorAll('[data-testid=recent-list] .recent-row .callsign')].map((c) => (c.textContent ?? '').trim())
        return JSON.stringify(shown) === JSON.stringify(want)
      },
      callsigns,
      { timeout },
    )
  } catch (error) {
    throw new Error(`the recent list shows ${JSON.stringify(await recentCallsigns(page))}, not ${JSON.stringify(callsigns)}: ${String(error)}`)
  }
}

function localText(date: Date): string {
  const two = (n: number) => String(n).padStart(2, '0')
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} ${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`
}

describe('network dashboards that answer slower than their interval', () => {
  async function startWithSlowRemote(delayMs: number): Promise<{ page: Page; services: FakeNetworkServices }> {
    const services = await FakeNetworkServices.start()
    cleanups.push(() => services.stop())
    const peer = await peerFor(Number(new URL(services.base).port))
    peer.mode = { kind: 'delay', ms: delayMs }
    open = await openConsole({ env: { CORVANE_REMOTE_BASE: `${peer.base}/checkin`, CORVANE_YSF_DIRECTORY_URL: '' } })
    await watch(open.page)
    return { page: open.page, services }
  }

  it('D-Star: an answer after 12 s against a 10 s interval fills the list and frees Refresh', async () => {
    const { page, services } = await startWithSlowRemote(12_000)
    services.dstarRows = { ok: true, rows: [{ callsign: 'BD7DST', timeText: localText(new Date()), module: 'C', isSpeaking: false }] }
    await page.selectOption(SOURCE, 'dstar')
    await waitForRecent(page, ['BD7DST'], 16_000)
    await waitForStatus(page, /^D-Star 已刷新 · /, 1000)
    expect(await page.isEnabled(REFRESH)).toBe(true)
    // The tick at 10 s waited for the read in flight instead of starting another.
    expect(services.queries('/checkin/api/dstar/last-heard').length).toBeLessThanOrEqual(2)
  }, 30_000)

  it('YSF: a remote service past the host\'s wait fails the read, empties the list and frees Refresh, with one notice', async () => {
    const { page } = await startWithSlowRemote(17_000)
    await page.selectOption(SOURCE, 'ysf')
    await waitForStatus(page, /^该反射器 Dashboard 暂时无法读取$/, 20_000)
    expect(await recentCallsigns(page)).toEqual([])
    expect(await page.isEnabled(REFRESH)).toBe(true)
    const { notices } = await seen(page)
    expect(notices.filter((n) => n.startsWith('Dashboard 网络请求失败'))).toHaveLength(1)
  }, 30_000)
})

describe('a Vornik device', () => {
  it('that accepts connections and never answers is shown as failed, never as live', async () => {
    const peer = await peerFor(9)
    peer.mode = { kind: 'silent' }
    open = await openConsole()
    const { page } = open
    await watch(page)
    await page.selectOption(SOURCE, 'vornik')
    await page.fill(ADDRESS, peer.address)
    await page.click(REFRESH)
    await waitForStatus(page, /^连接失败$/, 20_000)
    const { statuses, notices } = await seen(page)
    expect(statuses.some((s) => s.startsWith('实时监听中'))).toBe(false)
    expect(notices).toHaveLength(1)
    expect(await page.isEnabled(REFRESH)).toBe(true)
  }, 30_000)

  it('whose event stream drops comes back by itself, and the status never claims live monitoring meanwhile', async () => {
    const device = await FakeVornikDevice.start()
    cleanups.push(() => device.stop())
    device.stationName('深圳 438.500')
    const peer = await peerFor(device.port)
    open = await openConsole()
    const { page } = open
    await page.selectOption(SOURCE, 'vornik')
    await page.fill(ADDRESS, peer.address)
    await page.click(REFRESH)
    await waitForStatus(page, /^Vornik 已连接 \d\d:\d\d:\d\d$/, 10_000)
    await watch(page)

    await peer.goDown()
    await waitForStatus(page, /^实时事件重连中$/, 5000)
    await peer.comeBack()
    await waitForStatus(page, /^实时事件已连接$/, 12_000)
    device.sendEvent({ type: 'qso', subType: 'callsign', data: { callsign: 'BG7ABC', isSpeaking: true } })
    await waitForRecent(page, ['BG7ABC'], 5000)
    const { statuses } = await seen(page)
    const down = statuses.indexOf('实时事件重连中')
    const back = statuses.indexOf('实时事件已连接')
    expect(statuses.slice(down, back).some((s) => s.startsWith('实时监听中'))).toBe(false)
  }, 30_000)
})

describe('a BrandMeister feed', () => {
  it('that drops and comes back within 10 s fills the list again by itself, with one notice each way', async () => {
    const feed = await FakeBrandmeisterFeed.start()
    cleanups.push(() => feed.stop())
    const peer = await peerFor(feed.port)
    const now = Math.floor(Date.now() / 1000)
    const record = (callsign: string, start: number) => ({ SourceCall: callsign, SourceID: 4600100, DestinationID: 46001, Start: start, SessionID: callsign, Event: 'Session-Stop', Stop: start + 5 })
    feed.history = [record('BA1AAA', now - 120)]
    open = await openConsole({ env: { CORVANE_BRANDMEISTER_FEED_BASE: peer.base, CORVANE_BRANDMEISTER_API_BASE: '' } })
    const { page } = open
    await page.selectOption(SOURCE, 'bm')
    await waitForRecent(page, ['BA1AAA'], 10_000)
    await watch(page)

    feed.history = [record('BD7NEW', now - 30), record('BA1AAA', now - 120)]
    await peer.goDown()
    await waitForStatus(page, /^BM 网络已断开，\d+ 秒后重连$/, 5000)
    await new Promise((resolve) => setTimeout(resolve, 4000))
    await peer.comeBack()
    await page.waitForFunction(
      () => [...document.querySelectorAll('[data-testid=recent-list] .recent-row .callsign')].map((c) => (c.textContent ?? '').trim()).sort().join() === 'BA1AAA,BD7NEW',
      undefined,
      { timeout: 15_000 },
    )
    await waitForStatus(page, /^BM /, 1000)
    const { notices, statuses } = await seen(page)
    expect(notices).toEqual(['BM 网络已断开，正在自动重连', '已恢复 · BM DMR'])
    expect(statuses).toContain('BM 网络重连中')
  }, 40_000)
})

describe('an MMDVM hotspot that is away for a while', () => {
  it('gives one failure notice for the whole outage and one recovery notice', async () => {
    const heard = (callsign: string): HeardRow => ({ callsign, mode: 'DMR TS2', target: 'TG 46001', minutesAgo: 1, durationSeconds: 3 })
    const mmdvm = await FakeMmdvmDashboard.start([heard('BG7ABC')])
    cleanups.push(() => mmdvm.stop())
    const peer = await peerFor(Number(mmdvm.address.split(':')[1]))
    open = await openConsole()
    const { page } = open
    await page.selectOption(SOURCE, 'mmdvm')
    await page.fill(ADDRESS, peer.address)
    await waitForRecent(page, ['BG7ABC'], 8000)
    await watch(page)

    await peer.goDown()
    await waitForStatus(page, /^MMDVM 读取失败$/, 8000)
    // Several polls fail while it is away.
    const before = peer.accepted
    await new Promise((resolve) => setTimeout(resolve, 10_000))
    await peer.comeBack()
    mmdvm.show([heard('BH4XYZ'), heard('BG7ABC')])
    await waitForRecent(page, ['BH4XYZ', 'BG7ABC'], 8000)
    const { notices, statuses } = await seen(page)
    expect(statuses.filter((s) => s === 'MMDVM 读取失败').length).toBeGreaterThanOrEqual(2)
    expect(notices, JSON.stringify({ notices, statuses })).toHaveLength(2)
    expect(notices[0]).toMatch(/^局域网设备连接失败/)
    expect(notices[1]).toBe('已恢复 · MMDVM')
    expect(peer.accepted).toBeGreaterThan(before)
  }, 40_000)
})

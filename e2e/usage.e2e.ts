// Anonymous usage statistics in Chromium against the real host and a fake remote service on
// loopback: what arrives while the operator allows it, that nothing arrives once the About
// dialog's box is cleared, and that a dead service changes nothing for the operator. The page's
// clock is Playwright's, so the 600 s app-active timer is reached without waiting for it.
import { existsSync, readdirSync, readFileSync } from 'node:fs'
import net from 'node:net'
import path from 'node:path'
import type { Page } from 'playwright-core'
import { afterEach, describe, expect, it } from 'vitest'
import { entryField, logStations, pressNew, rowCount, tableRows } from './entryPage'
import { EVENTS_PATH, FakeClientEventsService } from './fakes/clientEventsService'
import type { BrowserHandle, HostHandle } from './harness'
import { endConsole, fillHeader, launchConsole, readStoredKeys, waitForStored } from './shellPage'

const READY = 'form.entry-form [data-field=callsign]'
const SOURCE = '[data-testid=monitor-source]'
const BOX = '[data-testid=usage-permission]'
const TELEMETRY_KEY = 'corvane-client-telemetry-v1'
const INSTALL_ID_KEY = 'corvane-install-id-v1'
const ACTIVE_MS = 600_000

const COMMON = ['event', 'client', 'recordCount', 'registered', 'source', 'durationSeconds']
const CLIENT = ['appVersion', 'build', 'platform', 'edition', 'language', 'installId']
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/

interface Session {
  host: HostHandle
  browser: BrowserHandle
  page: Page
  /** Uncaught errors of the page. */
  errors: string[]
  /** Usage posts the browser gave up on. */
  failedPosts: string[]
}

let session: Session | null = null
let service: FakeClientEventsService | null = null
afterEach(async () => {
  if (session !== null) await endConsole(session)
  session = null
  await service?.stop()
  service = null
})

/** The host on `remoteBase`, Chromium with a controllable clock, the console ready. */
async function openConsole(remoteBase: string): Promise<Session> {
  const errors: string[] = []
  const failedPosts: string[] = []
  const { host, browser } = await launchConsole({
    env: { CORVANE_REMOTE_BASE: remoteBase },
    ready: READY,
    beforeLoad: async ({ page }) => {
      page.on('pageerror', (error) => errors.push(error.message))
      page.on('requestfailed', (request) => {
        if (request.url().endsWith('/api/client-events')) failedPosts.push(request.url())
      })
      await page.clock.install()
    },
  })
  return { host, browser, page: browser.page, errors, failedPosts }
}

async function openAbout(page: Page): Promise<void> {
  await page.click('[data-testid=about-button]')
  await page.waitForSelector(BOX)
}

async function closeNoticeBox(page: Page): Promise<void> {
  await page.click('[data-testid=usage-notice-close]')
  await page.waitForSelector('[data-testid=usage-notice]', { state: 'detached' })
}

/** The texts of the ADIF files the host wrote for serve-only mode. */
function adifTexts(home: string): string[] {
  const folder = path.join(home, 'Downloads', 'Corvane')
  if (!existsSync(folder)) return []
  return readdirSync(folder)
    .filter((name) => name.endsWith('.adi'))
    .map((name) => readFileSync(path.join(folder, name), 'utf8'))
}

/** A port on loopback that nobody listens on. */
async function closedPort(): Promise<number> {
  const server = net.createServer()
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
  const { port } = server.address() as net.AddressInfo
  await new Promise<void>((resolve) => server.close(() => resolve()))
  return port
}

describe('usage events while the operator allows them', () => {
  it('start, features and app-active arrive in their form, and nothing personal is in any of them', async () => {
    service = await FakeClientEventsService.start()
    session = await openConsole(service.base)
    const { page } = session
    const s = service

    await s.until(() => s.events('app-version-check').length > 0 && s.events('app-start').length > 0, 'the start events')
    const start = s.events('app-start')[0]!
    expect(Object.keys(start)).toEqual(COMMON)
    expect(Object.keys(start.client as object)).toEqual(CLIENT)
    expect(start).toMatchObject({
      event: 'app-start',
      client: { appVersion: 'V1.04.03', build: 'production', edition: 'local-web', language: 'zh' },
      recordCount: 0,
      registered: false,
      source: 'vornik',
    })
    const installId = (start.client as { installId: string }).installId
    expect(installId).toMatch(UUID_V4)
    expect((await readStoredKeys(page))[INSTALL_ID_KEY]).toBe(installId)
    expect(s.events('app-version-check')[0]).toMatchObject({ client: { installId } })
    expect(s.posted.every((p) => p.contentType === 'application/json')).toBe(true)

    // A net with everything an operator would not want sent.
    await fillHeader(page, { name: 'BG7QTH周三晚间台网', controlCallsign: 'BG7QTH', controlQth: '广东广州天河' })
    await page.fill(entryField('qth'), '江苏南京鼓楼')
    await logStations(page, ['BA4XYZ', 'BD7KLM'])

    await page.selectOption(SOURCE, 'hambox')
    await s.until(() => s.events('monitor-source-change').length > 0, 'the source change')
    const change = s.events('monitor-source-change')[0]!
    expect(Object.keys(change)).toEqual([...COMMON, 'action', 'previousSource', 'proxyEnabled'])
    expect(change).toMatchObject({ source: 'hambox', previousSource: 'vornik', action: 'source-change', proxyEnabled: false, recordCount: 2 })

    await page.click('[data-action=export-adif]')
    await s.until(() => s.events('adif-export-local').length > 0, 'the ADIF export')
    const adif = s.events('adif-export-local')[0]!
    expect(Object.keys(adif)).toEqual([...COMMON, 'localFile', 'silent', 'format'])
    expect(adif).toMatchObject({ localFile: true, silent: false, format: 'adif' })

    await page.click('[data-action=export-excel]')
    await page.click('form.excel-columns button.primary')
    await s.until(() => s.events('excel-export-local').length > 0, 'the Excel export')
    expect(s.events('excel-export-local')[0]).toMatchObject({ localFile: true, silent: false, format: 'excel' })

    const firstActivity = (await readStoredKeys(page))['corvane-current-activity-id']
    await pressNew(page)
    await s.until(() => s.events('new-activity').length > 0, 'the new activity')
    const made = s.events('new-activity')[0]!
    expect(Object.keys(made)).toEqual([...COMMON, 'action'])
    expect(made).toMatchObject({ action: 'new-activity', recordCount: 0 })
    const secondActivity = (await readStoredKeys(page))['corvane-current-activity-id']

    await page.clock.fastForward(ACTIVE_MS)
    await s.until(() => s.events('app-active').length > 0, 'app-active after 600 s')
    const active = s.events('app-active')[0]!
    expect(Object.keys(active)).toEqual(COMMON)
    expect(active.durationSeconds).toBeGreaterThanOrEqual(600)

    const personal = ['BG7QTH', 'BA4XYZ', 'BD7KLM', '广东广州天河', '江苏南京鼓楼', '周三晚间台网', firstActivity, secondActivity].filter(
      (text): text is string => text !== undefined,
    )
    expect(personal).toContain(secondActivity)
    for (const post of s.posted) {
      for (const text of personal) expect(post.text).not.toContain(text)
      expect((post.body.client as { installId: string }).installId).toBe(installId)
    }
    expect(session.errors).toEqual([])
  })

  it('keeps the install id across a reload', async () => {
    service = await FakeClientEventsService.start()
    session = await openConsole(service.base)
    const s = service
    await s.until(() => s.events('app-start').length === 1, 'the first start')
    await session.page.reload()
    await session.page.waitForSelector(READY)
    await s.until(() => s.events('app-start').length === 2, 'the start after the reload')
    const [first, second] = s.events('app-start').map((e) => (e.client as { installId: string }).installId)
    expect(second).toBe(first)
  })
})

describe('the About dialog check box', () => {
  it('cleared: the notice, "false" stored, and no event of any kind until it is set again', async () => {
    service = await FakeClientEventsService.start()
    session = await openConsole(service.base)
    const { page } = session
    const s = service
    await s.until(() => s.events('app-version-check').length === 1, 'the start events')

    await openAbout(page)
    expect(await page.isChecked(BOX)).toBe(true)
    expect(await page.textContent('[data-testid=usage-sent]')).toContain('不含呼号')
    await page.uncheck(BOX)
    expect((await page.textContent('[data-testid=usage-notice] p'))?.trim()).toBe('此统计仅用于改善软件体验')
    await closeNoticeBox(page)
    await waitForStored(page, TELEMETRY_KEY, (v) => v === 'false')
    await page.click('.dialog-close')

    // Everything that would have been sent.
    const beforeClear = s.posted.length
    await page.selectOption(SOURCE, 'hambox')
    await logStations(page, ['BA4XYZ'])
    await pressNew(page)
    await page.clock.fastForward(ACTIVE_MS)

    // Set again: the start events at once, and the next event after them.
    await openAbout(page)
    expect(await page.isChecked(BOX)).toBe(false)
    await page.check(BOX)
    expect(await page.locator('[data-testid=usage-notice]').count()).toBe(0)
    await waitForStored(page, TELEMETRY_KEY, (v) => v === 'true')
    await page.click('.dialog-close')
    await page.selectOption(SOURCE, 'mmdvm')
    await s.until(() => s.events('monitor-source-change').length > 0, 'the source change after setting the box')

    const after = s.events().slice(beforeClear)
    expect(after.map((e) => e.event).sort()).toEqual(['app-start', 'app-version-check', 'monitor-source-change'])
    expect(after.find((e) => e.event === 'monitor-source-change')).toMatchObject({ source: 'mmdvm', previousSource: 'hambox' })
  })

  it('stays cleared after a reload: no start events, until the operator sets it', async () => {
    service = await FakeClientEventsService.start()
    session = await openConsole(service.base)
    const { page } = session
    const s = service
    await s.until(() => s.events('app-version-check').length === 1, 'the start events')
    await openAbout(page)
    await page.uncheck(BOX)
    await closeNoticeBox(page)
    await waitForStored(page, TELEMETRY_KEY, (v) => v === 'false')

    const beforeReload = s.posted.length
    await page.reload()
    await page.waitForSelector(READY)
    await openAbout(page)
    expect(await page.isChecked(BOX)).toBe(false)
    await page.check(BOX)
    await s.until(() => s.events('app-version-check').length === 2, 'the start events of setting the box')
    expect(
      s
        .events()
        .slice(beforeReload)
        .map((e) => e.event)
        .sort(),
    ).toEqual(['app-start', 'app-version-check'])
  })
})

describe('a dead remote service', () => {
  it.each([
    ['refuses the connection', async () => `http://127.0.0.1:${await closedPort()}/svc`],
    [
      'takes the connection and never answers',
      async () => {
        service = await FakeClientEventsService.start()
        service.hang = true
        return service.base
      },
    ],
  ])('that %s changes nothing for the operator', async (_how, base) => {
    session = await openConsole(await base())
    const { page } = session

    // The start events were tried: the console goes on meanwhile.
    if (service !== null) {
      const s = service
      await s.until(() => s.asked.some((a) => a.includes(EVENTS_PATH) || a.startsWith('OPTIONS')), 'the start event to reach the service')
    } else {
      await expect.poll(() => session!.failedPosts.length > 0, { timeout: 10_000 }).toBe(true)
    }

    await fillHeader(page, { controlCallsign: 'BG7QTH' })
    await logStations(page, ['BA4XYZ', 'BD7KLM'])
    expect((await tableRows(page)).map((r) => [r.serial, r.callsign])).toEqual([
      ['2', 'BD7KLM'],
      ['1', 'BA4XYZ'],
    ])
    await page.selectOption(SOURCE, 'hambox')
    await page.click('[data-action=export-adif]')
    // The file is there; the notice that said so may already be gone on a slow machine.
    await expect.poll(() => adifTexts(session!.host.home).join('\n'), { timeout: 20_000 }).toMatch(/BA4XYZ[\s\S]*BD7KLM|BD7KLM[\s\S]*BA4XYZ/)
    await openAbout(page)
    await page.uncheck(BOX)
    await closeNoticeBox(page)
    await page.check(BOX)
    await waitForStored(page, TELEMETRY_KEY, (v) => v === 'true')
    await page.click('.dialog-close')
    await pressNew(page)
    expect(await rowCount(page)).toBe(0)
    // The log of the first net is still stored, whole.
    await waitForStored(page, 'corvane-records-v1', (v) => v !== undefined && v.includes('BA4XYZ') && v.includes('BD7KLM'))
    expect(session.errors).toEqual([])
  })
})

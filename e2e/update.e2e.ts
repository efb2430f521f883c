// Updates in Chromium against the real host. In a plain browser the console reads the notice
// manifest of a fake remote service on 127.0.0.1 and points the operator to the download page. In
// the window the host's updater answers through the command channel; here the test plays that
// bridge (the page gets `window.corvaneHost` and the host's progress events as the window gives
// them), so the row, the confirmation, the backup and the progress texts run as in the window.
import path from 'node:path'
import type { Page } from 'playwright-core'
import { afterEach, describe, expect, it } from 'vitest'
import { logStations } from './entryPage'
import { FakeUpdateNotice } from './fakes/updateNotice'
import type { BrowserHandle, HostHandle } from './harness'
import { endConsole, launchConsole, readStoredKeys } from './shellPage'

const READY = 'form.entry-form [data-field=callsign]'
const ROW = '[data-testid=update-row]'
const SEP = '\u3000'
const DOWNLOAD_PAGE = 'https://downloads.corvane.example/desktop/'
const UPDATE_HOSTS = 'corvane.example api.corvane.example downloads.corvane.example'
const UP_TO_DATE = '当前已是最新版本'
const CHECK_FAILED = '暂时无法检查更新，请稍后重试'
const INSTALL_FAILED = '更新失败，当前版本可继续使用。请重试或从官网下载。'

// CORVANE_SHOTS names a folder for screenshots to look at, taken once the notice line has gone.
async function shoot(page: Page, name: string): Promise<void> {
  if (!process.env.CORVANE_SHOTS) return
  await page.waitForSelector('.notice-line', { state: 'detached' })
  await page.screenshot({ path: path.join(process.env.CORVANE_SHOTS, `${name}.png`) })
}

interface Session {
  host: HostHandle
  browser: BrowserHandle
  page: Page
  errors: string[]
}

let session: Session | null = null
let notice: FakeUpdateNotice | null = null
afterEach(async () => {
  if (session !== null) await endConsole(session)
  session = null
  await notice?.stop()
  notice = null
})

async function openConsole(opts: { remoteBase?: string; origin?: string; prepare?: (page: Page) => Promise<void> } = {}): Promise<Session> {
  const env: Record<string, string> = { CORVANE_UPDATE_HOSTS: UPDATE_HOSTS, CORVANE_DOWNLOAD_PAGE: DOWNLOAD_PAGE }
  if (opts.remoteBase !== undefined) env.CORVANE_REMOTE_BASE = opts.remoteBase
  const errors: string[] = []
  const { host, browser } = await launchConsole({
    env,
    origin: opts.origin,
    ready: READY,
    beforeLoad: async ({ page }) => {
      page.on('pageerror', (error) => errors.push(error.message))
      await opts.prepare?.(page)
    },
  })
  return { host, browser, page: browser.page, errors }
}

/** The row's text with the blanks around its separators taken out. */
async function rowText(page: Page): Promise<string> {
  const text = (await page.textContent(ROW)) ?? ''
  return text.replace(/\s+(?=\u3000)|(?<=\u3000)\s+/g, '').trim()
}

/** Presses "检查更新" in the About dialog and waits for the text the check ends with. */
async function checkFromAbout(page: Page, expected: string): Promise<void> {
  if ((await page.locator('[data-testid=update-check]').count()) === 0) await page.click('[data-testid=about-button]')
  await page.click('[data-testid=update-check]')
  // the click's handler has set "正在检查更新…" by now, so an earlier text does not count
  await page.waitForFunction((text) => document.querySelector('[data-testid=update-check-status]')?.textContent === text, expected)
}

describe('the update notice in a browser', () => {
  it('shows a newer version with the download link and no install button; "稍后" hides it until the next start', async () => {
    notice = await FakeUpdateNotice.start()
    notice.manifest = { version: '1.5.0', displayVersion: 'V1.05.00', downloadPage: DOWNLOAD_PAGE }
    session = await openConsole({ remoteBase: notice.base })
    const { page } = session

    await page.waitForSelector(ROW)
    expect(await rowText(page)).toBe(`发现新版 V1.05.00${SEP}官方下载${SEP}稍后`)
    const link = page.locator('[data-testid=update-download-page]')
    expect([await link.getAttribute('href'), await link.getAttribute('target')]).toEqual([DOWNLOAD_PAGE, '_blank'])
    expect(await page.locator('[data-testid=update-install]').count()).toBe(0)
    // the first row of the console, above the band, in bold red
    const rowBox = await page.locator(ROW).boundingBox()
    const bandBox = await page.locator('header.band').boundingBox()
    expect(rowBox!.y + rowBox!.height).toBeLessThanOrEqual(bandBox!.y)
    expect(await page.$eval(ROW, (row) => [getComputedStyle(row).fontWeight, getComputedStyle(row).color])).toEqual(['700', 'rgb(192, 38, 27)'])

    await page.click('[data-testid=update-dismiss]')
    await page.waitForSelector(ROW, { state: 'detached' })

    // the next start reads the manifest again, past the hour the service said it may be kept
    await page.reload()
    await page.waitForSelector(ROW)
    expect(notice.manifestReads).toHaveLength(2)
    expect(session.errors).toEqual([])
  })

  it('says what each manifest gives when asked from the About dialog, and keeps a shown update through a failed check', async () => {
    notice = await FakeUpdateNotice.start()
    notice.manifest = { version: '1.4.3', downloadPage: DOWNLOAD_PAGE }
    session = await openConsole({ remoteBase: notice.base })
    const { page } = session
    // the check at start has been answered: not newer, nothing to say
    await notice.until(() => notice!.manifestReads.length === 1, 'the check at start')

    const cases: Array<[string, unknown, string]> = [
      ['the running version', { version: '1.4.3', downloadPage: DOWNLOAD_PAGE }, UP_TO_DATE],
      ['an older version', { version: '1.4.2', downloadPage: DOWNLOAD_PAGE }, UP_TO_DATE],
      ['two groups', { version: '1.5', downloadPage: DOWNLOAD_PAGE }, UP_TO_DATE],
      ['a leading v', { version: 'v1.5.0', downloadPage: DOWNLOAD_PAGE }, UP_TO_DATE],
      ['a plain HTTP page', { version: '1.5.0', downloadPage: 'http://downloads.corvane.example/desktop/' }, CHECK_FAILED],
      ['a page on another host', { version: '1.5.0', downloadPage: 'https://downloads.corvane.example.evil.example/' }, CHECK_FAILED],
      ['a failure status', { status: 503, body: '{}' }, CHECK_FAILED],
      ['a body that is no JSON', { status: 200, body: '<html></html>' }, CHECK_FAILED],
    ]
    for (const [what, manifest, text] of cases) {
      notice.manifest = manifest
      await checkFromAbout(page, text)
      expect({ what, rows: await page.locator(ROW).count() }).toEqual({ what, rows: 0 })
    }

    // numbers, not texts: 1.4.10 is newer than 1.4.3
    notice.manifest = { version: '1.4.10', downloadPage: DOWNLOAD_PAGE }
    await checkFromAbout(page, '')
    await page.waitForSelector(ROW)
    expect(await rowText(page)).toBe(`发现新版 1.4.10${SEP}官方下载${SEP}稍后`)

    notice.manifest = { status: 500, body: 'down' }
    await checkFromAbout(page, CHECK_FAILED)
    expect(await rowText(page)).toBe(`发现新版 1.4.10${SEP}官方下载${SEP}${CHECK_FAILED}${SEP}稍后`)
    expect(session.errors).toEqual([])
  })

  it('does not check by itself when opened as localhost, and checks when asked', async () => {
    notice = await FakeUpdateNotice.start()
    notice.manifest = { version: '1.5.0', downloadPage: DOWNLOAD_PAGE }
    session = await openConsole({ remoteBase: notice.base, origin: 'http://localhost:37175' })
    const { page } = session
    // app-start is reported after the point at which the check at start would have asked
    await notice.until(() => notice!.events.includes('app-start'), 'the usage report of the start')
    await checkFromAbout(page, '')
    await page.waitForSelector(ROW)
    expect(notice.manifestReads).toHaveLength(1)
  })
})

/** The window's update commands as the host answers them, with its progress events. */
interface FakeUpdater {
  check: unknown
  /** Runs the download: sends events through `emit`, then answers or throws. */
  download(emit: (payload: unknown) => Promise<void>): Promise<unknown>
  calls: Array<[string, unknown]>
  /** The answers to the console's start confirmations, one per start; the host's own once none is left. */
  started?: unknown[]
  /** How many times the console confirmed its start. */
  confirmations?: number
}

const NOTHING_TO_REPORT = { rolledBack: null, trial: 'none' }

async function playWindowBridge(page: Page, updater: FakeUpdater): Promise<void> {
  const emit = (payload: unknown) =>
    page.evaluate((detail) => void window.dispatchEvent(new CustomEvent('corvane-host-event', { detail })), JSON.stringify({ channel: 'update-progress', payload }))
  await page.exposeFunction('corvaneTestHost', async (command: string, args: unknown) => {
    // the start confirmation comes from every start; kept apart from the install's commands
    if (command === 'update.started') {
      updater.confirmations = (updater.confirmations ?? 0) + 1
      return updater.started?.shift() ?? NOTHING_TO_REPORT
    }
    // other features ask the channel too (the secret store); only the updater's commands are kept
    if (command.startsWith('update.')) updater.calls.push([command, args])
    if (command === 'update.check') return updater.check
    if (command === 'update.downloadAndInstall') return updater.download(emit)
    if (command === 'update.restart') return null
    throw new Error(`no such command: ${command}`)
  })
  await page.addInitScript(() => {
    const page = window as unknown as { corvaneTestHost: (command: string, args: unknown) => Promise<unknown> }
    Object.defineProperty(window, 'corvaneHost', { value: Object.freeze({ invoke: (command: string, args: unknown) => page.corvaneTestHost(command, args) }) })
  })
}

const WINDOW_UPDATE = { handle: 'u-7', currentVersion: '1.4.3', version: '1.5.0', date: '2025-03-01T00:00:00Z', notes: 'Fixes', installable: true, reason: '' }

describe('the update in the window', () => {
  it('installs after the confirmation: backup first, the download counted in MB, then the restart', async () => {
    let release = (): void => undefined
    const held = new Promise<void>((resolve) => (release = resolve))
    const updater: FakeUpdater = {
      check: WINDOW_UPDATE,
      calls: [],
      async download(emit) {
        await emit({ event: 'start', contentLength: 3670016 })
        for (let i = 0; i < 7; i++) await emit({ event: 'progress', chunkLength: 524288 })
        await held
        await emit({ event: 'finish' })
        return { installed: true }
      },
    }
    session = await openConsole({ prepare: (page) => playWindowBridge(page, updater) })
    const { page } = session
    await page.waitForSelector(ROW)
    expect(await rowText(page)).toBe(`发现新版 1.5.0${SEP}下载并安装${SEP}官方下载${SEP}稍后`)
    await logStations(page, ['BG4AAA', 'BD7BBB'])

    await page.click('[data-testid=update-install]')
    const dialog = page.locator('[role=dialog][aria-label=安装更新]')
    await dialog.waitFor()
    expect(await dialog.textContent()).toContain('安装更新需要退出软件。请先保存当前点名记录，确认后开始下载并安装。原有点名记录、配置和资料库授权将保留。')
    await page.click('[data-testid=update-confirm-cancel]')
    await dialog.waitFor({ state: 'detached' })
    expect(updater.calls.map(([command]) => command)).toEqual(['update.check'])

    await page.click('[data-testid=update-install]')
    await page.click('[data-testid=update-confirm-install]')
    await page.waitForFunction(() => document.querySelector('[data-testid=update-status]')?.textContent === '已下载 3.5 MB')
    expect(await page.locator('[data-testid=update-install]').isDisabled()).toBe(true)
    expect(await page.locator('[data-testid=update-dismiss]').isDisabled()).toBe(true)
    // the backup was stored before the download began, with the check-ins just logged
    const backup = JSON.parse((await readStoredKeys(page))['ham-before-update-backup'] ?? 'null') as { at: string; data: Record<string, string> }
    expect(Object.keys(backup.data).sort()).toEqual(['corvane-activity-config-v1', 'corvane-records-v1'])
    expect(backup.data['corvane-records-v1']).toContain('BD7BBB')
    expect(Date.now() - Date.parse(backup.at)).toBeLessThan(120_000)

    release()
    await page.waitForFunction(() => document.querySelector('[data-testid=update-status]')?.textContent === '下载完成，正在校验并安装…')
    await expect.poll(() => updater.calls.map(([command, args]) => [command, args])).toEqual([
      ['update.check', null],
      ['update.downloadAndInstall', { handle: 'u-7' }],
      ['update.restart', null],
    ])
    expect(session.errors).toEqual([])
  })

  it('keeps the running version and says why when the package is refused, and can try again', async () => {
    const updater: FakeUpdater = {
      check: WINDOW_UPDATE,
      calls: [],
      async download(emit) {
        await emit({ event: 'start', contentLength: 1024 })
        await emit({ event: 'progress', chunkLength: 1024 })
        await emit({ event: 'finish' })
        throw new Error('the package signature does not match the public key')
      },
    }
    session = await openConsole({ prepare: (page) => playWindowBridge(page, updater) })
    const { page } = session
    await page.waitForSelector(ROW)
    await page.click('[data-testid=update-install]')
    await page.click('[data-testid=update-confirm-install]')
    await page.waitForFunction((text) => document.querySelector('[data-testid=update-status]')?.textContent === text, INSTALL_FAILED)
    expect(await page.textContent('[data-testid=update-failure-reason]')).toBe('原因：the package signature does not match the public key')
    expect(await page.locator('[data-testid=update-install]').isEnabled()).toBe(true)
    expect(updater.calls.map(([command]) => command)).not.toContain('update.restart')
    await page.click('[data-testid=update-install]')
    await page.click('[data-testid=update-confirm-install]')
    await expect.poll(() => updater.calls.filter(([command]) => command === 'update.downloadAndInstall').length).toBe(2)
  })

  it('points a system install to the package instead of installing', async () => {
    const updater: FakeUpdater = {
      check: { ...WINDOW_UPDATE, installable: false, reason: 'system-install' },
      calls: [],
      download: async () => ({ installed: true }),
    }
    session = await openConsole({ prepare: (page) => playWindowBridge(page, updater) })
    const { page } = session
    await page.waitForSelector(ROW)
    expect(await rowText(page)).toBe(`发现新版 1.5.0${SEP}本机由系统软件包安装，请下载新版软件包并用系统的软件包管理器安装${SEP}官方下载${SEP}稍后`)
    expect(await page.locator('[data-testid=update-install]').count()).toBe(0)
  })
})

describe('in English', () => {
  it('shows the row, the confirmation and the About line in English once the language is switched', async () => {
    const updater: FakeUpdater = { check: WINDOW_UPDATE, calls: [], download: async () => ({ installed: true }) }
    session = await openConsole({ prepare: (page) => playWindowBridge(page, updater) })
    const { page } = session
    await page.waitForSelector(ROW)
    await shoot(page, 'update-row-zh')
    await page.click('[data-testid=language-button]')
    await page.waitForFunction(() => document.querySelector('[data-testid=update-version]')?.textContent === 'New version 1.5.0')
    expect(await rowText(page)).toBe(`New version 1.5.0${SEP}Download and install${SEP}Official download${SEP}Later`)
    await shoot(page, 'update-row-en')
    await page.click('[data-testid=update-install]')
    const dialog = page.locator('[role=dialog][aria-label="Install Update"]')
    await dialog.waitFor()
    expect(await dialog.textContent()).toContain('Installing the update closes the program.')
    await shoot(page, 'update-confirm-en')
    await page.click('[data-testid=update-confirm-cancel]')
    await dialog.waitFor({ state: 'detached' })
    await checkFromAbout(page, '')
    expect(await page.textContent('[data-testid=update-check]')).toBe('Check for updates')
    updater.check = null
    await checkFromAbout(page, 'This is the latest version.')
    await shoot(page, 'update-about-en')
    expect(session.errors).toEqual([])
  })
})

describe('after a failed update', () => {
  it('says once, in both languages, that the previous version is back', async () => {
    const updater: FakeUpdater = {
      check: null,
      calls: [],
      started: [{ rolledBack: { version: '1.4.4', previousVersion: '1.4.3' }, trial: 'none' }],
      download: async () => ({ installed: true }),
    }
    session = await openConsole({ prepare: (page) => playWindowBridge(page, updater) })
    const { page } = session
    await page.waitForSelector(ROW)
    expect(await rowText(page)).toBe(`新版 1.4.4 未能正常启动，已自动恢复到 1.4.3。点名记录不受影响。${SEP}知道了`)
    // the row has its place above the band
    const rowBox = await page.locator(ROW).boundingBox()
    const bandBox = await page.locator('header.band').boundingBox()
    expect(rowBox!.y + rowBox!.height).toBeLessThanOrEqual(bandBox!.y)
    await shoot(page, 'update-rolled-back-zh')
    await page.click('[data-testid=language-button]')
    await page.waitForFunction(() => document.querySelector('[data-testid=update-rolled-back]')?.textContent?.startsWith('Version'))
    expect(await rowText(page)).toBe(
      `Version 1.4.4 did not start properly, so Corvane went back to 1.4.3 by itself. Your logs are unaffected.${SEP}OK`,
    )
    await shoot(page, 'update-rolled-back-en')
    await page.click('[data-testid=update-rolled-back-close]')
    await page.waitForSelector(ROW, { state: 'detached' })

    // the host gives the notice to one start only
    await page.reload()
    await page.waitForSelector(READY)
    await expect.poll(() => updater.confirmations).toBe(2)
    expect(await page.locator(ROW).count()).toBe(0)
    expect(updater.calls.map(([command]) => command)).toEqual(['update.check', 'update.check'])
    expect(session.errors).toEqual([])
  })
})

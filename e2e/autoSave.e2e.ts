// Auto Save keeps the workbook for every operator: with no service configured, with a service that
// refuses an operator without a key, and with a service that fails while a key is held. Chromium
// drives the real host (serve-only, so the host keeps the chosen file in its fixed folder) against a
// fake service on loopback; the workbook on disk is read back after ten check-ins.
import path from 'node:path'
import type { Page } from 'playwright-core'
import { afterEach, describe, expect, it } from 'vitest'
import { readXlsx } from '../console/src/export/xlsxReader.testing'
import { logStations, sampleCallsigns } from './entryPage'
import { FakeRemoteService } from './fakes/remoteService'
import {
  autoSaveOn,
  autoSaveStatusLine,
  fileBytes,
  fixedFolder,
  importKey,
  NO_PICKER,
  noticesSeen,
  recordNotices,
  saveButton,
  waitForNoticeSeen,
  workbookCallsigns,
  endSaveSession,
  type SaveSession,
} from './savePage'
import { fillHeader, launchConsole } from './shellPage'

const CHECKINS = '/api/checkins'
const NET_NAME = '周四台网'
const WORKBOOK = `${NET_NAME}.xlsx`

type Session = SaveSession

let session: Session | null = null
afterEach(async () => {
  if (session === null) return
  const ended = session
  session = null
  await endSaveSession(ended)
})

async function start(remoteBase: (remote: FakeRemoteService) => string): Promise<Session> {
  const remote = await FakeRemoteService.start()
  try {
    const { host, browser } = await launchConsole({
      env: { CORVANE_REMOTE_BASE: remoteBase(remote) },
      ready: saveButton,
      beforeLoad: (browser) => browser.context.addInitScript({ content: NO_PICKER }),
    })
    session = { host, browser, page: browser.page, remote }
    return session
  } catch (error) {
    await remote.stop()
    throw error
  }
}

interface Case {
  name: string
  base(remote: FakeRemoteService): string
  prepare(page: Page, remote: FakeRemoteService): Promise<void>
  /** Whether the server step is tried (and fails) on every save. */
  serverTried: boolean
  /** The status beside the switch while Auto Save runs. */
  status: string
}

const cases: Case[] = [
  {
    name: 'no service configured',
    base: () => '',
    prepare: async () => undefined,
    serverTried: false,
    status: '自动保存到本地 Excel',
  },
  {
    name: 'a service that refuses for want of a key (no key, no registration)',
    base: (remote) => remote.base,
    prepare: async (_page, remote) => {
      remote.reply('POST', CHECKINS, { status: 401, json: { ok: false, error: '缺少验证密钥' } })
    },
    serverTried: false,
    status: '自动保存到本地 Excel',
  },
  {
    name: 'a service that fails with a key',
    base: (remote) => remote.base,
    prepare: async (page, remote) => {
      remote.reply('POST', CHECKINS, { status: 500, json: { ok: false, error: 'database is down' } })
      await importKey(page)
    },
    serverTried: true,
    status: '自动保存到本地 Excel',
  },
]

describe('Auto Save keeps the workbook', () => {
  it.each(cases)('$name: ten check-ins are all in the workbook on disk and Auto Save stays on', async (c) => {
    const { page, host, remote } = await start(c.base)
    await fillHeader(page, { name: NET_NAME, controlCallsign: 'bg4xyz' })
    await recordNotices(page)
    await c.prepare(page, remote)

    await page.click(saveButton)
    await waitForNoticeSeen(page, '本地 Excel 已保存')
    expect(await autoSaveOn(page)).toBe(true)
    expect((await page.textContent(autoSaveStatusLine))?.trim()).toBe(c.status)
    const file = path.join(fixedFolder(host.home), WORKBOOK)

    const callsigns = sampleCallsigns(10)
    await logStations(page, callsigns)
    await expect.poll(() => workbookCallsigns(fileBytes(file)), { timeout: 20_000, interval: 100 }).toEqual(callsigns)
    const book = await readXlsx(fileBytes(file)!)
    expect(book.rowValues(3, 8)).toEqual(['序号', '呼号', 'QTH', '设备', '天线', '功率', '方式', '通联时间 (BJT)'])
    expect(book.rowValues(14, 2)).toEqual([10, callsigns[9]])
    // the tenth is in: no save is still running or due
    await page.waitForSelector(`${saveButton}:not([disabled])`)
    expect(await autoSaveOn(page)).toBe(true)
    expect((await page.textContent(autoSaveStatusLine))?.trim()).toBe(c.status)

    const notices = await noticesSeen(page)
    if (c.serverTried) {
      // the service was asked each time and each refusal was named; the file went on regardless
      expect(remote.requests(CHECKINS).length).toBeGreaterThanOrEqual(2)
      expect(remote.requests(CHECKINS)[0]!.headers['x-ham-profile-key']).toBe('c0rvane-e2e-save-key-0123456789abcdef0123456789ab')
      expect(notices).toContain('database is down')
    } else {
      expect(remote.requests(CHECKINS)).toEqual([])
      // the notice line never showed an error: only what was saved and what was logged
      expect(new Set(notices)).toEqual(new Set(['本地 Excel 已保存', '已加入点名记录']))
    }
  })
})

describe('the status beside the switch', () => {
  it('says where auto-saves go, in both languages, once a server save has succeeded', async () => {
    const { page, remote } = await start((r) => r.base)
    remote.reply('POST', CHECKINS, (request) => ({ json: { ok: true, recordCount: (request.json() as { records: unknown[] }).records.length } }))
    await fillHeader(page, { name: NET_NAME })
    await recordNotices(page)
    expect(await page.$(autoSaveStatusLine)).toBeNull()
    await importKey(page)
    await page.click(saveButton)
    await waitForNoticeSeen(page, '服务器与本地 Excel 已保存')
    expect((await page.textContent(autoSaveStatusLine))?.trim()).toBe('自动保存到服务器与本地 Excel')
    await page.click('[data-testid=language-button]')
    await page.waitForFunction(() => document.documentElement.lang === 'en')
    expect((await page.textContent(autoSaveStatusLine))?.trim()).toBe('Auto Save to server and local Excel')
    await page.uncheck('[data-testid=auto-save] input')
    await page.waitForSelector(autoSaveStatusLine, { state: 'detached' })
  })
})

// Save and Auto Save in Chromium against the real host (serve-only) and a fake remote service on
// loopback: the workbook file chosen once and rewritten after every change, the log posted to the
// service, every kind of failing service, a kept file the host no longer knows, the browser's own
// save picker, and the silent server save after a manual Excel export.
import { existsSync, readdirSync } from 'node:fs'
import path from 'node:path'
import { afterEach, describe, expect, it } from 'vitest'
import { readXlsx } from '../console/src/export/xlsxReader.testing'
import { FakeRemoteService, type RecordedRequest } from './fakes/remoteService'
import { entryField, logStations, rowCount, sampleCallsigns, waitForRowCount } from './entryPage'
import { ORIGIN, startHost } from './harness'
import {
  autoSaveBox,
  autoSaveOn,
  E2E_KEY,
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
import { fillHeader, launchConsole, waitForStored } from './shellPage'

const CHECKINS = '/api/checkins'
const NET_NAME = '周三台网'
const WORKBOOK = `${NET_NAME}.xlsx`

type Session = SaveSession

let session: Session | null = null
afterEach(async () => {
  if (session === null) return
  const ended = session
  session = null
  await endSaveSession(ended)
})

// The browser's save picker, answered with a file of the page's private file system: the file
// handle and its writable stream are the browser's own, only the dialog is skipped.
const PRIVATE_FILE_PICKER = `
  window.__pickerCalls = []
  window.showSaveFilePicker = async (options) => {
    window.__pickerCalls.push(JSON.parse(JSON.stringify(options)))
    const root = await navigator.storage.getDirectory()
    return root.getFileHandle(options.suggestedName, { create: true })
  }`

/** The service stores what it is sent and says how many records it holds. */
function storing(remote: FakeRemoteService): void {
  remote.reply('POST', CHECKINS, (request) => {
    const body = request.json() as { records: unknown[] }
    return { json: { ok: true, recordCount: body.records.length } }
  })
}

async function start(picker: string, remote?: FakeRemoteService): Promise<Session> {
  const service = remote ?? (await FakeRemoteService.start())
  if (remote === undefined) storing(service)
  const { host, browser } = await launchConsole({
    env: { CORVANE_REMOTE_BASE: service.base },
    ready: entryField('callsign'),
    beforeLoad: (browser) => browser.context.addInitScript({ content: picker }),
    // Server saves identify the operator; without a key and a registration they are not tried.
    afterReady: (page) => importKey(page),
  })
  session = { host, browser, page: browser.page, remote: service }
  return session
}

const savedCallsigns = (request: RecordedRequest | undefined): string[] =>
  ((request?.json() as { records?: Array<{ callsign: string }> } | undefined)?.records ?? []).map((r) => r.callsign)
const lastCheckin = (remote: FakeRemoteService): RecordedRequest | undefined => remote.requests(CHECKINS).at(-1)

describe('Save and Auto Save through the host kept file', () => {
  it('Save asks once, Auto Save follows ten check-ins to the file and the service; the service going down leaves logging alone', async () => {
    const { page, host, remote } = await start(NO_PICKER)
    await fillHeader(page, { name: NET_NAME, controlCallsign: 'bg4xyz' })
    await recordNotices(page)
    expect(await page.textContent(saveButton)).toContain('保存')
    expect(await autoSaveOn(page)).toBe(false)

    await page.click(saveButton)
    await waitForNoticeSeen(page, '服务器与本地 Excel 已保存')
    expect(await autoSaveOn(page)).toBe(true)
    const file = path.join(fixedFolder(host.home), WORKBOOK)
    expect(readdirSync(fixedFolder(host.home))).toEqual([WORKBOOK])
    const first = remote.requests(CHECKINS)
    expect(first).toHaveLength(1)
    expect(first[0]!.headers['content-type']).toBe('application/json')
    expect(first[0]!.headers['x-ham-profile-key']).toBe(E2E_KEY)
    expect(first[0]!.json()).toMatchObject({
      activityId: 'default',
      activityConfig: { name: NET_NAME, controlCallsign: 'bg4xyz' },
      records: [],
      client: { url: `${ORIGIN}/` },
    })

    const callsigns = sampleCallsigns(10)
    await logStations(page, callsigns)
    // Each change is saved 900 ms after the last: both places catch up with the tenth check-in.
    await remote.until(() => savedCallsigns(lastCheckin(remote)).length === 10, 'a save of all ten')
    expect(savedCallsigns(lastCheckin(remote))).toEqual(callsigns)
    await expect.poll(() => workbookCallsigns(fileBytes(file)), { timeout: 15_000, interval: 100 }).toEqual(callsigns)
    const book = await readXlsx(fileBytes(file)!)
    expect(book.rowValues(3, 8)).toEqual(['序号', '呼号', 'QTH', '设备', '天线', '功率', '方式', '通联时间 (BJT)'])
    expect(book.rowValues(14, 2)).toEqual([10, callsigns[9]])
    // every save rewrote the one file the dialog gave, and wrote nothing else
    expect(readdirSync(fixedFolder(host.home))).toEqual([WORKBOOK])
    expect(await autoSaveOn(page)).toBe(true)

    // The service goes away mid-net.
    await remote.stop()
    const more = sampleCallsigns(13).slice(10)
    await page.focus(entryField('callsign'))
    await page.keyboard.type(more[0]!)
    await page.keyboard.press('Enter')
    await waitForRowCount(page, 11)
    const failure = await waitForNoticeSeen(page, 'Failed to fetch')
    expect(failure).toBe('Failed to fetch')
    // logging goes on, and every record is in the page's store
    await logStations(page, more.slice(1))
    expect(await rowCount(page)).toBe(13)
    await waitForStored(page, 'corvane-records-v1', (v) => v !== undefined && (JSON.parse(v) as unknown[]).length === 13, 5000)
    // the service's outage does not stop the file: Auto Save stays on and the workbook follows
    await expect.poll(() => workbookCallsigns(fileBytes(file)), { timeout: 15_000, interval: 100 }).toEqual([...callsigns, ...more])
    expect(await autoSaveOn(page)).toBe(true)
  })

  it('a kept file the host no longer knows (it ran again) is asked for again', async () => {
    const { page, host, remote } = await start(NO_PICKER)
    await fillHeader(page, { name: NET_NAME })
    await recordNotices(page)
    await page.click(saveButton)
    await waitForNoticeSeen(page, '服务器与本地 Excel 已保存')

    // The host starts again under the same HOME; the page stays open on it.
    await host.stop()
    const again = await startHost({ home: host.home, env: { CORVANE_REMOTE_BASE: remote.base } })
    session!.host = again
    await logStations(page, ['BG4AAA'])
    await waitForNoticeSeen(page, '点名表格文件需要重新选择，请点击保存')
    await page.waitForFunction((box) => !(document.querySelector(box) as HTMLInputElement).checked, autoSaveBox)
    // the server part of that auto-save went through; only the file needs choosing again
    expect(savedCallsigns(lastCheckin(remote))).toEqual(['BG4AAA'])

    await page.click(saveButton)
    await page.waitForFunction(
      () => ((window as unknown as { corvaneNotices: string[] }).corvaneNotices ?? []).filter((n) => n === '服务器与本地 Excel 已保存').length === 2,
    )
    expect(await autoSaveOn(page)).toBe(true)
    const file = path.join(fixedFolder(host.home), WORKBOOK)
    expect(await workbookCallsigns(fileBytes(file))).toEqual(['BG4AAA'])
    await logStations(page, ['BD4BBB'])
    await expect.poll(() => workbookCallsigns(fileBytes(file)), { timeout: 15_000, interval: 100 }).toEqual(['BG4AAA', 'BD4BBB'])
  })
})

describe('a failing service', () => {
  it('every kind of failure is named in the notice; the file and the log stay as they were', async () => {
    const remote = await FakeRemoteService.start()
    storing(remote)
    const { page, host } = await start(NO_PICKER, remote)
    await fillHeader(page, { name: NET_NAME })
    await logStations(page, ['BG4AAA'])
    await recordNotices(page)
    await page.click(saveButton)
    await waitForNoticeSeen(page, '服务器与本地 Excel 已保存')
    const file = path.join(fixedFolder(host.home), WORKBOOK)
    const savedFile = fileBytes(file)

    const cases: Array<[Parameters<FakeRemoteService['replyOnce']>[2], string | RegExp]> = [
      [{ status: 409, json: { ok: false, error: '该活动已被其他主控保存' } }, '该活动已被其他主控保存'],
      [{ status: 503, json: {} }, '服务器保存失败：HTTP 503'],
      [{ status: 200, json: { ok: false } }, '服务器保存失败'],
      [{ status: 502, body: '<html>Bad Gateway</html>', contentType: 'text/html' }, /JSON/],
    ]
    const clearNotices = () => page.evaluate(() => ((window as unknown as { corvaneNotices: string[] }).corvaneNotices.length = 0))
    for (const [reply, notice] of cases) {
      remote.replyOnce('POST', CHECKINS, reply)
      await page.click(saveButton)
      await waitForNoticeSeen(page, notice)
      await page.waitForSelector(`${saveButton}:not([disabled])`)
      await clearNotices()
    }
    // Connections cut without a reply: the browser tries a cut request once more by itself, so
    // every request is cut until the notice is there.
    remote.reply('POST', CHECKINS, 'drop')
    await page.click(saveButton)
    await waitForNoticeSeen(page, 'Failed to fetch')
    await page.waitForSelector(`${saveButton}:not([disabled])`)
    await clearNotices()
    storing(remote)
    // a save after a server success that fails on the server still rewrites the file, with the same log
    expect(await workbookCallsigns(fileBytes(file))).toEqual(await workbookCallsigns(savedFile))

    // A service that hangs: the button says so and refuses a second save, logging goes on.
    remote.replyOnce('POST', CHECKINS, 'hang')
    const before = remote.requests(CHECKINS).length
    await page.click(saveButton)
    await page.waitForSelector(`${saveButton}[disabled]`)
    expect((await page.textContent(saveButton))?.trim()).toBe('保存中')
    await logStations(page, ['BD4BBB'])
    expect(await rowCount(page)).toBe(2)
    await waitForNoticeSeen(page, '远程服务没有及时回应')
    await page.waitForSelector(`${saveButton}:not([disabled])`)
    expect((await page.textContent(saveButton))?.trim()).toBe('保存')
    // the auto-save that came due during the hang runs once when it ends, with the second record
    await remote.until(() => savedCallsigns(lastCheckin(remote)).length === 2, 'the auto-save due during the hang')
    expect(remote.requests(CHECKINS).length).toBe(before + 2)
    await expect.poll(() => workbookCallsigns(fileBytes(file)), { timeout: 15_000, interval: 100 }).toEqual(['BG4AAA', 'BD4BBB'])
    expect(await noticesSeen(page)).not.toContain('服务器与本地 Excel 已保存')
  })

  it('with the service refusing the first Save, the file alone is saved; the next change fails on the server, the file follows, Auto Save stays on', async () => {
    const remote = await FakeRemoteService.start()
    remote.reply('POST', CHECKINS, { status: 500, json: { ok: false, error: 'database is down' } })
    const { page, host } = await start(NO_PICKER, remote)
    await fillHeader(page, { name: NET_NAME })
    await recordNotices(page)
    await page.click(autoSaveBox)
    await waitForNoticeSeen(page, '本地 Excel 已保存')
    expect(await autoSaveOn(page)).toBe(true)
    expect(await noticesSeen(page)).not.toContain('database is down')
    expect(existsSync(path.join(fixedFolder(host.home), WORKBOOK))).toBe(true)

    await logStations(page, ['BG4AAA'])
    await waitForNoticeSeen(page, 'database is down')
    await expect.poll(() => workbookCallsigns(fileBytes(path.join(fixedFolder(host.home), WORKBOOK))), { timeout: 15_000, interval: 100 }).toEqual(['BG4AAA'])
    expect(await autoSaveOn(page)).toBe(true)
    expect(await rowCount(page)).toBe(1)
  })
})

describe('the browser save picker', () => {
  it('keeps the file the picker gave and rewrites it after each change; the host writes nothing', async () => {
    const { page, host, remote } = await start(PRIVATE_FILE_PICKER)
    await fillHeader(page, { name: NET_NAME })
    await recordNotices(page)
    await page.click(saveButton)
    await waitForNoticeSeen(page, '服务器与本地 Excel 已保存')
    expect(await page.evaluate(() => (window as unknown as { __pickerCalls: unknown[] }).__pickerCalls)).toEqual([
      {
        suggestedName: WORKBOOK,
        types: [{ description: 'Excel 表格', accept: { 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet': ['.xlsx'] } }],
      },
    ])

    const callsigns = sampleCallsigns(3)
    await logStations(page, callsigns)
    await remote.until(() => savedCallsigns(lastCheckin(remote)).length === 3, 'a save of all three')
    const readPicked = async (): Promise<Uint8Array> =>
      new Uint8Array(
        await page.evaluate(async (name) => {
          const root = await navigator.storage.getDirectory()
          const file = await (await root.getFileHandle(name)).getFile()
          return [...new Uint8Array(await file.arrayBuffer())]
        }, WORKBOOK),
      )
    await expect.poll(async () => workbookCallsigns(await readPicked()), { timeout: 15_000, interval: 100 }).toEqual(callsigns)
    // asked once only
    expect(await page.evaluate(() => (window as unknown as { __pickerCalls: unknown[] }).__pickerCalls.length)).toBe(1)
    expect(existsSync(fixedFolder(host.home)) ? readdirSync(fixedFolder(host.home)) : []).toEqual([])

    // the controls in both languages
    const controls = async () => ({
      button: (await page.textContent(saveButton))?.trim(),
      title: await page.getAttribute(saveButton, 'title'),
      box: (await page.textContent('[data-testid=auto-save]'))?.trim(),
    })
    expect(await controls()).toEqual({ button: '保存', title: '保存当前点名表格', box: '自动保存' })
    await page.click('[data-testid=language-button]')
    await page.waitForFunction(() => document.documentElement.lang === 'en')
    expect(await controls()).toEqual({ button: 'Save', title: 'Save current log', box: 'Auto Save' })
  })
})

describe('the manual Excel export', () => {
  it('is followed by a silent server save that turns Auto Save on; later changes go to the server only', async () => {
    const { page, host, remote } = await start(NO_PICKER)
    await fillHeader(page, { name: NET_NAME })
    await logStations(page, ['BG4AAA'])
    await recordNotices(page)
    await page.click('[data-action=export-excel]')
    await page.waitForSelector('form.excel-columns')
    await page.uncheck('form.excel-columns input[name=antenna]')
    await page.click('form.excel-columns button.primary')
    await remote.waitForRequests(CHECKINS, 1)
    await page.waitForFunction((box) => (document.querySelector(box) as HTMLInputElement).checked, autoSaveBox)
    const notices = await noticesSeen(page)
    expect(notices.some((n) => n.startsWith('Excel 已保存：'))).toBe(true)
    expect(notices.some((n) => n.startsWith('服务器'))).toBe(false)

    const exported = fileBytes(path.join(fixedFolder(host.home), WORKBOOK))
    await logStations(page, ['BD4BBB'])
    await remote.until(() => savedCallsigns(lastCheckin(remote)).length === 2, 'the auto-save after the export')
    // the export's file (without the antenna column) is not rewritten by auto-saves
    expect(fileBytes(path.join(fixedFolder(host.home), WORKBOOK))).toEqual(exported)
  })
})

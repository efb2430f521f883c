// The callsign database in Chromium against the real host (serve-only) and a fake remote service on
// loopback: registration refused and approved, a verification key file imported, the key exported
// byte for byte and imported by another copy. A plain browser has no secret store: the key is held
// for this run only, and never reaches the page's storage or any file but the exported one.
import { readFileSync, readdirSync, statSync } from 'node:fs'
import path from 'node:path'
import type { Page } from 'playwright-core'
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import { FakeRemoteService } from './fakes/remoteService'
import { entryField, logStations, openConsole, type Console } from './entryPage'
import { removeDir, webRootWithLibrary } from './harness'
import { readStoredKeys, seedStore, waitForStored } from './shellPage'

const KEY = 'c0rvane-e2e-key-7f3a9b2c4d5e6f708192a3b4c5d6e7f8'
const REGISTER = '/api/profiles/register'
const SYNC_KEY = 'corvane-profile-sync-v1'

const library = {
  generatedAt: '2025-01-01T00:00:00.000Z',
  sourceStats: [],
  quality: { fieldCoverage: { qth: 3, device: 0, power: 0, mode: 0, signal: 0 }, rejectedCallsigns: [] },
  count: 3,
  profiles: [
    { callsign: 'BA1AA', qth: '北京市', device: '', power: '', mode: '', signal: '', remarks: '', lastCheckinAt: '', updatedAt: '2025-01-01T00:00:00.000Z', history: { qth: ['北京市'] } },
    { callsign: 'BD4XYZ', qth: '江苏省南京市', device: '', power: '', mode: '', signal: '', remarks: '', lastCheckinAt: '', updatedAt: '2025-01-01T00:00:00.000Z', history: { qth: ['江苏省南京市'] } },
    { callsign: 'BG7ABC', qth: '广东省广州市', device: '', power: '', mode: '', signal: '', remarks: '', lastCheckinAt: '', updatedAt: '2025-01-01T00:00:00.000Z', history: { qth: ['广东省广州市'] } },
  ],
}

let webRoot = ''
let remote: FakeRemoteService
let open: Console | null = null
const extraDirs: string[] = []

beforeAll(async () => {
  // The built console with a library of three stations, in a web root of the test's own.
  webRoot = webRootWithLibrary('profile-sync-root', JSON.stringify(library))
  remote = await FakeRemoteService.start()
})

afterAll(async () => {
  await remote.stop()
  removeDir(webRoot)
})

afterEach(async () => {
  await open?.close()
  open = null
  remote.reset()
  for (const dir of extraDirs.splice(0)) removeDir(dir)
})

const start = (opts: { userDataDir?: string; home?: string } = {}): Promise<Console> =>
  openConsole({ ...opts, cwd: webRoot, env: { CORVANE_REMOTE_BASE: remote.base } })

const dialog = '[data-testid=registration-dialog]'
const dialogField = (name: string): string => `${dialog} input[data-field=${name}]`

interface Seen {
  notices: string[]
  statuses: string[]
  syncLabels: string[]
}

/**
 * Records from now on every notice, every status-line text and every label of the Sync button,
 * also those that the next one replaces at once; a text repeated in a row is recorded once.
 */
async function recordUi(page: Page): Promise<void> {
  await page.evaluate(() => {
    const seen = { notices: [] as string[], statuses: [] as string[], syncLabels: [] as string[] }
    ;(window as unknown as { corvaneSeen: typeof seen }).corvaneSeen = seen
    // What each place shows now; a text is recorded when it changes, so forgetting the lists does
    // not record again what is still on screen.
    const shown = new Map<string[], string>()
    const add = (list: string[], text: string): void => {
      if (shown.get(list) === text) return
      shown.set(list, text)
      if (text !== '') list.push(text)
    }
    const textOf = (selector: string): string => (document.querySelector(selector)?.textContent ?? '').trim()
    const note = (): void => {
      add(seen.notices, textOf('.notice-line'))
      add(seen.statuses, textOf('[data-testid=profile-status]'))
      add(seen.syncLabels, textOf('[data-action=profile-sync]'))
    }
    note()
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true })
  })
}

async function seen(page: Page): Promise<Seen> {
  return page.evaluate(() => {
    const s = (window as unknown as { corvaneSeen: Seen }).corvaneSeen
    return { notices: [...s.notices], statuses: [...s.statuses], syncLabels: [...s.syncLabels] }
  })
}

/** Forgets what was recorded so far. */
async function forget(page: Page): Promise<void> {
  await page.evaluate(() => {
    const s = (window as unknown as { corvaneSeen: Seen }).corvaneSeen
    s.notices.length = 0
    s.statuses.length = 0
    s.syncLabels.length = 0
  })
}

/** The notice line is empty again, so that the next notice is recorded even when its text is the same. */
async function noticeGone(page: Page): Promise<void> {
  await page.waitForSelector('.notice-line', { state: 'detached', timeout: 15_000 })
}

async function waitForNotices(page: Page, texts: string[]): Promise<void> {
  await page.waitForFunction(
    (wanted) => {
      const s = (window as unknown as { corvaneSeen?: Seen }).corvaneSeen
      return wanted.every((t) => s?.notices.includes(t) === true)
    },
    texts,
    { timeout: 15_000 },
  )
}

/** The first notice recorded since the last `forget`, once there is one. */
async function firstNotice(page: Page): Promise<string> {
  const handle = await page.waitForFunction(() => (window as unknown as { corvaneSeen: Seen }).corvaneSeen.notices[0] ?? null, null, {
    timeout: 15_000,
  })
  return (await handle.jsonValue()) as string
}

async function waitForStatus(page: Page, text: string): Promise<void> {
  await page.waitForFunction(
    (t) => (document.querySelector('[data-testid=profile-status]')?.textContent ?? '').trim() === t,
    text,
    { timeout: 15_000 },
  )
}

const statusText = async (page: Page): Promise<string> => ((await page.textContent('[data-testid=profile-status]')) ?? '').trim()
const disabled = (page: Page, selector: string): Promise<boolean> => page.locator(selector).isDisabled()

async function openDialog(page: Page): Promise<void> {
  await page.click('[data-action=profile-register]')
  await page.waitForSelector(dialog)
}

async function importKeyFile(page: Page, text: string, name = 'key.json'): Promise<void> {
  await page.setInputFiles('[data-testid=key-file]', { name, mimeType: 'application/json', buffer: Buffer.from(text, 'utf8') })
}

/** Local and session storage and every IndexedDB database of the page, as one text. */
async function pageStorage(page: Page): Promise<string> {
  return page.evaluate(async () => {
    const dump: Record<string, unknown> = { local: { ...localStorage }, session: { ...sessionStorage } }
    for (const info of await indexedDB.databases()) {
      if (!info.name) continue
      const db = await new Promise<IDBDatabase>((resolve, reject) => {
        const request = indexedDB.open(info.name!)
        request.onsuccess = () => resolve(request.result)
        request.onerror = () => reject(request.error)
      })
      for (const storeName of db.objectStoreNames) {
        const store = db.transaction(storeName, 'readonly').objectStore(storeName)
        const [keys, values] = await Promise.all(
          [store.getAllKeys(), store.getAll()].map(
            (request) => new Promise<unknown[]>((resolve, reject) => {
              request.onsuccess = () => resolve(request.result as unknown[])
              request.onerror = () => reject(request.error)
            }),
          ),
        )
        dump[`idb:${info.name}/${storeName}`] = { keys, values }
      }
      db.close()
    }
    return JSON.stringify(dump)
  })
}

/** Files below `dir` whose bytes contain `text`. */
function filesContaining(dir: string, text: string): string[] {
  const found: string[] = []
  const needle = Buffer.from(text, 'utf8')
  const walk = (at: string): void => {
    for (const name of readdirSync(at)) {
      const full = path.join(at, name)
      let stat
      try {
        stat = statSync(full)
      } catch {
        continue
      }
      if (stat.isDirectory()) walk(full)
      else if (stat.isFile() && readFileSync(full).includes(needle)) found.push(full)
    }
  }
  walk(dir)
  return found
}

describe('registration with the shared profile service', () => {
  it('checks the form, sends the registration, and shows a refusal and an approval', async () => {
    open = await start()
    const { page } = open
    await recordUi(page)
    // At start the switch is on and the library loaded; Sync waits for a registered key.
    await waitForStatus(page, '本地测试基础库 3 条')
    expect(await page.isChecked('[data-testid=profile-switch]')).toBe(true)
    expect(((await page.textContent('[data-testid=profile-store] .switch')) ?? '').trim()).toBe('已启用呼号数据库')
    expect(await disabled(page, '[data-action=profile-sync]')).toBe(true)

    await openDialog(page)
    expect(await page.textContent(`[role=dialog][aria-label="共享呼号资料库注册"] .dialog-title`)).toContain('共享呼号资料库注册')
    expect(await disabled(page, '[data-action=key-export]')).toBe(true)
    expect(await disabled(page, '[data-action=registration-enable-sync]')).toBe(true)

    // Incomplete: no callsign anywhere, then a three-character certificate number.
    await page.click('[data-action=registration-submit]')
    await waitForStatus(page, '请完整填写注册资料')
    await page.fill(dialogField('registrationCallsign'), 'bg7abc/p')
    expect(await page.inputValue(dialogField('registrationCallsign'))).toBe('BG7ABCP')
    await page.fill(dialogField('registrationCallsign'), 'bg7abc')
    await page.fill(dialogField('cracCertificate'), '123')
    await page.fill(dialogField('registrationQth'), '广州')
    await page.fill(dialogField('registrationRepeater'), 'TG46001')
    await page.click('[data-action=registration-submit]')
    await waitForStatus(page, '请完整填写注册资料')
    expect(remote.requests(REGISTER)).toEqual([])

    // Refused, with the service's own words.
    remote.replyOnce('POST', REGISTER, { json: { ok: false, error: '该呼号已有待审核的申请' } })
    await page.fill(dialogField('cracCertificate'), ' A1234 ')
    await page.click('[data-action=registration-submit]')
    await waitForStatus(page, '注册申请提交失败')
    await waitForNotices(page, ['该呼号已有待审核的申请'])
    const [sent] = await remote.waitForRequests(REGISTER, 1)
    expect(sent?.headers['content-type']).toBe('application/json')
    expect(sent?.json()).toEqual({ callsign: 'BG7ABC', cracCertificate: 'A1234', qth: '广州', repeater: 'TG46001' })

    // A failing server without an error text.
    remote.replyOnce('POST', REGISTER, { status: 502, body: '<html>Bad Gateway</html>', contentType: 'text/html' })
    await forget(page)
    await page.click('[data-action=registration-submit]')
    await remote.waitForRequests(REGISTER, 2)
    await waitForStatus(page, '注册申请提交失败')
    expect(await firstNotice(page)).toMatch(/JSON/)

    // Waiting for review, then approved; the dialog stays open for the key.
    remote.replyOnce('POST', REGISTER, { json: { ok: true, status: 'pending' } })
    await page.click('[data-action=registration-submit]')
    await waitForStatus(page, '已提交，等待作者审核')
    await waitForNotices(page, ['已提交，等待作者审核'])
    remote.replyOnce('POST', REGISTER, { json: { ok: true, status: 'approved' } })
    await page.click('[data-action=registration-submit]')
    await waitForStatus(page, '已审核，请导入验证密钥后同步')
    await waitForNotices(page, ['已审核，请导入验证密钥后同步'])
    expect(await page.locator(dialog).count()).toBe(1)
    expect(remote.requests(REGISTER)).toHaveLength(4)

    // The registration is kept with the settings.
    await waitForStored(page, SYNC_KEY, (v) => v !== undefined && JSON.parse(v).cracCertificate === 'A1234')
    expect(JSON.parse((await readStoredKeys(page))[SYNC_KEY] ?? '{}')).toMatchObject({
      registrationCallsign: 'BG7ABC',
      cracCertificate: 'A1234',
      registrationQth: '广州',
      registrationRepeater: 'TG46001',
    })

    // The backdrop closes the dialog.
    await page.mouse.click(5, 5)
    await page.waitForSelector(dialog, { state: 'detached' })
  })

  it('uses the control callsign when the registration callsign is empty', async () => {
    open = await start()
    const { page } = open
    remote.reply('POST', REGISTER, { json: { ok: true, status: 'pending' } })
    await page.fill('[data-testid=header-controlCallsign]', 'bd4ctl')
    await openDialog(page)
    await page.fill(dialogField('cracCertificate'), 'A1234')
    await page.fill(dialogField('registrationQth'), '南京')
    await page.fill(dialogField('registrationRepeater'), 'YSF#40400')
    await page.click('[data-action=registration-submit]')
    const [sent] = await remote.waitForRequests(REGISTER, 1)
    expect((sent?.json() as { callsign: string }).callsign).toBe('BD4CTL')
    await page.waitForFunction((f) => document.querySelector<HTMLInputElement>(f)?.value === 'BD4CTL', dialogField('registrationCallsign'))
  })
})

describe('the verification key', () => {
  it('is imported from the file the service gave, held for this run only, and exported byte for byte for another copy', async () => {
    open = await start()
    const { page, host } = open
    await recordUi(page)
    await waitForStatus(page, '本地测试基础库 3 条')

    // A file with the older member names.
    await openDialog(page)
    await importKeyFile(
      page,
      JSON.stringify({ registrationCallsign: 'bg7abc', profileKey: ` ${KEY} `, certificate: 'A1234', registrationQth: '广州', registrationRepeater: 'TG46001' }),
    )
    await page.waitForSelector(dialog, { state: 'detached' })
    await waitForNotices(page, ['验证密钥已导入', '呼号数据库已同步'])
    await waitForStatus(page, '共享 3 条，新增 0 条；无系统密钥库，验证密钥重启后不保留')
    expect(await disabled(page, '[data-action=profile-sync]')).toBe(false)

    // Sync by hand: the note was said once and does not come back.
    await noticeGone(page)
    await forget(page)
    await page.click('[data-action=profile-sync]')
    await waitForNotices(page, ['呼号数据库已同步'])
    await waitForStatus(page, '共享 3 条，新增 0 条')

    // An add leads to a silent cycle 1800 ms later: the button is busy for a moment, no notice.
    await logStations(page, ['BH1NEW'])
    await forget(page)
    await page.waitForFunction(() => (window as unknown as { corvaneSeen: Seen }).corvaneSeen.syncLabels.includes('同步中'), null, { timeout: 15_000 })
    await page.waitForFunction(() => (window as unknown as { corvaneSeen: Seen }).corvaneSeen.syncLabels.at(-1) === '同步')
    expect(await statusText(page)).toBe('共享 3 条，新增 0 条')
    expect((await seen(page)).notices.filter((n) => n.includes('呼号数据库'))).toEqual([])

    // The settings are written, the key is not: not in the page's storage, not in any file.
    await waitForStored(page, SYNC_KEY, (v) => v !== undefined && JSON.parse(v).registrationCallsign === 'BG7ABC' && JSON.parse(v).enabled === true)
    expect(JSON.parse((await readStoredKeys(page))[SYNC_KEY] ?? '{}')).toMatchObject({
      cracCertificate: 'A1234',
      registrationQth: '广州',
      registrationRepeater: 'TG46001',
      verificationCode: '',
    })
    expect(await pageStorage(page)).not.toContain(KEY)

    // Export: in serve-only mode the host writes into its fixed folder.
    await openDialog(page)
    const before = new Date()
    await page.click('[data-action=key-export]')
    const saved = path.join(host.home, 'Downloads', 'Corvane', 'HAM-callsign-db-key-BG7ABC.json')
    await waitForNotices(page, [`验证密钥已保存：${saved}`])
    const bytes = readFileSync(saved)
    const issuedAt = /"issuedAt": "([^"]+)"/.exec(bytes.toString('utf8'))?.[1] ?? ''
    expect(new Date(issuedAt).toISOString()).toBe(issuedAt)
    expect(new Date(issuedAt).getTime()).toBeGreaterThanOrEqual(before.getTime() - 1000)
    expect(new Date(issuedAt).getTime()).toBeLessThanOrEqual(Date.now() + 1000)
    const expected = Buffer.from(
      '{\n' +
        '  "app": "Corvane",\n' +
        '  "type": "shared-profile-access-key",\n' +
        '  "version": 1,\n' +
        '  "callsign": "BG7ABC",\n' +
        `  "key": "${KEY}",\n` +
        `  "issuedAt": "${issuedAt}"\n` +
        '}',
      'utf8',
    )
    expect(bytes.equals(expected)).toBe(true)
    // The exported file is the only file of the host's HOME that holds the key.
    expect(filesContaining(host.home, KEY)).toEqual([saved])

    // A restart of this browser: the key was for that run only, and nothing of it was stored.
    const userDataDir = open.browser.userDataDir
    const home = host.home
    await open.close(true)
    open = null
    extraDirs.push(userDataDir, home)
    expect(filesContaining(userDataDir, KEY)).toEqual([])
    open = await start({ userDataDir })
    const again = open.page
    await waitForStatus(again, '本地测试基础库 3 条')
    await openDialog(again)
    expect(await disabled(again, '[data-action=key-export]')).toBe(true)
    expect(await again.inputValue(dialogField('registrationCallsign'))).toBe('BG7ABC')
    expect(await pageStorage(again)).not.toContain(KEY)
    await open.close()
    open = null

    // Another copy of the program (another HOME, another browser profile) imports the exported file.
    open = await start()
    const other = open.page
    await recordUi(other)
    await openDialog(other)
    await importKeyFile(other, bytes.toString('utf8'), 'HAM-callsign-db-key-BG7ABC.json')
    await waitForNotices(other, ['验证密钥已导入'])
    await waitForStatus(other, '共享 3 条，新增 0 条；无系统密钥库，验证密钥重启后不保留')
    await openDialog(other)
    expect(await other.inputValue(dialogField('registrationCallsign'))).toBe('BG7ABC')
    // The export carries no certificate, QTH or repeater: the re-import empties them.
    expect(await other.inputValue(dialogField('cracCertificate'))).toBe('')
    expect(await other.inputValue(dialogField('registrationQth'))).toBe('')
    expect(await disabled(other, '[data-action=key-export]')).toBe(false)
    expect(await disabled(other, '[data-action=registration-enable-sync]')).toBe(false)
  })

  it('refuses bad files with their reasons, leaving the settings, and takes a short key that cannot sync', async () => {
    open = await start()
    const { page } = open
    await recordUi(page)
    await openDialog(page)
    await page.fill(dialogField('registrationCallsign'), 'bg7old')
    await page.fill(dialogField('cracCertificate'), 'A9999')

    const cases: Array<[string, string]> = [
      ['{"callsign": "BG7ABC", "key": ', ''],
      [JSON.stringify({ callsign: 'BG7ABC' }), '密钥文件内容不完整'],
      [JSON.stringify({ key: KEY }), '密钥文件内容不完整'],
    ]
    for (const [text, notice] of cases) {
      await noticeGone(page)
      await forget(page)
      // The same chooser, file after file: it is reset after each.
      await importKeyFile(page, text)
      const shown = await firstNotice(page)
      if (notice === '') expect(shown).toMatch(/JSON/)
      else expect(shown).toBe(notice)
      expect(await statusText(page)).toBe('验证密钥导入失败')
      expect(await page.locator(dialog).count()).toBe(1)
      expect(await page.inputValue(dialogField('registrationCallsign'))).toBe('BG7OLD')
      expect(await page.inputValue(dialogField('cracCertificate'))).toBe('A9999')
      expect(await disabled(page, '[data-action=key-export]')).toBe(true)
    }

    // A key of 20 characters is taken, but neither Sync nor Enable Sync accepts it.
    await importKeyFile(page, JSON.stringify({ callsign: 'BG7ABC', key: 'k'.repeat(20) }))
    await page.waitForSelector(dialog, { state: 'detached' })
    await waitForNotices(page, ['验证密钥已导入'])
    expect(await disabled(page, '[data-action=profile-sync]')).toBe(true)
    await openDialog(page)
    expect(await disabled(page, '[data-action=key-export]')).toBe(false)
    expect(await disabled(page, '[data-action=registration-enable-sync]')).toBe(true)
  })

  it('turned off and on by the switch, the database syncs with notices when it comes back on', async () => {
    open = await start()
    const { page } = open
    await recordUi(page)
    await waitForStatus(page, '本地测试基础库 3 条')
    await openDialog(page)
    await importKeyFile(page, JSON.stringify({ callsign: 'BG7ABC', key: KEY }))
    await waitForNotices(page, ['呼号数据库已同步'])

    await page.uncheck('[data-testid=profile-switch]')
    expect(((await page.textContent('[data-testid=profile-store] .switch')) ?? '').trim()).toBe('启用呼号数据库')
    expect(await disabled(page, '[data-action=profile-sync]')).toBe(true)
    await waitForStored(page, SYNC_KEY, (v) => v !== undefined && JSON.parse(v).enabled === false)
    // Lookups go on with what the store holds.
    await page.fill(entryField('callsign'), 'BA1AA')
    await page.waitForFunction((f) => document.querySelector<HTMLInputElement>(f)?.value === '北京市', entryField('qth'))

    await noticeGone(page)
    await forget(page)
    await page.check('[data-testid=profile-switch]')
    await waitForNotices(page, ['呼号数据库已同步'])
    expect(((await page.textContent('[data-testid=profile-store] .switch')) ?? '').trim()).toBe('已启用呼号数据库')
    await waitForStored(page, SYNC_KEY, (v) => v !== undefined && JSON.parse(v).enabled === true)
  })

  it('written into the settings by an earlier version stays usable where there is no secret store', async () => {
    open = await start()
    const { page } = open
    const userDataDir = open.browser.userDataDir
    await waitForStored(page, SYNC_KEY, (v) => v !== undefined)
    // A record as an earlier version wrote it, key included, put in place while the console is away.
    await seedStore(page, {
      [SYNC_KEY]: JSON.stringify({ enabled: true, registrationCallsign: 'BG7ABC', profileKey: KEY, lastPulledAt: '', lastPushedAt: '' }),
    })
    await open.close(true)
    extraDirs.push(userDataDir)
    open = await start({ userDataDir })
    const again = open.page
    await waitForStatus(again, '本地测试基础库 3 条')
    await openDialog(again)
    expect(await disabled(again, '[data-action=key-export]')).toBe(false)
    expect(await disabled(again, '[data-action=registration-enable-sync]')).toBe(false)
    // Nowhere else to keep it: the record keeps it rather than lose it.
    expect(JSON.parse((await readStoredKeys(again))[SYNC_KEY] ?? '{}').profileKey).toBe(KEY)
    expect(await statusText(again)).toBe('本地测试基础库 3 条')
  })
})

// The console against the real corvane-service instead of a fake: YSF rows read by the service from
// a reflector's dashboard (served on loopback) and passed through the host to the monitor panel; a
// registration approved by the administrator's command, and the net saved with the key it gives.
import { execFileSync } from 'node:child_process'
import { existsSync, readFileSync } from 'node:fs'
import path from 'node:path'
import type { Page } from 'playwright-core'
import { afterEach, describe, expect, it } from 'vitest'
import { readXlsx } from '../console/src/export/xlsxReader.testing'
import { logStations, openConsole, sampleCallsigns, type Console } from './entryPage'
import { FakeReflectorDashboard } from './fakes/reflectorDashboard'
import { SERVICE_BASE, startService, type ServiceHandle } from './remoteServiceProcess'
import { fillHeader, readStoredKeys, waitForStored } from './shellPage'

let open: Console | null = null
let service: ServiceHandle | null = null
let dashboard: FakeReflectorDashboard | null = null
afterEach(async () => {
  await open?.close()
  open = null
  await service?.stop()
  service = null
  await dashboard?.stop()
  dashboard = null
})

// The first verified reflector's dashboard host, as the console's built-in table names it.
const REFLECTOR_HOST = 'ysf18829.cn-link.example'

async function recentCallsigns(page: Page): Promise<string[]> {
  return page.$$eval('[data-testid=recent-list] .recent-row .callsign', (cells) => cells.map((c) => (c.textContent ?? '').trim()))
}

describe('YSF rows through the service', () => {
  it('lists the stations of a reflector dashboard that the service reads, and follows its changes', async () => {
    dashboard = await FakeReflectorDashboard.start('YSF-18829 CN-Link')
    const now = Date.now()
    dashboard.rows = [
      { callsign: 'BG4SVC', at: new Date(now - 20_000), gateway: 'BG4SVC-GW' },
      { callsign: 'BD7AAA/FT3D', at: new Date(now - 60_000) },
    ]
    service = await startService({
      loopbackHosts: [REFLECTOR_HOST],
      env: { CORVANE_SERVICE_DASHBOARD_ALLOW: '127.0.0.1', CORVANE_SERVICE_DASHBOARD_CACHE_SECONDS: '1' },
    })
    open = await openConsole({ env: { CORVANE_REMOTE_BASE: SERVICE_BASE } })
    await fillHeader(open.page, { controlCallsign: 'BG4OPX' })
    await open.page.selectOption('[data-testid=monitor-source]', 'ysf')

    await open.page.waitForFunction(
      () => [...document.querySelectorAll('[data-testid=recent-list] .recent-row .callsign')].length === 2,
      undefined,
      { timeout: 15_000 },
    )
    expect(await recentCallsigns(open.page)).toEqual(['BG4SVC', 'BD7AAA'])
    expect(dashboard.reads).toBeGreaterThan(0)

    // a station heard later on the reflector reaches the list on a later read
    dashboard.rows = [{ callsign: 'BH1NEW', at: new Date() }, ...dashboard.rows]
    await open.page.waitForFunction(
      () => [...document.querySelectorAll('[data-testid=recent-list] .recent-row .callsign')].some((c) => c.textContent?.trim() === 'BH1NEW'),
      undefined,
      { timeout: 20_000 },
    )
  })
})

const dialog = '[data-testid=registration-dialog]'
const dialogField = (name: string): string => `${dialog} input[data-field=${name}]`

async function waitForProfileStatus(page: Page, text: string): Promise<void> {
  await page.waitForFunction(
    (t) => (document.querySelector('[data-testid=profile-status]')?.textContent ?? '').trim() === t,
    text,
    { timeout: 15_000 },
  )
}

describe('registration and Save through the service', () => {
  it('is queued for review and approved by the administrator; with the key file it writes, Auto Save keeps the service and the workbook up with every check-in', async () => {
    service = await startService()
    open = await openConsole({ env: { CORVANE_REMOTE_BASE: SERVICE_BASE } })
    const { page } = open
    // Without the browser's own save picker the host keeps the workbook file, in its fixed folder.
    await page.context().addInitScript({ content: `Object.defineProperty(window, 'showSaveFilePicker', { value: undefined, configurable: true })` })
    await page.reload()
    await page.waitForSelector('form.entry-form [data-field=callsign]')

    await page.click('[data-action=profile-register]')
    await page.waitForSelector(dialog)
    await page.fill(dialogField('registrationCallsign'), 'bg7svc')
    await page.fill(dialogField('cracCertificate'), 'A7788')
    await page.fill(dialogField('registrationQth'), '广州')
    await page.fill(dialogField('registrationRepeater'), 'TG46001')
    await page.click('[data-action=registration-submit]')
    await waitForProfileStatus(page, '已提交，等待作者审核')

    const pending = await service.admin(['registrations', 'list'])
    expect(pending.code, pending.stderr).toBe(0)
    expect(pending.stdout).toContain('BG7SVC')

    const keyFile = path.join(service.dir, 'bg7svc-key.json')
    const approved = await service.admin(['registrations', 'approve', 'BG7SVC', '--out', keyFile])
    expect(approved.code, approved.stderr).toBe(0)
    const keyText = readFileSync(keyFile, 'utf8')
    const key = (JSON.parse(keyText) as { key?: string }).key ?? ''
    expect(key.length).toBeGreaterThan(16)

    // The same registration sent again is answered as approved now.
    await page.click('[data-action=registration-submit]')
    await waitForProfileStatus(page, '已审核，请导入验证密钥后同步')

    await page.setInputFiles('[data-testid=key-file]', { name: 'bg7svc-key.json', mimeType: 'application/json', buffer: Buffer.from(keyText, 'utf8') })
    await page.waitForSelector(dialog, { state: 'detached' })
    // Sync is offered once the key is in (it is busy for a moment with the cycle the import starts).
    await page.waitForSelector('[data-action=profile-sync]:not([disabled])', { timeout: 15_000 })
    expect(JSON.stringify(await readStoredKeys(page))).not.toContain(key)

    // Save with the key: the service takes the net, and Auto Save keeps the service and the
    // workbook file up with every check-in.
    await fillHeader(page, { name: '周三台网', controlCallsign: 'BG7SVC' })
    await page.click('[data-testid=save-button]')
    await page.waitForFunction(() => (document.querySelector('[data-testid=auto-save] input') as HTMLInputElement | null)?.checked === true, undefined, {
      timeout: 15_000,
    })
    const callsigns = sampleCallsigns(20)
    await logStations(page, callsigns)
    const workbook = path.join(open.host.home, 'Downloads', 'Corvane', '周三台网.xlsx')
    await expect.poll(() => workbookCallsigns(workbook), { timeout: 15_000, interval: 100 }).toEqual(callsigns)
    await expect.poll(() => storedCallsigns(service!), { timeout: 15_000, interval: 100 }).toEqual(callsigns)
    // a refused server save would have turned Auto Save off
    expect(await page.isChecked('[data-testid=auto-save] input')).toBe(true)

    // The service goes away: logging goes on, nothing typed is lost, and the workbook still
    // follows every check-in with Auto Save on.
    await service.stop()
    service = null
    const more = sampleCallsigns(23).slice(20)
    await logStations(page, more)
    await waitForStored(page, 'corvane-records-v1', (v) => v !== undefined && (JSON.parse(v) as unknown[]).length === 23, 5000)
    await expect.poll(() => workbookCallsigns(workbook), { timeout: 15_000, interval: 100 }).toEqual([...callsigns, ...more])
    expect(await page.isChecked('[data-testid=auto-save] input')).toBe(true)
  })
})

/** The callsigns the service holds for its one saved activity, in log order, read from its database file. */
function storedCallsigns(handle: ServiceHandle): string[] {
  const file = handle.database.replace(/^sqlite:/, '')
  const out = execFileSync('sqlite3', ['-readonly', file, 'SELECT callsign FROM activity_records ORDER BY position'], { encoding: 'utf8' })
  return out.split('\n').filter((line) => line !== '')
}

/** The callsigns of the workbook's check-in rows; empty while the file is missing or being replaced. */
async function workbookCallsigns(file: string): Promise<string[]> {
  if (!existsSync(file)) return []
  try {
    const book = await readXlsx(new Uint8Array(readFileSync(file)))
    const out: string[] = []
    for (let row = 5; row < book.lastRow; row++) out.push(String(book.rowValues(row, 2)[1]))
    return out
  } catch {
    return []
  }
}

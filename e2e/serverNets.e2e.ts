// A net saved on the real corvane-service comes back on another computer: a fresh browser profile
// imports the key and opens the net from "On the server" in Recent nets, as a new local activity.
import { execFileSync } from 'node:child_process'
import { afterEach, describe, expect, it } from 'vitest'
import { logStations, openConsole, sampleCallsigns, tableRows, waitForRowCount, type Console } from './entryPage'
import { SERVICE_BASE, approvedKeyFile, startService, type ServiceHandle } from './remoteServiceProcess'
import { importKeyText } from './savePage'
import { fillHeader, headerValues, readStoredKeys } from './shellPage'

let open: Console | null = null
let service: ServiceHandle | null = null
afterEach(async () => {
  await open?.close()
  open = null
  await service?.stop()
  service = null
})

/** The callsigns the service holds, in log order, read from its database file. */
function storedCallsigns(handle: ServiceHandle): string[] {
  const file = handle.database.replace(/^sqlite:/, '')
  const out = execFileSync('sqlite3', ['-readonly', file, 'SELECT callsign FROM activity_records ORDER BY position'], { encoding: 'utf8' })
  return out.split('\n').filter((line) => line !== '')
}

const recordCallsigns = (text: string | undefined): string[] => (JSON.parse(text ?? '[]') as Array<{ callsign: string }>).map((r) => r.callsign)

describe('a net saved on the service, on another computer', () => {
  it('opens from "On the server" with its header and every record, as a new activity beside the local log', async () => {
    service = await startService()
    const keyText = await approvedKeyFile(service, 'BG7SVC')

    // The first computer: a net of 25 check-ins, saved with the key.
    open = await openConsole({ env: { CORVANE_REMOTE_BASE: SERVICE_BASE } })
    let page = open.page
    await page.context().addInitScript({ content: `Object.defineProperty(window, 'showSaveFilePicker', { value: undefined, configurable: true })` })
    await page.reload()
    await page.waitForSelector('form.entry-form [data-field=callsign]')
    await importKeyText(page, keyText)
    await fillHeader(page, { name: '周三台网', controlCallsign: 'BG7SVC', controlQth: '广州', controlPower: '25W' })
    const callsigns = sampleCallsigns(25)
    await logStations(page, callsigns)
    const sent = await tableRows(page)
    await page.click('[data-testid=save-button]')
    await expect.poll(() => storedCallsigns(service!), { timeout: 15_000, interval: 100 }).toEqual(callsigns)
    await open.close()
    open = null

    // A new computer: a fresh profile with a log of its own, then the key.
    open = await openConsole({ env: { CORVANE_REMOTE_BASE: SERVICE_BASE } })
    page = open.page
    const fresh = await readStoredKeys(page)
    expect(Object.keys(fresh).filter((k) => k.startsWith('corvane-records-v1')).flatMap((k) => recordCallsigns(fresh[k]))).toEqual([])
    await fillHeader(page, { name: '本机台网' })
    await logStations(page, ['BH1LOC'])
    await importKeyText(page, keyText)

    await page.click('[data-testid=recent-activities]')
    const entry = page.locator('[data-testid=server-nets] button[data-server-net]')
    await entry.first().waitFor()
    expect(await entry.count()).toBe(1)
    const text = (await entry.first().textContent()) ?? ''
    expect(text).toContain('周三台网')
    expect(text).toContain('BG7SVC')
    expect(text).toContain('25 条记录')
    const here = page.url()
    await entry.first().click()
    await page.waitForURL((url) => url.toString() !== here && url.searchParams.has('activity'))
    await page.waitForSelector('form.entry-form [data-field=callsign]')
    await waitForRowCount(page, 25)

    expect(await tableRows(page)).toEqual(sent)
    expect(await headerValues(page)).toMatchObject({ name: '周三台网', controlCallsign: 'BG7SVC', controlQth: '广州', controlPower: '25W' })
    // a new activity: the log this computer had is still there, under its own key
    const opened = new URL(page.url()).searchParams.get('activity')!
    expect(opened).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$/)
    const stored = await readStoredKeys(page)
    expect(recordCallsigns(stored[`corvane-records-v1:${opened}`])).toEqual(callsigns)
    const others = Object.keys(stored).filter((k) => k.startsWith('corvane-records-v1') && k !== `corvane-records-v1:${opened}`)
    expect(others.map((k) => recordCallsigns(stored[k]))).toEqual([['BH1LOC']])
  })
})

// The live check-in list against the real corvane-service: the operator shares the net, a
// listener opens the link on a phone-sized page in a browser of its own, sees each check-in
// within 5 s of it, never the header's private fields, and "Sharing has ended" after Stop.
import type { Page } from 'playwright-core'
import { afterEach, describe, expect, it } from 'vitest'
import { logStations, openConsole, type Console } from './entryPage'
import { openBrowser, removeDir, type BrowserHandle } from './harness'
import { SERVICE_BASE, approvedKeyFile, startService, type ServiceHandle } from './remoteServiceProcess'
import { NO_PICKER, autoSaveOn, importKeyText, saveButton } from './savePage'
import { fillHeader } from './shellPage'

let open: Console | null = null
let listener: BrowserHandle | null = null
let service: ServiceHandle | null = null
afterEach(async () => {
  await listener?.close()
  if (listener) removeDir(listener.userDataDir)
  listener = null
  await open?.close()
  open = null
  await service?.stop()
  service = null
})

async function openShareDialog(page: Page): Promise<void> {
  if ((await page.$('[data-testid=share-dialog]')) === null) await page.click('[data-testid=share-list]')
  await page.waitForSelector('[data-testid=share-dialog]')
}

const listedCallsigns = (page: Page): Promise<string[]> => page.$$eval('#rows td.callsign', (cells) => cells.map((c) => c.textContent ?? ''))
const statusText = (page: Page): Promise<string> => page.evaluate(() => document.getElementById('status')?.textContent ?? '')

describe('the live check-in list', () => {
  it('shows each check-in to a listener within 5 s and says when sharing has ended', async () => {
    service = await startService()
    const keyText = await approvedKeyFile(service, 'BG7LIV')
    open = await openConsole({ env: { CORVANE_REMOTE_BASE: SERVICE_BASE } })
    const { page } = open
    await page.context().addInitScript({ content: NO_PICKER })
    await page.reload()
    await page.waitForSelector('form.entry-form [data-field=callsign]')

    // Without a key, and then without a server save, the dialog says what is missing.
    await openShareDialog(page)
    expect(await page.textContent('[data-testid=share-missing]')).toContain('验证密钥')
    expect(await page.isDisabled('[data-action=share-start]')).toBe(true)
    await page.keyboard.press('Escape')
    await page.waitForSelector('[data-testid=share-dialog]', { state: 'detached' })
    await importKeyText(page, keyText)
    await fillHeader(page, { name: '周五台网', controlCallsign: 'BG7LIV', controlDevice: 'IC-PRIVATE-RIG', controlQth: '私密主控地址' })
    await openShareDialog(page)
    expect(await page.textContent('[data-testid=share-missing]')).toContain('先把这个台网保存到服务器')
    await page.keyboard.press('Escape')

    await page.click(saveButton)
    await expect.poll(() => autoSaveOn(page), { timeout: 15_000, interval: 100 }).toBe(true)
    await openShareDialog(page)
    await page.click('[data-action=share-start]')
    const link = await page.locator('[data-testid=share-link]').inputValue({ timeout: 15_000 })
    expect(link).toMatch(new RegExp(`^${SERVICE_BASE}/live/[A-Za-z0-9_-]{48}$`))
    expect(await page.$('[data-testid=share-qr] path')).not.toBeNull()

    // A listener on a phone-sized page of another browser.
    listener = await openBrowser()
    const phone = listener.page
    await phone.setViewportSize({ width: 390, height: 844 })
    await phone.goto(link)
    await expect.poll(() => statusText(phone), { timeout: 10_000, interval: 100 }).toContain('还没有友台签到')
    expect(await phone.textContent('#net-name')).toBe('周五台网')

    await page.keyboard.press('Escape')
    await page.waitForSelector('[data-testid=share-dialog]', { state: 'detached' })
    const callsigns = ['BG7AAA', 'BH4BBB', 'BD1CCC']
    await logStations(page, callsigns)
    const loggedAt = Date.now()
    await expect.poll(() => listedCallsigns(phone), { timeout: 5_000, interval: 100 }).toEqual([...callsigns].reverse())
    const seenAfter = Date.now() - loggedAt
    expect(seenAfter).toBeLessThan(5_000)
    expect(await phone.$$eval('#rows td.serial', (cells) => cells.map((c) => c.textContent))).toEqual(['3', '2', '1'])
    expect(await phone.$$eval('#rows td.time', (cells) => cells.every((c) => /^\d\d:\d\d$/.test(c.textContent ?? '')))).toBe(true)
    expect(await phone.textContent('#count')).toContain('已签到 3 台')
    const pageText = (await phone.textContent('body')) ?? ''
    expect(pageText).not.toContain('IC-PRIVATE-RIG')
    expect(pageText).not.toContain('私密主控地址')
    // The page fits the phone's width.
    expect(await phone.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(390)

    // The share survives a restart of the console page. A plain browser keeps the key for one
    // run only: stopping asks for it before it sends anything.
    await page.reload()
    await page.waitForSelector('form.entry-form [data-field=callsign]')
    await openShareDialog(page)
    expect(await page.locator('[data-testid=share-link]').inputValue()).toBe(link)
    await page.click('[data-action=share-stop]')
    expect(await page.textContent('[data-testid=share-error]')).toContain('停止分享需要验证密钥')
    await page.keyboard.press('Escape')
    await page.waitForSelector('[data-testid=share-dialog]', { state: 'detached' })
    await importKeyText(page, keyText)
    await openShareDialog(page)
    await page.click('[data-action=share-stop]')
    await page.waitForSelector('[data-action=share-start]')
    await expect.poll(() => statusText(phone), { timeout: 10_000, interval: 100 }).toContain('名单已停止分享')
    expect(await statusText(phone)).toContain('Sharing has ended')
    expect(await phone.isVisible('#list')).toBe(false)
    const gone = await fetch(link.replace('/live/', '/api/live/'))
    expect(gone.status).toBe(404)
  })

  it('shows operator-typed text as text, never as markup, under its own policy', async () => {
    service = await startService()
    const key = JSON.parse(await approvedKeyFile(service, 'BG7XSS')).key as string
    const hostile = '<img src=x onerror="window.__ran=1"><script>window.__ran=2</script>'
    // The service keeps 64 bytes of a callsign.
    const shortHostile = '<img src=x onerror="window.__ran=3">'
    const records = [{ id: 'r1', serial: 1, callsign: `BG7AAA${shortHostile}`, time: '2024-03-24T20:01', qth: `广州${hostile}`, device: 'IC-705' }]
    const save = await fetch(`${SERVICE_BASE}/api/checkins`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', 'x-ham-profile-key': key },
      body: JSON.stringify({ activityId: 'net-x', activityConfig: { name: `台网${hostile}`, controlCallsign: 'BG7XSS' }, records, client: {} }),
    })
    expect(save.status).toBe(200)
    const shared = await fetch(`${SERVICE_BASE}/api/live`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', 'x-ham-profile-key': key },
      body: JSON.stringify({ activityId: 'net-x' }),
    })
    const { token } = (await shared.json()) as { token: string }

    listener = await openBrowser()
    const phone = listener.page
    const blocked: string[] = []
    phone.on('console', (message) => {
      if (/Content Security Policy/i.test(message.text())) blocked.push(message.text())
    })
    const reply = await phone.goto(`${SERVICE_BASE}/live/${token}`)
    expect(reply?.headers()['content-security-policy']).toContain("script-src 'self'")
    await expect.poll(() => listedCallsigns(phone), { timeout: 10_000, interval: 100 }).toEqual([`BG7AAA${shortHostile}`])
    expect(await phone.textContent('#rows td.qth')).toBe(`广州${hostile}`)
    expect(await phone.textContent('#net-name')).toBe(`台网${hostile}`)
    expect(await phone.$$eval('main img, main script', (nodes) => nodes.length)).toBe(0)
    expect(await phone.evaluate(() => (window as unknown as { __ran?: number }).__ran)).toBeUndefined()
    expect(blocked).toEqual([])
  })
})

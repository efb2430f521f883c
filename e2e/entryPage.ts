// Page helpers shared by the entry form, log table, profile and export end-to-end tests.
import type { Page } from 'playwright-core'
import { ORIGIN, openBrowser, removeDir, startHost, type BrowserHandle, type HostHandle } from './harness'

export interface Console {
  host: HostHandle
  browser: BrowserHandle
  page: Page
  /** Stops browser and host; keeps the browser profile and HOME when `keep` is set. */
  close(keep?: boolean): Promise<void>
}

export async function openConsole(opts: { home?: string; userDataDir?: string; env?: Record<string, string> } = {}): Promise<Console> {
  const host = await startHost({ home: opts.home, env: opts.env })
  let browser: BrowserHandle
  try {
    browser = await openBrowser({ userDataDir: opts.userDataDir, url: `${ORIGIN}/` })
    await browser.page.waitForSelector('form.entry-form [data-field=callsign]')
  } catch (error) {
    await host.stop()
    throw error
  }
  return {
    host,
    browser,
    page: browser.page,
    async close(keep = false) {
      await browser.close()
      await host.stop()
      if (!keep) {
        removeDir(browser.userDataDir)
        removeDir(host.home)
      }
    },
  }
}

export const entryField = (name: string) => `form.entry-form input[data-field=${name}]`
export const editField = (name: string) => `form.edit-dialog input[data-field=${name}]`

/** Types into a field by keyboard, the focus put there without the mouse. */
export async function typeInto(page: Page, selector: string, text: string): Promise<void> {
  await page.focus(selector)
  await page.keyboard.type(text)
}

export async function entryValues(page: Page): Promise<Record<string, string>> {
  return page.$$eval('form.entry-form input[data-field]', (inputs) =>
    Object.fromEntries(inputs.map((i) => [(i as HTMLInputElement).dataset.field ?? '', (i as HTMLInputElement).value])),
  )
}

export async function editValues(page: Page): Promise<Record<string, string>> {
  return page.$$eval('form.edit-dialog input[data-field]', (inputs) =>
    Object.fromEntries(inputs.map((i) => [(i as HTMLInputElement).dataset.field ?? '', (i as HTMLInputElement).value])),
  )
}

export interface Row {
  serial: string
  callsign: string
  time: string
  qth: string
  device: string
  antenna: string
  power: string
  mode: string
}

/** The log table's rows as shown, top first. */
export async function tableRows(page: Page): Promise<Row[]> {
  return page.$$eval('table.log-table tbody tr.log-row', (trs) =>
    trs.map((tr) => {
      const c = [...tr.querySelectorAll('td')].map((td) => (td.textContent ?? '').trim())
      return { serial: c[1] ?? '', callsign: c[2] ?? '', time: c[3] ?? '', qth: c[4] ?? '', device: c[5] ?? '', antenna: c[6] ?? '', power: c[7] ?? '', mode: c[8] ?? '' }
    }),
  )
}

export async function rowCount(page: Page): Promise<number> {
  return page.locator('table.log-table tbody tr.log-row').count()
}

/** Waits for the notice line to show `text`. */
export async function expectNotice(page: Page, text: string): Promise<void> {
  await page.waitForFunction(
    (t) => [...document.querySelectorAll('.notice-line')].some((n) => (n.textContent ?? '').trim() === t),
    text,
    { timeout: 5000 },
  )
}

export async function noticeText(page: Page): Promise<string> {
  const line = page.locator('.notice-line')
  return (await line.count()) === 0 ? '' : ((await line.first().textContent()) ?? '').trim()
}

/** Logs stations through the form: callsign, Enter, next callsign. */
export async function logStations(page: Page, callsigns: readonly string[]): Promise<void> {
  await page.focus(entryField('callsign'))
  for (const c of callsigns) {
    const before = await rowCount(page)
    await page.keyboard.type(c)
    await page.keyboard.press('Enter')
    await page.waitForFunction((n) => document.querySelectorAll('table.log-table tbody tr.log-row').length === n, before + 1)
  }
}

/** Distinct callsigns of the Chinese form, deterministic. */
export function sampleCallsigns(count: number, start = 0): string[] {
  const letters = 'ABCDEFGHJKLMNPQRSTUVWXYZ'
  const out: string[] = []
  for (let i = start; out.length < count; i++) {
    const a = letters[i % letters.length]!
    const b = letters[Math.floor(i / letters.length) % letters.length]!
    const d = (i % 9) + 1
    out.push(`BG${d}${b}${a}Q`)
  }
  return out
}

export { ORIGIN, removeDir }

// Page helpers shared by the entry form, log table, profile and export end-to-end tests.
import type { Page } from 'playwright-core'
import { ORIGIN, removeDir, type BrowserHandle, type HostHandle } from './harness'
import { endConsole, launchConsole } from './shellPage'

export interface Console {
  host: HostHandle
  browser: BrowserHandle
  page: Page
  /** Stops browser and host; keeps the browser profile and HOME when `keep` is set. */
  close(keep?: boolean): Promise<void>
}

export async function openConsole(
  opts: { home?: string; userDataDir?: string; env?: Record<string, string>; cwd?: string } = {},
): Promise<Console> {
  const { host, browser } = await launchConsole({ ...opts, ready: 'form.entry-form [data-field=callsign]' })
  return {
    host,
    browser,
    page: browser.page,
    close: (keep = false) => endConsole({ host, browser }, { profile: keep, home: keep }),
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

/** The log table's rows as shown, top first. Only rows in view are drawn, so this scrolls the table through. */
export async function tableRows(page: Page): Promise<Row[]> {
  return page.evaluate(async () => {
    const scroller = document.querySelector<HTMLElement>('.table-scroll')!
    const total = Number(document.querySelector('.log-table')!.getAttribute('aria-rowcount')) - 1
    const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
    const seen = new Map<number, string[]>()
    const collect = () => {
      const first = Number(document.querySelector('.log-table .log-body')!.getAttribute('data-first'))
      document.querySelectorAll('.log-table .log-row').forEach((row, i) => {
        seen.set(first + i, [...row.querySelectorAll('.cell')].map((c) => (c.textContent ?? '').trim()))
      })
    }
    const start = scroller.scrollTop
    scroller.scrollTop = 0
    await frames()
    for (let guard = 0; guard < 10_000; guard++) {
      collect()
      if (seen.size >= total || scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight) break
      scroller.scrollTop += Math.max(1, scroller.clientHeight - 40)
      await frames()
    }
    scroller.scrollTop = start
    await frames()
    return [...seen]
      .sort((a, b) => a[0] - b[0])
      .map(([, c]) => ({ serial: c[1] ?? '', callsign: c[2] ?? '', time: c[3] ?? '', qth: c[4] ?? '', device: c[5] ?? '', antenna: c[6] ?? '', power: c[7] ?? '', mode: c[8] ?? '' }))
  })
}

/** The number of rows the table shows (drawn or not). */
export async function rowCount(page: Page): Promise<number> {
  return page.evaluate(() => Number(document.querySelector('.log-table')?.getAttribute('aria-rowcount') ?? 1) - 1)
}

export async function waitForRowCount(page: Page, count: number): Promise<void> {
  await page.waitForFunction(
    (n) => Number(document.querySelector('.log-table')?.getAttribute('aria-rowcount') ?? 1) - 1 === n,
    count,
  )
}

/** The row at `index` (0 is the top), scrolled into view first. */
export async function rowAt(page: Page, index: number) {
  const first = await page.evaluate(async (i) => {
    const scroller = document.querySelector<HTMLElement>('.table-scroll')!
    scroller.scrollTop = Math.max(0, i * 29 - 60)
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
    return Number(document.querySelector('.log-table .log-body')!.getAttribute('data-first'))
  }, index)
  return page.locator('.log-table .log-row').nth(index - first)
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
    await waitForRowCount(page, before + 1)
  }
}

/** Presses New; a log that holds records makes it ask first, and the answer is yes. */
export async function pressNew(page: Page): Promise<void> {
  const rows = await rowCount(page)
  await page.click('[data-testid=new-activity]')
  if (rows > 0) await page.click('[data-testid=new-confirm] [data-action=confirm-new]')
  await page.waitForSelector('.empty-row')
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

// Helpers for driving the console's frame in Chromium against the real host.
import type { Page } from 'playwright-core'
import { ORIGIN, openBrowser, removeDir, startHost, type BrowserHandle, type HostHandle } from './harness'

export const MANUAL_ZH = '/corvane-v1.04-user-manual.html'

export interface ShellSession {
  host: HostHandle
  browser: BrowserHandle
  page: Page
  /** Closes the browser and stops the host; keeps the profile folder when asked to. */
  close(opts?: { keepProfile?: boolean }): Promise<void>
}

/**
 * The set-up the end-to-end files share: the host (serve-only, a HOME of its own), Chromium
 * (optionally on an existing profile folder), what the test does to the page before the console
 * loads, the console at `origin` and `path`, `ready` shown, and what the test does then. Whatever
 * was started is stopped again when a step fails.
 */
export async function launchConsole(opts: {
  home?: string
  env?: Record<string, string>
  cwd?: string
  userDataDir?: string
  origin?: string
  path?: string
  ready: string
  beforeLoad?: (browser: BrowserHandle) => Promise<unknown>
  afterReady?: (page: Page) => Promise<unknown>
}): Promise<{ host: HostHandle; browser: BrowserHandle }> {
  const host = await startHost({ home: opts.home, env: opts.env, cwd: opts.cwd })
  let browser: BrowserHandle | null = null
  try {
    browser = await openBrowser({ userDataDir: opts.userDataDir })
    await opts.beforeLoad?.(browser)
    await browser.page.goto(`${opts.origin ?? ORIGIN}${opts.path ?? '/'}`)
    await browser.page.waitForSelector(opts.ready)
    await opts.afterReady?.(browser.page)
    return { host, browser }
  } catch (error) {
    await browser?.close()
    await host.stop()
    throw error
  }
}

/** Closes the browser and stops the host, then removes their folders but those kept. */
export async function endConsole(
  { host, browser }: { host: HostHandle; browser: BrowserHandle },
  keep: { profile?: boolean; home?: boolean } = {},
): Promise<void> {
  await browser.close()
  await host.stop()
  if (keep.profile !== true) removeDir(browser.userDataDir)
  if (keep.home !== true) removeDir(host.home)
}

const CONSOLE_READY = '[data-testid=record-counter]'

/** Starts the host and Chromium (optionally on an existing profile folder) and waits for the console. */
export async function openShell(opts: { userDataDir?: string; path?: string; home?: string } = {}): Promise<ShellSession> {
  const { host, browser } = await launchConsole({ ...opts, ready: CONSOLE_READY })
  return {
    host,
    browser,
    page: browser.page,
    close: ({ keepProfile = false } = {}) => endConsole({ host, browser }, { profile: keepProfile }),
  }
}

export async function waitForConsole(page: Page): Promise<void> {
  await page.waitForSelector(CONSOLE_READY)
}

export const HEADER_FIELDS = ['name', 'controlCallsign', 'controlQth', 'controlDevice', 'controlAntenna', 'controlPower'] as const
export type HeaderField = (typeof HEADER_FIELDS)[number]

export function headerInput(field: HeaderField): string {
  return `[data-testid=header-${field}]`
}

export async function headerValues(page: Page): Promise<Record<HeaderField, string>> {
  const entries = await Promise.all(HEADER_FIELDS.map(async (f) => [f, await page.inputValue(headerInput(f))] as const))
  return Object.fromEntries(entries) as Record<HeaderField, string>
}

export async function fillHeader(page: Page, values: Partial<Record<HeaderField, string>>): Promise<void> {
  for (const [field, value] of Object.entries(values) as [HeaderField, string][]) {
    await page.fill(headerInput(field), value)
  }
}

export async function counter(page: Page): Promise<{ logged: string; serial: string }> {
  return {
    logged: ((await page.textContent('[data-testid=logged-line]')) ?? '').trim(),
    serial: ((await page.textContent('[data-testid=current-serial]')) ?? '').trim(),
  }
}

/** Opens the logged-count dialog, types the count and presses Enter. */
export async function setLoggedCount(page: Page, text: string): Promise<void> {
  await page.click('[data-testid=record-counter]')
  await page.waitForSelector('#logged-count-field')
  await page.fill('#logged-count-field', text)
  await page.press('#logged-count-field', 'Enter')
}

export async function waitForNotice(page: Page, text: string): Promise<void> {
  await page.waitForFunction(
    (t) => [...document.querySelectorAll('.notice-line')].some((n) => (n.textContent ?? '').trim() === t),
    text,
    { timeout: 5000 },
  )
}

/** Every entry of the console's durable store, read straight from IndexedDB. */
export async function readStoredKeys(page: Page): Promise<Record<string, string>> {
  return page.evaluate(
    () =>
      new Promise<Record<string, string>>((resolve, reject) => {
        const open = indexedDB.open('corvane')
        open.onerror = () => reject(open.error)
        open.onsuccess = () => {
          const db = open.result
          if (!db.objectStoreNames.contains('kv')) {
            db.close()
            resolve({})
            return
          }
          const store = db.transaction('kv', 'readonly').objectStore('kv')
          const keys = store.getAllKeys()
          const values = store.getAll()
          values.onsuccess = () => {
            const out: Record<string, string> = {}
            keys.result.forEach((k, i) => {
              out[String(k)] = values.result[i] as string
            })
            db.close()
            resolve(out)
          }
          values.onerror = () => reject(values.error)
        }
      }),
  )
}

/**
 * Writes entries into the console's IndexedDB store from a page of the same origin on which the
 * console is not running (the manual), so nothing of the console writes over them.
 */
export async function seedStore(page: Page, entries: Record<string, string>): Promise<void> {
  await page.goto(`${ORIGIN}${MANUAL_ZH}`)
  await page.evaluate(
    (data) =>
      new Promise<void>((resolve, reject) => {
        const open = indexedDB.open('corvane', 1)
        open.onupgradeneeded = () => {
          if (!open.result.objectStoreNames.contains('kv')) open.result.createObjectStore('kv')
        }
        open.onerror = () => reject(open.error)
        open.onsuccess = () => {
          const db = open.result
          const tx = db.transaction('kv', 'readwrite')
          for (const [k, v] of Object.entries(data)) tx.objectStore('kv').put(v, k)
          tx.oncomplete = () => {
            db.close()
            resolve()
          }
          tx.onerror = () => reject(tx.error)
        }
      }),
    entries,
  )
}

/** Waits until the stored text of `key` satisfies `test`; the console writes 140 ms after a change. */
export async function waitForStored(page: Page, key: string, test: (value: string | undefined) => boolean, ms = 3000): Promise<string | undefined> {
  const end = Date.now() + ms
  let value: string | undefined
  while (Date.now() < end) {
    value = (await readStoredKeys(page))[key]
    if (test(value)) return value
    await new Promise((r) => setTimeout(r, 60))
  }
  throw new Error(`stored ${key} never matched; last value: ${String(value)}`)
}

export function localDay(date = new Date()): string {
  const two = (n: number) => String(n).padStart(2, '0')
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`
}

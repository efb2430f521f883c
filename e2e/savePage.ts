// What the save end-to-end tests share: the Save controls, the notices seen, the workbook on disk,
// and a verification key given to the page the way an operator gives it.
import { existsSync, readFileSync } from 'node:fs'
import path from 'node:path'
import type { Page } from 'playwright-core'
import type { FakeRemoteService } from './fakes/remoteService'
import type { BrowserHandle, HostHandle } from './harness'
import { endConsole } from './shellPage'
import { readXlsx } from '../console/src/export/xlsxReader.testing'

export const autoSaveBox = '[data-testid=auto-save] input'
export const autoSaveStatusLine = '[data-testid=auto-save-status]'
export const saveButton = '[data-testid=save-button]'
export const autoSaveOn = (page: Page): Promise<boolean> => page.isChecked(autoSaveBox)

// The page has no save picker: the host keeps the file, in its fixed folder in serve-only mode.
export const NO_PICKER = `Object.defineProperty(window, 'showSaveFilePicker', { value: undefined, configurable: true })`

export const fixedFolder = (home: string): string => path.join(home, 'Downloads', 'Corvane')
export const fileBytes = (file: string): Uint8Array | null => (existsSync(file) ? new Uint8Array(readFileSync(file)) : null)

/** The callsigns of the workbook's check-in rows, in order; empty while the file is missing or being replaced. */
export async function workbookCallsigns(bytes: Uint8Array | null): Promise<string[]> {
  if (bytes === null) return []
  try {
    const book = await readXlsx(bytes)
    const out: string[] = []
    for (let row = 5; row < book.lastRow; row++) out.push(String(book.rowValues(row, 2)[1]))
    return out
  } catch {
    return []
  }
}

/** Every notice the line shows from now on, also one that the next replaces at once. */
export async function recordNotices(page: Page): Promise<void> {
  await page.evaluate(() => {
    const seen: string[] = []
    ;(window as unknown as { corvaneNotices: string[] }).corvaneNotices = seen
    let last = ''
    const look = (): void => {
      const text = [...document.querySelectorAll('.notice-line')].map((n) => (n.textContent ?? '').trim()).join(' ')
      if (text !== '' && text !== last) seen.push(text)
      last = text
    }
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true })
  })
}

export const noticesSeen = (page: Page): Promise<string[]> =>
  page.evaluate(() => [...((window as unknown as { corvaneNotices: string[] }).corvaneNotices ?? [])])

export async function waitForNoticeSeen(page: Page, test: string | RegExp): Promise<string> {
  const source = typeof test === 'string' ? { text: test } : { pattern: test.source }
  try {
    const handle = await page.waitForFunction(
      (t) =>
        ((window as unknown as { corvaneNotices: string[] }).corvaneNotices ?? []).find((n) =>
          'text' in t ? n === t.text : new RegExp(t.pattern as string).test(n),
        ) ?? null,
      source,
      { timeout: 30_000 },
    )
    return (await handle.jsonValue()) as string
  } catch (error) {
    throw new Error(`no notice ${String(test)}; seen: ${JSON.stringify(await noticesSeen(page))}`, { cause: error })
  }
}

export const E2E_KEY = 'c0rvane-e2e-save-key-0123456789abcdef0123456789ab'

/** Imports a verification key file through the registration dialog, as an operator does. */
export async function importKey(page: Page, callsign = 'BG4XYZ', key = E2E_KEY): Promise<void> {
  await importKeyText(page, JSON.stringify({ callsign, key }))
}

/** Imports a key file of this text (as the service's approve command writes one) through the registration dialog. */
export async function importKeyText(page: Page, keyText: string): Promise<void> {
  await page.click('[data-action=profile-register]')
  await page.waitForSelector('[data-testid=registration-dialog]')
  await page.setInputFiles('[data-testid=key-file]', { name: 'key.json', mimeType: 'application/json', buffer: Buffer.from(keyText, 'utf8') })
  // the dialog closes once the key is taken
  await page.waitForSelector('[data-testid=registration-dialog]', { state: 'detached' })
}

/** A save test's host, browser and fake service. */
export interface SaveSession {
  host: HostHandle
  browser: BrowserHandle
  page: Page
  remote: FakeRemoteService
}

/** Ends the browser, the host and the fake service, and removes their folders. */
export async function endSaveSession(session: SaveSession): Promise<void> {
  await endConsole(session)
  await session.remote.stop().catch(() => undefined)
}

// The synthetic base library served from a temporary web root: merged at start, offered in the
// QTH menu and the fill, and kept by the profile store across a restart without it.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { syntheticLibraryText } from '../scripts/gen-synthetic-library'
import { removeDir, webRootWithLibrary } from './harness'
import { entryField, entryValues, openConsole, pressNew, typeInto, type Console } from './entryPage'
import { waitForStored } from './shellPage'

interface LibraryProfile {
  callsign: string
  qth: string
  device: string
  history: { qth: string[] }
}

let webRoot = ''
let library: LibraryProfile[] = []

beforeAll(() => {
  const text = syntheticLibraryText()
  webRoot = webRootWithLibrary('webroot', text)
  library = (JSON.parse(text) as { profiles: LibraryProfile[] }).profiles
})

afterAll(() => removeDir(webRoot))

/** Waits until the entry form's QTH shows `qth` (or gives up after 10 s; the caller's check then says what it shows). */
async function qthShown(page: Console['page'], qth: string): Promise<void> {
  await page
    .waitForFunction((wanted) => document.querySelector<HTMLInputElement>('form.entry-form input[data-field=qth]')?.value === wanted, qth, {
      timeout: 10_000,
    })
    .catch(() => undefined)
}

async function waitForFill(open: Console, station: LibraryProfile): Promise<void> {
  const { page } = open
  await page.waitForFunction(
    async ([field, callsign, qth]) => {
      const input = document.querySelector<HTMLInputElement>(field)!
      input.value = callsign
      input.dispatchEvent(new Event('input', { bubbles: true }))
      await new Promise((r) => setTimeout(r, 0))
      const shown = document.querySelector<HTMLInputElement>('form.entry-form input[data-field=qth]')!.value
      // back to an empty form: the fill leaves what it wrote when the callsign goes
      for (const name of ['callsign', 'qth', 'device', 'mode']) {
        const field = document.querySelector<HTMLInputElement>(`form.entry-form input[data-field=${name}]`)!
        field.value = ''
        field.dispatchEvent(new Event('input', { bubbles: true }))
      }
      return shown === qth
    },
    [entryField('callsign'), station.callsign, station.qth] as const,
    { timeout: 30_000, polling: 250 },
  )
}

describe('the base library', () => {
  it('is merged at start, fills a station typed in the form and is offered in the QTH menu', async () => {
    const open = await openConsole({ cwd: webRoot })
    try {
      const { page } = open
      const station = library.find((p) => p.qth !== '' && p.device !== '' && p.history.qth.length > 1)!
      await waitForFill(open, station)
      // read off the page's thread: a library worker that failed would have left the page to do it
      expect(page.workers().map((w) => w.url()).some((url) => /\/assets\/storedProfiles\.worker-[\w-]+\.js$/.test(url))).toBe(true)

      // The whole local history in the QTH menu of an empty form: library QTHs among them.
      await page.focus(entryField('qth'))
      await page.waitForSelector('.entry-form .suggestion-menu[data-menu=qth] li')
      const offered = await page.locator('.entry-form .suggestion-menu[data-menu=qth] li').allTextContents()
      const libraryQths = new Set(library.flatMap((p) => [p.qth, ...p.history.qth]))
      expect(offered.length).toBeGreaterThan(0)
      expect(offered.length).toBeLessThanOrEqual(12)
      for (const q of offered) expect(libraryQths.has(q)).toBe(true)

      // With the station in the form: its own QTH values, the current one filled, the others offered.
      await typeInto(page, entryField('callsign'), station.callsign)
      expect(await entryValues(page)).toMatchObject({ qth: station.qth, device: station.device, remarks: '' })
      await page.focus(entryField('qth'))
      await page.keyboard.press('Control+A')
      await page.keyboard.press('Backspace')
      await page.waitForSelector('.entry-form .suggestion-menu[data-menu=qth] li')
      const own = await page.locator('.entry-form .suggestion-menu[data-menu=qth] li').allTextContents()
      expect(own).toEqual(station.history.qth.slice(0, 12))
      await page.keyboard.press('ArrowDown')
      await page.keyboard.press('ArrowDown')
      await page.keyboard.press('Enter')
      expect(await page.inputValue(entryField('qth'))).toBe(station.history.qth[1])
    } finally {
      await open.close()
    }
  })

  it('keeps merged and logged profiles through a restart without the library', async () => {
    let open = await openConsole({ cwd: webRoot })
    const station = library.find((p, i) => i > 100 && p.qth !== '')!
    try {
      await waitForFill(open, station)
      await typeInto(open.page, entryField('callsign'), 'K1TEST')
      await typeInto(open.page, entryField('qth'), '测试 QTH')
      await open.page.keyboard.press('Enter')
      await open.page.waitForSelector('.log-row')
      // The profile store's megabytes are written by a worker of the page, 140 ms after the change.
      // The form fills from the library while it is still being merged, so the add can be
      // written before the merged library is: wait for the write that holds both.
      const last = library[library.length - 1]!.callsign
      const stored = await waitForStored(open.page, 'corvane-profiles-v1', (text) => text?.includes('"K1TEST"') === true && text.includes(`"${last}"`), 10_000)
      const profiles = JSON.parse(stored ?? '[]') as Array<{ callsign: string }>
      expect(profiles.length).toBeGreaterThan(library.length)
      // a worker that failed would have been stopped and its writes made by the page itself
      expect(open.page.workers().map((w) => w.url()).some((url) => /\/assets\/documentWriter\.worker-[\w-]+\.js$/.test(url))).toBe(true)
    } catch (error) {
      await open.close()
      throw error
    }
    const { home } = open.host
    const { userDataDir } = open.browser
    await open.close(true)

    // The plain dist/ ships an empty library: what fills now comes from the stored profiles.
    open = await openConsole({ home, userDataDir })
    try {
      const { page } = open
      await pressNew(page)
      // Typed at once: the station's stored profile is asked of the worker still reading the store,
      // so the fill comes with its answer.
      await typeInto(page, entryField('callsign'), 'K1TEST')
      await qthShown(page, '测试 QTH')
      expect(await page.inputValue(entryField('qth'))).toBe('测试 QTH')
      expect(await page.textContent('[data-role=indicator]')).toBe('历史 x1')
      await page.fill(entryField('qth'), '')
      await page.fill(entryField('callsign'), '')
      await typeInto(page, entryField('callsign'), station.callsign)
      await qthShown(page, station.qth)
      expect(await page.inputValue(entryField('qth'))).toBe(station.qth)
    } finally {
      await open.close()
    }
  })
})

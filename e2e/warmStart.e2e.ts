// A warm start with the synthetic base library: the store a first start left is read off the page,
// the unchanged library is not merged again, and a check-in typed the moment the form shows is
// counted once, also when the page is closed before the stored store has been read.
import type { Page } from 'playwright-core'
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import { syntheticLibraryText } from '../scripts/gen-synthetic-library'
import { ORIGIN, removeDir, webRootWithLibrary } from './harness'
import { entryField, openConsole, pressNew, tableRows, typeInto, type Console } from './entryPage'
import { readStoredKeys, waitForStored } from './shellPage'

const PROFILES = 'corvane-profiles-v1'
const MARK = 'corvane-base-library-mark-v1'
const JOURNAL = 'corvane-profiles-pending-v1'

interface StoredProfile {
  callsign: string
  qth: string
  checkinCount: number
  updatedAt: string
}

let webRoot = ''
let library: Array<{ callsign: string; qth: string }> = []
let open: Console | null = null

beforeAll(() => {
  const text = syntheticLibraryText()
  webRoot = webRootWithLibrary('webroot', text)
  library = (JSON.parse(text) as { profiles: Array<{ callsign: string; qth: string }> }).profiles
})
afterAll(() => removeDir(webRoot))
afterEach(async () => {
  await open?.close()
  open = null
})

const storedProfiles = (text: string | undefined): StoredProfile[] => JSON.parse(text ?? '[]') as StoredProfile[]
const readEnded = (page: Page): Promise<boolean> => page.evaluate(() => performance.getEntriesByName('corvane:profiles-read').length > 0)

/** A first start: the library merged and stored with its mark, and one check-in of `callsign`. */
async function firstStart(callsign: string): Promise<{ home: string; userDataDir: string; before: StoredProfile[] }> {
  open = await openConsole({ cwd: webRoot })
  const { page } = open
  await page.waitForFunction(() => performance.getEntriesByName('corvane:profiles-read').length > 0, null, { timeout: 30_000 })
  await typeInto(page, entryField('callsign'), callsign)
  await page.keyboard.press('Enter')
  const text = await waitForStored(
    page,
    PROFILES,
    (t) => storedProfiles(t).some((p) => p.callsign === callsign && p.checkinCount === 1) && (t ?? '').includes(`"${library.at(-1)!.callsign}"`),
    15_000,
  )
  expect((await readStoredKeys(page))[MARK]).toBeDefined()
  // the next start begins a net of its own, so the station can check in again
  await pressNew(page)
  const keep = { home: open.host.home, userDataDir: open.browser.userDataDir }
  await open.close(true)
  open = null
  return { ...keep, before: storedProfiles(text) }
}

/** Types a callsign and Enter the moment the form is there. */
async function checkIn(page: Page, callsign: string): Promise<void> {
  await page.focus(entryField('callsign'))
  await page.keyboard.type(callsign)
  await page.keyboard.press('Enter')
}

async function expectCounted(page: Page, station: { callsign: string; qth: string }, count: number): Promise<void> {
  // the form fills the station's profile and says how often it has checked in
  await page.focus(entryField('callsign'))
  await page.keyboard.type(station.callsign)
  await page.waitForFunction(
    ([qth, shown]) => document.querySelector<HTMLInputElement>('form.entry-form input[data-field=qth]')?.value === qth &&
      document.querySelector('[data-role=indicator]')?.textContent?.trim().endsWith(shown) === true,
    [station.qth, `历史 x${count}`] as const,
    { timeout: 15_000 },
  )
  for (let i = 0; i < station.callsign.length; i++) await page.keyboard.press('Backspace')
}

describe('a warm start', () => {
  it('reads the stored store, does not merge the unchanged library again, and counts a check-in typed at once', async () => {
    const station = library.find((p, i) => i > library.length / 2 && p.qth !== '')!
    const { home, userDataDir, before } = await firstStart(station.callsign)

    open = await openConsole({ home, userDataDir, cwd: webRoot })
    const { page } = open
    await checkIn(page, station.callsign)
    await page.waitForSelector('.log-row')
    expect((await tableRows(page)).map((r) => [r.serial, r.callsign])).toEqual([['1', station.callsign]])
    // read off the page's thread
    expect(page.workers().map((w) => w.url()).some((url) => /\/assets\/storedProfiles\.worker-[\w-]+\.js$/.test(url))).toBe(true)
    await expectCounted(page, station, 2)

    const text = await waitForStored(page, PROFILES, (t) => storedProfiles(t).some((p) => p.callsign === station.callsign && p.checkinCount === 2), 15_000)
    const after = storedProfiles(text)
    expect(after.filter((p) => p.callsign === station.callsign)).toHaveLength(1)
    // the library was not merged again: every other profile is as the first start left it
    const untouched = (list: StoredProfile[]) => list.filter((p) => p.callsign !== station.callsign)
    expect(untouched(after)).toEqual(untouched(before))
    expect(await page.evaluate(() => performance.getEntriesByName('corvane:library-read').length)).toBe(0)
    expect((await readStoredKeys(page))[JOURNAL]).toBeUndefined()
  })

  it('keeps a check-in made while the stored store is read when the page is closed before the read has ended', async () => {
    const station = library.find((p, i) => i > library.length / 3 && p.qth !== '')!
    const { home, userDataDir } = await firstStart(station.callsign)

    open = await openConsole({ home, userDataDir, cwd: webRoot })
    let { page } = open
    // hold the read: it ends only once the library has come, which it does not until this page is gone
    await open.browser.context.route('**/data/profiles/base-profiles.json', () => undefined)
    await page.reload()
    await page.waitForSelector(entryField('callsign'))
    await checkIn(page, station.callsign)
    await page.waitForSelector('.log-row')
    await waitForStored(page, JOURNAL, (t) => t?.includes(station.callsign) === true, 5_000)
    expect(await readEnded(page)).toBe(false)
    await page.close()

    await open.browser.context.unrouteAll()
    page = await open.browser.context.newPage()
    open.page = page
    await page.goto(`${ORIGIN}/`)
    await page.waitForFunction(() => performance.getEntriesByName('corvane:profiles-read').length > 0, null, { timeout: 30_000 })
    expect((await tableRows(page)).map((r) => [r.serial, r.callsign])).toEqual([['1', station.callsign]])
    await expectCounted(page, station, 2)
    const text = await waitForStored(page, PROFILES, (t) => storedProfiles(t).some((p) => p.callsign === station.callsign && p.checkinCount === 2), 15_000)
    expect(storedProfiles(text).filter((p) => p.callsign === station.callsign)).toHaveLength(1)
    expect(storedProfiles(text).length).toBe(new Set(library.map((p) => p.callsign)).size)
    expect((await readStoredKeys(page))[JOURNAL]).toBeUndefined()

    // and once more: counted once, not again from a journal left behind
    await page.reload()
    await page.waitForFunction(() => performance.getEntriesByName('corvane:profiles-read').length > 0, null, { timeout: 30_000 })
    await expectCounted(page, station, 2)
  })
})

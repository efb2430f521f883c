// A change made the moment before the page goes (reload, the manual, the page closed) is there
// afterwards: the console writes what is pending as the page leaves, not 140 ms later.
import type { Page } from 'playwright-core'
import { afterEach, describe, expect, it } from 'vitest'
import { entryField, rowCount, tableRows } from './entryPage'
import { ORIGIN } from './harness'
import { counter, fillHeader, headerValues, openShell, waitForConsole, type ShellSession } from './shellPage'

let session: ShellSession | null = null
afterEach(async () => {
  await session?.close()
  session = null
})

type Leave = (s: ShellSession) => Promise<Page>

const leaves: Array<[string, Leave]> = [
  ['a reload', async ({ page }) => {
    await page.reload()
    return page
  }],
  ['opening the manual', async ({ page }) => {
    await page.click('[data-testid=manual-button]')
    await page.waitForURL(/user-manual/)
    await page.goto(`${ORIGIN}/`)
    return page
  }],
  ['closing the page', async (s) => {
    await s.page.close()
    const page = await s.browser.context.newPage()
    await page.goto(`${ORIGIN}/`)
    s.page = page
    return page
  }],
]

describe('a change made just before the page goes is kept', () => {
  it.each(leaves)('through %s: a check-in, a header edit and a logged count', async (_title, leave) => {
    session = await openShell()
    let page = session.page

    // A check-in, and at once away: no wait for its write.
    await page.focus(entryField('callsign'))
    await page.keyboard.type('BG4AAA')
    await page.keyboard.press('Enter')
    page = await leave(session)
    await waitForConsole(page)
    expect((await tableRows(page)).map((r) => r.callsign)).toEqual(['BG4AAA'])
    expect(await counter(page)).toEqual({ logged: '已记录 1', serial: '2' })

    // A header edit.
    await fillHeader(page, { name: '周日晚间台网' })
    page = await leave(session)
    await waitForConsole(page)
    expect((await headerValues(page)).name).toBe('周日晚间台网')

    // A logged count.
    await page.click('[data-testid=record-counter]')
    await page.fill('#logged-count-field', '40')
    await page.press('#logged-count-field', 'Enter')
    page = await leave(session)
    await waitForConsole(page)
    expect(await counter(page)).toEqual({ logged: '已记录 40', serial: '41' })
    expect(await rowCount(page)).toBe(1)
  })
})

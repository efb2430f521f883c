// The frame at the window's minimum size and at its opening size, in both languages: no horizontal
// scroll bar, nothing cut at the right edge. CORVANE_SHOTS names a folder for screenshots to look at.
import path from 'node:path'
import type { Page } from 'playwright-core'
import { afterEach, describe, expect, it } from 'vitest'
import { expectNotice, logStations, openConsole, type Console } from './entryPage'
import { fillHeader } from './shellPage'

let open: Console | null = null
afterEach(async () => {
  await open?.close()
  open = null
})

const shots = process.env.CORVANE_SHOTS

async function shoot(page: Page, name: string): Promise<void> {
  if (shots) await page.screenshot({ path: path.join(shots, `${name}.png`) })
}

/** Overflow of the page, and every drawn element of the frame that reaches past the frame's margin. */
async function overflow(page: Page) {
  return page.evaluate(() => {
    const root = document.documentElement
    const limit = window.innerWidth - 10
    const cut = [...document.querySelectorAll('.console *')]
      .filter((e) => {
        const r = e.getBoundingClientRect()
        return r.width > 0 && r.height > 0 && r.right > limit + 0.5
      })
      .map((e) => `${e.tagName.toLowerCase()}.${[...e.classList].join('.')}`)
    return { scrollWidth: root.scrollWidth, clientWidth: root.clientWidth, scrollHeight: root.scrollHeight, clientHeight: root.clientHeight, cut }
  })
}

describe('the frame at the window sizes', () => {
  it.each([
    [1180, 760, 'zh'],
    [1180, 760, 'en'],
    [1440, 920, 'zh'],
    [1440, 920, 'en'],
  ] as const)('at %i×%i in %s the whole frame fits without scrolling sideways', async (width, height, language) => {
    open = await openConsole()
    const { page } = open
    await page.setViewportSize({ width, height })
    if (language === 'en') {
      await page.click('[data-testid=language-button]')
      await expectNotice(page, 'Switched to English interface.')
    }
    await fillHeader(page, { name: '周三晚间台网', controlCallsign: 'BG4XYZ', controlQth: '江苏南京', controlDevice: 'MMDVM 热点' })
    await logStations(page, ['BA1AAA', 'BG7BBB', 'BD4CCC'])

    const frame = await overflow(page)
    expect(frame.scrollWidth).toBe(frame.clientWidth)
    expect(frame.scrollHeight).toBe(frame.clientHeight)
    expect(frame.cut).toEqual([])
    for (const button of ['manual-button', 'language-button', 'recent-activities', 'new-activity']) {
      const box = (await page.locator(`[data-testid=${button}]`).boundingBox())!
      expect(box.x + box.width, button).toBeLessThanOrEqual(width - 10)
    }
    await shoot(page, `frame-${width}x${height}-${language}`)

    // the list of recent nets and New's question stay inside the window too
    await page.click('[data-testid=recent-activities]')
    await page.waitForSelector('[data-testid=recent-list]')
    const list = (await page.locator('.dialog.top-right').boundingBox())!
    expect(list.x + list.width).toBeLessThanOrEqual(width)
    await shoot(page, `recent-${width}x${height}-${language}`)
    await page.keyboard.press('Escape')
    await page.click('[data-testid=new-activity]')
    await page.waitForSelector('[data-testid=new-confirm]')
    await shoot(page, `new-${width}x${height}-${language}`)
  })
})

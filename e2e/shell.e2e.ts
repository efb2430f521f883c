// The console's frame in Chromium against the real host: regions, language, clock, counter dialog,
// notices, manual and the About and contact dialogs.
import { afterEach, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { dictionary, type TextKey } from '../console/src/log/dictionary'
import { counter, MANUAL_ZH, openShell, readStoredKeys, setLoggedCount, waitForConsole, waitForNotice, waitForStored, type ShellSession } from './shellPage'

let session: ShellSession | null = null
afterEach(async () => {
  await session?.close()
  session = null
})

async function box(page: Page, selector: string) {
  const b = await page.locator(selector).first().boundingBox()
  if (b === null) throw new Error(`${selector} is not shown`)
  return b
}

/** The texts and tooltips of the frame that come from the dictionary, as shown now. */
async function frameTexts(page: Page) {
  return page.evaluate(() => {
    const text = (sel: string) => (document.querySelector(sel)?.textContent ?? '').trim()
    const attr = (sel: string, name: string) => document.querySelector(sel)?.getAttribute(name) ?? ''
    const labels = [...document.querySelectorAll('.net-header .header-label')].map((l) => (l.textContent ?? '').trim())
    const placeholders = [...document.querySelectorAll<HTMLInputElement>('.net-header input')].map((i) => i.placeholder)
    return {
      title: text('.brand-title'),
      logged: text('[data-testid=logged-line]'),
      next: text('.counter-next'),
      counterTitle: attr('[data-testid=record-counter]', 'title'),
      manualTitle: attr('[data-testid=manual-button]', 'title'),
      languageTitle: attr('[data-testid=language-button]', 'title'),
      newText: text('[data-testid=new-activity]'),
      labels,
      placeholders,
      credit: text('.shell-footer .credit'),
      about: text('[data-testid=about-button]'),
      aboutTitle: attr('[data-testid=about-button]', 'title'),
      github: text('.shell-footer .project-link'),
    }
  })
}

function expectedTexts(language: 'zh' | 'en') {
  const d = dictionary[language]
  const t = (k: TextKey) => d[k]
  return {
    title: t('appTitle'),
    logged: `${t('recorded')} 0`,
    next: t('nextRecord'),
    counterTitle: t('setRecordedTitle'),
    manualTitle: t('openManual'),
    languageTitle: t('switchLanguage'),
    newText: t('newActivity'),
    labels: (['activityName', 'controlCallsign', 'controlQth', 'controlDevice', 'controlAntenna', 'controlPower'] as const).map(t),
    placeholders: ['', 'BG7ABC', t('controlQthPlaceholder'), t('controlDevicePlaceholder'), t('controlAntennaPlaceholder'), t('controlPowerPlaceholder')],
    credit: t('footerCredit'),
    about: t('footerAbout'),
    aboutTitle: t('aboutTitle'),
    github: t('githubProject'),
  }
}

describe('frame', () => {
  it('lays out the band, workspace and footer at their sizes, titled Corvane', async () => {
    session = await openShell()
    const { page } = session
    expect(await page.title()).toBe('Corvane')
    const band = await box(page, '.band')
    expect(band.x).toBe(10)
    expect(band.y).toBe(10)
    expect(band.width).toBe(1440 - 20)
    const brand = await box(page, '.brand-block')
    const count = await box(page, '[data-testid=record-counter]')
    const header = await box(page, '.net-header')
    const actions = await box(page, '.shell-actions')
    expect([brand.width, count.width, actions.width]).toEqual([252, 76, 232])
    expect(header.width).toBeGreaterThanOrEqual(570)
    expect(count.x - (brand.x + brand.width)).toBe(8)
    // the name field is wider than the others by 1.35 : 1
    const name = await box(page, '[data-testid=header-name]')
    const call = await box(page, '[data-testid=header-controlCallsign]')
    expect(name.width / call.width).toBeCloseTo(1.35, 1)

    const entry = await box(page, '[data-panel=entry-form]')
    const log = await box(page, '[data-panel=log-table]')
    const monitor = await box(page, '[data-panel=monitor]')
    const strip = await box(page, '[data-panel=control-tx]')
    expect(entry.y - (band.y + band.height)).toBe(8)
    expect(entry.width / (entry.width + monitor.width)).toBeCloseTo(0.45, 2)
    expect(monitor.x - (entry.x + entry.width)).toBe(8)
    expect(log.y).toBeGreaterThan(entry.y + entry.height)
    expect(strip.height).toBe(34)
    expect(Math.round(strip.y + strip.height)).toBe(Math.round(log.y + log.height))

    const footer = await box(page, '.shell-footer')
    expect(Math.round(footer.y + footer.height)).toBe(920 - 10)
    expect(await page.textContent('.brand-product')).toBe('Corvane')
  })
})

describe('language', () => {
  it('switches every label of the frame, stores the choice and announces it at the top', async () => {
    session = await openShell()
    const { page } = session
    expect(await frameTexts(page)).toEqual(expectedTexts('zh'))

    await page.click('[data-testid=language-button]')
    await waitForNotice(page, 'Switched to English interface.')
    expect(await frameTexts(page)).toEqual(expectedTexts('en'))
    const notice = await box(page, '.notice-line')
    expect(notice.y).toBe(14)
    expect(Math.abs(notice.x + notice.width / 2 - 720)).toBeLessThanOrEqual(1)
    expect((await readStoredKeys(page))['corvane-language-v1']).toBe('en')

    // the dialogs follow too
    await page.click('[data-testid=record-counter]')
    expect((await page.textContent('.dialog-title'))?.trim()).toBe('Set Logged Count')
    expect(await page.textContent('.logged-count-form')).toContain(dictionary.en.serialHint)
    expect(await page.getAttribute('.dialog-close', 'title')).toBe('Close')
    await page.click('.logged-count-form button[type=button]')
    await page.click('[data-testid=about-button]')
    expect(await page.textContent('.dialog-title')).toContain('About Corvane')
    expect(await page.textContent('.about')).toContain(dictionary.en.aboutText1)
    await page.click('.dialog-close')

    await page.click('[data-testid=language-button]')
    await waitForNotice(page, '已切换到中文界面。')
    expect(await frameTexts(page)).toEqual(expectedTexts('zh'))
    expect((await readStoredKeys(page))['corvane-language-v1']).toBe('zh')
  })

  it('starts in Chinese for a stored language that is not exactly "en"', async () => {
    session = await openShell()
    const { page } = session
    await page.evaluate(
      () =>
        new Promise<void>((resolve) => {
          const open = indexedDB.open('corvane')
          open.onsuccess = () => {
            const tx = open.result.transaction('kv', 'readwrite')
            tx.objectStore('kv').put('EN', 'corvane-language-v1')
            tx.oncomplete = () => resolve()
          }
        }),
    )
    await page.reload()
    await waitForConsole(page)
    expect((await frameTexts(page)).newText).toBe('新建')
  })
})

describe('clock', () => {
  it('shows local time as YYYY-MM-DD HH:MM:SS and ticks every second', async () => {
    session = await openShell()
    const { page } = session
    const read = async () => ((await page.textContent('[data-testid=clock]')) ?? '').trim()
    const first = await read()
    expect(first).toMatch(/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/)
    const browserNow = await page.evaluate(() => Date.now())
    const shown = new Date(first.replace(' ', 'T')).getTime()
    expect(Math.abs(browserNow - shown)).toBeLessThan(3000)
    await page.waitForFunction((before) => document.querySelector('[data-testid=clock]')?.textContent?.trim() !== before, first, { timeout: 2500 })
    const second = await read()
    expect(new Date(second.replace(' ', 'T')).getTime()).toBeGreaterThan(shown)
  })
})

describe('logged-count dialog', () => {
  it('opens below the band focused on the current count, refuses bad counts and accepts 40', async () => {
    session = await openShell()
    const { page } = session
    await page.click('[data-testid=record-counter]')
    const field = page.locator('#logged-count-field')
    expect(await field.inputValue()).toBe('0')
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('logged-count-field')
    const dialog = await box(page, '.dialog')
    const band = await box(page, '.band')
    expect(dialog.x).toBe(10)
    expect(dialog.y).toBeGreaterThan(band.y + band.height)
    expect(await page.locator('.dialog-layer.dim').count()).toBe(0)

    await field.fill('40')
    await page.click('.logged-count-form button[type=submit]')
    await waitForNotice(page, '已记录 40 条，当前序号从 41 开始')
    expect(await page.locator('#logged-count-field').count()).toBe(0)
    expect(await counter(page)).toEqual({ logged: '已记录 40', serial: '41' })
    const notice = await box(page, '.notice-line')
    expect(Math.round(notice.y + notice.height)).toBe(920 - 18)

    // refused counts leave everything as it was and keep the dialog open; "4e" is text the number
    // field cannot read, which must not pass for an empty count (that would reset the serial to 1)
    await page.click('[data-testid=record-counter]')
    for (const bad of ['-3', '2.5', '4e']) {
      await field.fill('')
      await field.pressSequentially(bad)
      await field.press('Enter')
      await waitForNotice(page, '已记录条数需要填写非负整数')
      expect(await field.isVisible()).toBe(true)
      expect(await counter(page)).toEqual({ logged: '已记录 40', serial: '41' })
    }
  })

  it('discards the text on Cancel or a click outside, and refills from the count each time', async () => {
    session = await openShell()
    const { page } = session
    await setLoggedCount(page, '12')
    await waitForNotice(page, '已记录 12 条，当前序号从 13 开始')

    await page.click('[data-testid=record-counter]')
    expect(await page.inputValue('#logged-count-field')).toBe('12')
    await page.fill('#logged-count-field', '99')
    await page.mouse.click(900, 700) // outside the dialog, over the workspace
    expect(await page.locator('#logged-count-field').count()).toBe(0)

    await page.click('[data-testid=record-counter]')
    expect(await page.inputValue('#logged-count-field')).toBe('12')
    await page.fill('#logged-count-field', '77')
    await page.keyboard.press('Escape') // Escape closes without saving
    expect(await page.locator('#logged-count-field').count()).toBe(0)
    expect(await counter(page)).toEqual({ logged: '已记录 12', serial: '13' })

    await page.click('[data-testid=record-counter]')
    await page.fill('#logged-count-field', '55')
    await page.click('.logged-count-form button[type=button]')
    expect(await page.locator('#logged-count-field').count()).toBe(0)
    expect(await counter(page)).toEqual({ logged: '已记录 12', serial: '13' })
  })
})

describe('manual', () => {
  it.each([
    ['zh', MANUAL_ZH, 'Corvane 使用说明书', '返回 Corvane'],
    ['en', '/corvane-v1.04-user-manual-en.html', 'Corvane User Manual', 'Back to Corvane'],
  ] as const)('opens the %s manual in the same window and comes back restored', async (language, path, heading, back) => {
    session = await openShell()
    const { page } = session
    if (language === 'en') {
      await page.click('[data-testid=language-button]')
      await waitForNotice(page, 'Switched to English interface.')
    }
    await setLoggedCount(page, '7')
    await page.fill('[data-testid=header-controlCallsign]', 'BG7ABC')
    await waitForStored(page, 'corvane-activity-config-v1', (v) => v !== undefined && JSON.parse(v).controlCallsign === 'BG7ABC')
    await page.click('[data-testid=manual-button]')
    await page.waitForURL((url) => url.pathname === path)
    expect((await page.textContent('h1'))?.trim()).toBe(heading)
    // opened from the default activity, the way back names it
    expect(new URL(page.url()).searchParams.get('activity')).toBe('default')
    await page.click(`header a.back:has-text("${back}")`)
    await waitForConsole(page)
    expect(new URL(page.url()).pathname).toBe('/')
    expect(await page.inputValue('[data-testid=header-controlCallsign]')).toBe('BG7ABC')
    expect((await counter(page)).serial).toBe('8')
    expect(await page.getAttribute('[data-testid=language-button]', 'title')).toBe(language === 'en' ? 'Switch language' : '切换语言')
  })
})

describe('About and contact', () => {
  it('shows the version and texts, and opens the contact panel at the lower right with its image', async () => {
    session = await openShell()
    const { page } = session
    await page.click('[data-testid=about-button]')
    expect(await page.textContent('[data-testid=version-badge]')).toBe('V1.04.03')
    expect(await page.textContent('.about')).toContain(dictionary.zh.aboutText1)
    expect(await page.textContent('.about')).toContain(dictionary.zh.aboutText2)
    expect(await page.locator('.dialog-layer.dim').count()).toBe(1)

    await page.click('[data-testid=contact-button]')
    const panel = page.locator('.dialog.bottom-right')
    expect(await panel.locator('.dialog-title').textContent()).toContain('联系作者')
    expect(await panel.locator('figcaption').textContent()).toBe('请使用微信扫码')
    // decode() rejects when the image cannot be loaded
    const width = await panel.locator('img').evaluate((img: HTMLImageElement) => img.decode().then(() => img.naturalWidth))
    expect(width).toBe(360)
    const b = await box(page, '.dialog.bottom-right')
    expect(Math.round(b.x + b.width)).toBeGreaterThan(1400)
    expect(Math.round(b.y + b.height)).toBeGreaterThan(880)

    await panel.locator('.dialog-close').click()
    expect(await page.locator('.dialog.bottom-right').count()).toBe(0)
    // a click on the dimmed backdrop closes About
    await page.mouse.click(30, 400)
    expect(await page.locator('[data-testid=version-badge]').count()).toBe(0)
  })
})

// What an operator trips over in a first net, in Chromium against the real host: Escape and the
// dialogs, stray drags and drops, New by mistake, reopening earlier nets, the manual's way back,
// file names of a blank activity name and clicks in a row.
import { existsSync, readdirSync } from 'node:fs'
import path from 'node:path'
import type { Page } from 'playwright-core'
import { describe, expect, it } from 'vitest'
import {
  editField,
  expectNotice,
  logStations,
  noticeText,
  rowAt,
  rowCount,
  sampleCallsigns,
  tableRows,
} from './entryPage'
import { consolePerTest } from './consolePerTest'
import { fillHeader, readStoredKeys, waitForStored } from './shellPage'

const openConsole = consolePerTest()

const activeIs = (page: Page, selector: string): Promise<boolean> =>
  page.evaluate((s) => document.activeElement?.matches(s) ?? false, selector)

describe('Escape closes every dialog without saving', () => {
  it('the edit dialog: nothing saved, and the focus goes back to the entry form', async () => {
    const open = await openConsole()
    const { page } = open
    await logStations(page, ['BA1AAA'])
    expect(await activeIs(page, 'form.entry-form input[data-field=callsign]')).toBe(true)
    await (await rowAt(page, 0)).locator('.cell.callsign').click()
    await page.waitForSelector('form.edit-dialog')
    await page.fill(editField('qth'), '天津')
    await page.focus(editField('callsign'))
    await page.keyboard.press('Escape')
    await page.waitForSelector('form.edit-dialog', { state: 'detached' })
    expect((await tableRows(page))[0]).toMatchObject({ callsign: 'BA1AAA', qth: '-' })
    expect(await activeIs(page, 'form.entry-form input[data-field=callsign]')).toBe(true)
  })

  it.each([
    ['Excel columns', '[data-action=export-excel]', 'form.excel-columns'],
    ['logged count', '[data-testid=record-counter]', '#logged-count-field'],
    ['About', '[data-testid=about-button]', '[data-testid=version-badge]'],
  ])('the %s dialog closes on Escape and hands the focus back to its button', async (_name, button, shown) => {
    const open = await openConsole()
    const { page, host } = open
    await logStations(page, ['BA1AAA'])
    await page.click(button)
    await page.waitForSelector(shown)
    await page.keyboard.press('Escape')
    await page.waitForSelector(shown, { state: 'detached' })
    expect(await activeIs(page, button)).toBe(true)
    // nothing was exported and the count is as it was
    const folder = path.join(host.home, 'Downloads', 'Corvane')
    expect(existsSync(folder) ? readdirSync(folder) : []).toEqual([])
    expect(await page.textContent('[data-testid=current-serial]')).toBe('2')
  })

  it('closes the contact panel first, then About under it', async () => {
    const open = await openConsole()
    const { page } = open
    await page.click('[data-testid=about-button]')
    await page.click('[data-testid=contact-button]')
    await page.waitForSelector('.dialog.bottom-right')
    await page.keyboard.press('Escape')
    await page.waitForSelector('.dialog.bottom-right', { state: 'detached' })
    expect(await page.locator('[data-testid=version-badge]').count()).toBe(1)
    await page.keyboard.press('Escape')
    await page.waitForSelector('[data-testid=version-badge]', { state: 'detached' })
    expect(await activeIs(page, '[data-testid=about-button]')).toBe(true)
  })
})

/** Drags and drops of something other than a row, built in the page as the browser would hand them over. */
async function dropForeign(page: Page, rowIndex: number, kind: 'image' | 'text', text = ''): Promise<void> {
  const target = (await rowAt(page, rowIndex)).locator('.cell.callsign')
  await target.evaluate(
    (cell, { kind, text }) => {
      const data = new DataTransfer()
      if (kind === 'image') data.items.add(new File([new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10])], 'photo.png', { type: 'image/png' }))
      else data.setData('text/plain', text)
      for (const type of ['dragenter', 'dragover', 'drop']) {
        cell.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }))
      }
    },
    { kind, text },
  )
}

describe('stray drags and drops', () => {
  it('a drag whose row scrolled away and that ends outside the rows leaves no mark, and later drops of an image or text move nothing', async () => {
    const open = await openConsole()
    const { page } = open
    const callsigns = sampleCallsigns(60)
    await logStations(page, callsigns)
    const before = await tableRows(page)

    // start dragging the top row's grip and mark the next row
    const handle = (await (await rowAt(page, 0)).locator('.handle').boundingBox())!
    const next = (await (await rowAt(page, 1)).locator('.cell.callsign').boundingBox())!
    await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2)
    await page.mouse.down()
    await page.mouse.move(handle.x + 8, handle.y + 4, { steps: 3 })
    await page.mouse.move(next.x + 10, next.y + next.height / 2, { steps: 6 })
    await page.waitForSelector('.drop-target')
    const draggedId = await (await rowAt(page, 0)).getAttribute('data-id')

    // scroll to the bottom: the dragged row leaves the drawn window
    await page.evaluate(async (id) => {
      const scroller = document.querySelector<HTMLElement>('.table-scroll')!
      scroller.scrollTop = scroller.scrollHeight
      for (let i = 0; i < 100 && document.querySelector(`.log-row[data-id="${id}"]`) !== null; i++) {
        await new Promise((r) => requestAnimationFrame(r))
      }
      if (document.querySelector(`.log-row[data-id="${id}"]`) !== null) throw new Error('the dragged row is still drawn')
    }, draggedId)
    // release over the entry form, outside every row
    const form = (await page.locator('form.entry-form').boundingBox())!
    await page.mouse.move(form.x + form.width / 2, form.y + 20, { steps: 6 })
    await page.mouse.up()

    // back at the top, no row keeps the mark
    await page.evaluate(async () => {
      document.querySelector<HTMLElement>('.table-scroll')!.scrollTop = 0
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
    })
    await page.waitForFunction(() => document.querySelectorAll('.log-row').length > 0)
    expect(await page.locator('.drop-target').count()).toBe(0)

    await dropForeign(page, 3, 'image')
    await dropForeign(page, 5, 'text', draggedId ?? '')
    expect(await tableRows(page)).toEqual(before)
    expect(await noticeText(page)).not.toBe('记录顺序和序号已更新')
    expect(await page.locator('.drop-target').count()).toBe(0)
  })
})

describe('New by mistake', () => {
  it('asks first when the log holds records: Escape keeps the log, Enter starts a blank one', async () => {
    const open = await openConsole()
    const { page } = open
    await logStations(page, ['BA1AAA', 'BG7BBB'])
    await page.click('[data-testid=new-activity]')
    await page.waitForSelector('[data-testid=new-confirm]')
    expect((await page.textContent('[data-testid=new-confirm] .question'))?.trim()).toBe(
      '当前日志有 2 条记录。要新建一份空白日志吗？当前日志会保留，可在“最近活动”中再次打开。',
    )
    await page.keyboard.press('Escape')
    await page.waitForSelector('[data-testid=new-confirm]', { state: 'detached' })
    expect(await rowCount(page)).toBe(2)
    expect(await activeIs(page, '[data-testid=new-activity]')).toBe(true)

    await page.click('[data-testid=new-activity]')
    await page.waitForSelector('[data-testid=new-confirm]')
    await page.keyboard.press('Enter')
    await expectNotice(page, '已新建空白点名日志')
    expect(await rowCount(page)).toBe(0)
    expect(await page.locator('[data-testid=new-confirm]').count()).toBe(0)
  })

  it('asks in English in the English interface, and not at all for an empty log', async () => {
    const open = await openConsole()
    const { page } = open
    await page.click('[data-testid=language-button]')
    await expectNotice(page, 'Switched to English interface.')
    await page.click('[data-testid=new-activity]')
    await expectNotice(page, 'New blank check-in log created.')
    expect(await page.locator('[data-testid=new-confirm]').count()).toBe(0)
    await logStations(page, ['BA1AAA'])
    await page.click('[data-testid=new-activity]')
    await page.waitForSelector('[data-testid=new-confirm]')
    expect((await page.textContent('[data-testid=new-confirm] .question'))?.trim()).toBe(
      'The current log holds 1 record. Start a new blank log? The current log is kept; reopen it from Recent nets.',
    )
    await page.click('[data-action=cancel-new]')
    expect(await rowCount(page)).toBe(1)
  })
})

async function recentEntries(page: Page): Promise<Array<{ id: string; text: string; current: boolean }>> {
  await page.click('[data-testid=recent-activities]')
  await page.waitForSelector('[data-testid=recent-list]')
  return page.$$eval('[data-testid=recent-list] button.recent-item', (items) =>
    items.map((b) => ({
      id: b.getAttribute('data-activity') ?? '',
      text: [...b.querySelectorAll('.recent-name, .recent-current, .recent-date, .recent-count')].map((e) => (e.textContent ?? '').trim()).join(' '),
      current: b.getAttribute('aria-current') === 'true',
    })),
  )
}

async function waitForLog(page: Page, name: string, count: number): Promise<void> {
  await page.waitForFunction(
    ([n, c]) =>
      (document.querySelector<HTMLInputElement>('[data-testid=header-name]')?.value ?? '') === n &&
      Number(document.querySelector('.log-table')?.getAttribute('aria-rowcount') ?? 1) - 1 === c,
    [name, count] as const,
  )
}

describe('earlier nets', () => {
  it('lists every stored net newest first with the current one marked, and reopens each whole', async () => {
    const open = await openConsole()
    const { page } = open
    await fillHeader(page, { name: '周一晚间台网' })
    await logStations(page, ['BA1AAA', 'BG7BBB'])
    await waitForStored(page, 'corvane-records-v1', (v) => (v ?? '').includes('BG7BBB'))
    await page.click('[data-testid=new-activity]')
    await page.keyboard.press('Enter')
    await expectNotice(page, '已新建空白点名日志')
    await fillHeader(page, { name: '周三晚间台网' })
    await logStations(page, ['BD4CCC'])
    const secondId = await page.evaluate(() => new URLSearchParams(location.search).get('activity'))
    const stored = await readStoredKeys(page)
    const currentId = stored['corvane-current-activity-id']
    expect(currentId).toMatch(/^[0-9a-f-]{36}$/)

    const today = new Date()
    const day = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, '0')}-${String(today.getDate()).padStart(2, '0')}`
    expect(await recentEntries(page)).toEqual([
      { id: currentId, text: `周三晚间台网 当前 ${day} 1 条记录`, current: true },
      { id: '', text: `周一晚间台网 ${day} 2 条记录`, current: false },
    ])
    expect(secondId === null || secondId === currentId).toBe(true)

    // the first net, the default activity, though a current id is stored
    await page.click('[data-testid=recent-list] button.recent-item[data-activity=""]')
    await page.waitForURL((url) => url.searchParams.get('activity') === 'default')
    await waitForLog(page, '周一晚间台网', 2)
    expect((await tableRows(page)).map((r) => `${r.serial} ${r.callsign}`)).toEqual(['2 BG7BBB', '1 BA1AAA'])
    expect((await recentEntries(page)).map((e) => [e.id, e.current])).toEqual([
      [currentId, false],
      ['', true],
    ])
    await page.keyboard.press('Escape')

    // and back to the second, exactly as its address opens it
    await page.click('[data-testid=recent-activities]')
    await page.click(`[data-testid=recent-list] button.recent-item[data-activity="${currentId}"]`)
    await page.waitForURL((url) => url.searchParams.get('activity') === currentId)
    await waitForLog(page, '周三晚间台网', 1)
    expect((await tableRows(page)).map((r) => r.callsign)).toEqual(['BD4CCC'])

    // reopening changed no stored key: the same keys, the same current id
    const after = await readStoredKeys(page)
    expect(Object.keys(after).sort()).toEqual(Object.keys(stored).sort())
    expect(after['corvane-current-activity-id']).toBe(currentId)
  })

  it.each([
    ['a net with an id', true],
    ['the default net while another id is stored', false],
  ])("the manual's way back returns to %s", async (_title, stayOnNew) => {
    const open = await openConsole()
    const { page } = open
    await fillHeader(page, { name: '默认台网' })
    await logStations(page, ['BA1AAA'])
    await waitForStored(page, 'corvane-records-v1', (v) => (v ?? '').includes('BA1AAA'))
    await page.click('[data-testid=new-activity]')
    await page.keyboard.press('Enter')
    await expectNotice(page, '已新建空白点名日志')
    await fillHeader(page, { name: '新台网' })
    await logStations(page, ['BG7XYZ', 'BG7XYY'])
    const newId = (await readStoredKeys(page))['corvane-current-activity-id']!
    await waitForStored(page, `corvane-records-v1:${newId}`, (v) => (v ?? '').includes('BG7XYY'))
    if (!stayOnNew) {
      await page.click('[data-testid=recent-activities]')
      await page.click('[data-testid=recent-list] button.recent-item[data-activity=""]')
      await waitForLog(page, '默认台网', 1)
    }
    const [name, count, param] = stayOnNew ? ['新台网', 2, newId] : ['默认台网', 1, 'default']

    await page.click('[data-testid=manual-button]')
    await page.waitForURL((url) => url.pathname === '/corvane-v1.04-user-manual.html')
    expect(new URL(page.url()).searchParams.get('activity')).toBe(param)
    await page.click('header a.back')
    await waitForLog(page, name, count)
    expect(new URL(page.url()).searchParams.get('activity')).toBe(param)
  })
})

describe('file names of a blank activity name', () => {
  it('names both exports "Corvane记录" when the name is only blanks', async () => {
    const open = await openConsole()
    const { page, host } = open
    await fillHeader(page, { name: '   ' })
    await logStations(page, ['BA1AAA'])
    const folder = path.join(host.home, 'Downloads', 'Corvane')
    await page.click('[data-action=export-adif]')
    await expectNotice(page, `ADIF 已保存：${path.join(folder, 'Corvane记录.adi')}`)
    await page.click('[data-action=export-excel]')
    await page.click('form.excel-columns button.primary')
    await expectNotice(page, `Excel 已保存：${path.join(folder, 'Corvane记录.xlsx')}`)
    expect(readdirSync(folder).sort()).toEqual(['Corvane记录.adi', 'Corvane记录.xlsx'])
  })
})

describe('clicks in a row', () => {
  it.each([
    ['the QTH cell', '.cell:nth-child(5)', { x: 10, y: 10 }, true],
    ['the grip cell beside the grip', '.handle-cell', { x: 1, y: 2 }, true],
    ['the check-box cell beside the box', '.select-cell', { x: 2, y: 3 }, true],
    ['the grip itself', '.handle', null, false],
    ['the check box itself', 'input.select-box', null, false],
  ] as const)('a click on %s opens the editor: %s', async (_title, selector, position, opens) => {
    const open = await openConsole()
    const { page } = open
    await logStations(page, ['BA1AAA', 'BG7BBB'])
    const row = await rowAt(page, 1)
    await row.locator(selector).click(position === null ? {} : { position })
    if (opens) {
      await page.waitForSelector('form.edit-dialog')
      expect(await page.inputValue(editField('callsign'))).toBe('BA1AAA')
    } else {
      // Then tick the other row's box: once that shows, an editor the first click opened would show too.
      await (await rowAt(page, 0)).locator('input.select-box').click()
      await page.waitForSelector('.log-row.selected')
      expect(await page.locator('form.edit-dialog').count()).toBe(0)
    }
  })
})

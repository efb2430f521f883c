// The log table in Chromium against the real host: search, selection, delete, drag moves, editing.
import type { Page } from 'playwright-core'
import { describe, expect, it } from 'vitest'
import {
  editField,
  editValues,
  expectNotice,
  logStations,
  noticeText,
  rowAt,
  rowCount,
  tableRows,
  typeInto,
} from './entryPage'
import { consolePerTest } from './consolePerTest'

const openConsole = consolePerTest()

async function dragRow(page: Page, from: number, onto: number): Promise<void> {
  const handle = (await rowAt(page, from)).locator('.handle')
  const target = (await rowAt(page, onto)).locator('.cell.callsign')
  const a = (await handle.boundingBox())!
  const b = (await target.boundingBox())!
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2)
  await page.mouse.down()
  await page.mouse.move(a.x + a.width / 2 + 4, a.y + a.height / 2 - 4, { steps: 3 })
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 12 })
  await page.mouse.up()
}

describe('the log table', () => {
  it('shows the single row "暂无记录" for an empty log and for a search without hits', async () => {
    const open = await openConsole()
    const { page } = open
    expect(await page.textContent('.empty-row')).toBe('暂无记录')
    await logStations(page, ['BA1ABC'])
    expect(await page.locator('.empty-row').count()).toBe(0)
    await typeInto(page, 'input[data-field=search]', 'zzz')
    expect(await page.textContent('.empty-row')).toBe('暂无记录')
    await page.click('.search-clear')
    expect(await rowCount(page)).toBe(1)
  })

  it('deletes only what was shown when Select All was pressed, without renumbering', async () => {
    const open = await openConsole()
    const { page } = open
    await logStations(page, ['BA1AAA', 'BG7BBB', 'BA1CCC', 'BG7DDD'])
    await typeInto(page, 'input[data-field=search]', 'bg7')
    expect((await tableRows(page)).map((r) => r.callsign)).toEqual(['BG7DDD', 'BG7BBB'])
    await page.click('[data-action=select-all]')
    expect(await page.textContent('[data-action=select-all]')).toContain('取消')
    await page.click('.search-clear')
    expect(await page.textContent('[data-action=select-all]')).toContain('全选')
    await page.click('[data-action=delete-selected]')
    await expectNotice(page, '已删除选中记录')
    expect((await tableRows(page)).map((r) => `${r.serial} ${r.callsign}`)).toEqual(['3 BA1CCC', '1 BA1AAA'])
    expect(await page.textContent('[data-testid=current-serial]')).toBe('5')
  })

  it('toggles a check box without opening the editor; delete with nothing selected does nothing', async () => {
    const open = await openConsole()
    const { page } = open
    await logStations(page, ['BA1AAA', 'BG7BBB'])
    await page.click('[data-action=delete-selected]')
    await page.waitForTimeout(200)
    expect(await noticeText(page)).not.toBe('已删除选中记录')
    expect(await rowCount(page)).toBe(2)
    await (await rowAt(page, 1)).locator('input.select-box').click()
    expect(await page.locator('form.edit-dialog').count()).toBe(0)
    await page.click('[data-action=delete-selected]')
    expect((await tableRows(page)).map((r) => r.callsign)).toEqual(['BG7BBB'])
  })

  it('dragging the bottom row onto the top row makes it the top with the highest serial', async () => {
    const open = await openConsole()
    const { page } = open
    await logStations(page, ['BA1AAA', 'BA1BBB', 'BA1CCC', 'BA1DDD'])
    await dragRow(page, 3, 0)
    await expectNotice(page, '记录顺序和序号已更新')
    expect((await tableRows(page)).map((r) => `${r.serial} ${r.callsign}`)).toEqual(['4 BA1AAA', '3 BA1DDD', '2 BA1CCC', '1 BA1BBB'])
    expect(await page.textContent('[data-testid=current-serial]')).toBe('5')
    expect(await page.locator('.drop-target').count()).toBe(0)
  })

  it('dragging downwards lands below the target, and a drop on the row itself changes nothing', async () => {
    const open = await openConsole()
    const { page } = open
    await logStations(page, ['BA1AAA', 'BA1BBB', 'BA1CCC', 'BA1DDD'])
    await dragRow(page, 0, 2)
    await expectNotice(page, '记录顺序和序号已更新')
    expect((await tableRows(page)).map((r) => `${r.serial} ${r.callsign}`)).toEqual(['4 BA1CCC', '3 BA1BBB', '2 BA1DDD', '1 BA1AAA'])
    // wait for that notice to go, then drop a row on itself
    await page.waitForSelector('.notice-line', { state: 'detached', timeout: 5000 })
    await dragRow(page, 1, 1)
    await page.waitForTimeout(300)
    expect(await page.locator('.notice-line').count()).toBe(0)
    expect((await tableRows(page)).map((r) => r.callsign)).toEqual(['BA1CCC', 'BA1BBB', 'BA1DDD', 'BA1AAA'])
  })

  it('marks the row dragged over with a line along its top edge', async () => {
    const open = await openConsole()
    const { page } = open
    await logStations(page, ['BA1AAA', 'BA1BBB', 'BA1CCC'])
    const handle = (await (await rowAt(page, 2)).locator('.handle').boundingBox())!
    const target = (await (await rowAt(page, 0)).locator('.cell.callsign').boundingBox())!
    await page.mouse.move(handle.x + 5, handle.y + 5)
    await page.mouse.down()
    await page.mouse.move(target.x + 10, target.y + 8, { steps: 10 })
    await page.waitForSelector('.drop-target')
    expect(await (await rowAt(page, 0)).getAttribute('class')).toContain('drop-target')
    const shadow = await page.locator('.drop-target').first().evaluate((td) => getComputedStyle(td).boxShadow)
    expect(shadow).toBe("rgb(31, 111, 235) 0px 2px 0px 0px inset")
    await page.mouse.up()
  })

  it('edits a record: the serial stays, empty mode becomes FM, a cleared time keeps the former time', async () => {
    const open = await openConsole()
    const { page } = open
    await logStations(page, ['BA1AAA', 'BG7BBB'])
    const before = await tableRows(page)
    await (await rowAt(page, 1)).locator('.cell.callsign').click()
    const opened = await editValues(page)
    expect(opened).toMatchObject({ prefix: '', callsign: 'BA1AAA', mode: 'FM', antenna: '原装', power: 'L', signal: '59', remarks: '首次参与' })
    await page.fill(editField('time'), '')
    await page.focus(editField('qth'))
    await page.keyboard.type('天津')
    await typeInto(page, editField('prefix'), '3')
    await page.keyboard.press('Enter')
    await expectNotice(page, '记录已修改')
    expect(await page.locator('form.edit-dialog').count()).toBe(0)
    const after = await tableRows(page)
    expect(after[1]).toEqual({ ...before[1]!, callsign: 'B3/BA1AAA', qth: '天津', mode: 'FM' })
    expect(after[0]).toEqual(before[0])
  })

  it('refuses to save without a callsign and closes without saving on Cancel or a click outside', async () => {
    const open = await openConsole()
    const { page } = open
    await logStations(page, ['BA1AAA'])
    await (await rowAt(page, 0)).locator('.cell.callsign').click()
    await page.fill(editField('callsign'), '')
    await page.click('[data-action=save-edit]')
    await expectNotice(page, '请填写呼号')
    expect(await page.locator('form.edit-dialog').count()).toBe(1)
    await page.fill(editField('callsign'), 'BG7ZZZ')
    await page.click('[data-action=cancel-edit]')
    await (await rowAt(page, 0)).locator('.cell.callsign').click()
    await page.fill(editField('qth'), 'X')
    await page.mouse.click(5, 5)
    expect(await page.locator('form.edit-dialog').count()).toBe(0)
    expect((await tableRows(page))[0]).toMatchObject({ callsign: 'BA1AAA', qth: '-' })
  })
})

// The Enter-key workflow in Chromium against the real host, driven by the keyboard.
import { describe, expect, it } from 'vitest'
import {
  editValues,
  entryField,
  entryValues,
  expectNotice,
  logStations,
  pressNew,
  rowAt,
  rowCount,
  sampleCallsigns,
  tableRows,
  typeInto,
  waitForRowCount,
  type Console,
} from './entryPage'
import { consolePerTest } from './consolePerTest'
import { waitForStored } from './shellPage'

const openConsole = consolePerTest()

const DEFAULT_FORM = { prefix: '', callsign: '', qth: '', device: '', mode: '', power: 'L', signal: '59', antenna: '原装', remarks: '' }

/** Logs BA1ABC at "北京 海淀", then types BG7XYZ and `qth` into the QTH field, whose menu is then the open one. */
async function logOneThenTypeQth(page: Console['page'], qth: string): Promise<void> {
  await typeInto(page, entryField('callsign'), 'BA1ABC')
  await typeInto(page, entryField('qth'), '北京 海淀')
  await page.keyboard.press('Enter')
  await page.waitForSelector('.log-row')
  await typeInto(page, entryField('callsign'), 'BG7XYZ')
  await page.focus(entryField('qth'))
  await page.keyboard.type(qth)
}

describe('logging a net from the keyboard', () => {
  it('logs 50 stations with serials 1 to 50, the defaults and the first-check-in note, the form empty after each', async () => {
    const open = await openConsole()
    const { page } = open
    const calls = sampleCallsigns(50)
    await page.focus(entryField('callsign'))
    for (const [i, c] of calls.entries()) {
      await page.keyboard.type(c.toLowerCase())
      expect(await page.inputValue(entryField('callsign'))).toBe(c)
      expect(await page.inputValue(entryField('remarks'))).toBe('首次参与')
      await page.keyboard.press('Enter')
      await waitForRowCount(page, i + 1)
      expect(await entryValues(page)).toEqual(DEFAULT_FORM)
      expect(await page.evaluate(() => (document.activeElement as HTMLInputElement | null)?.dataset.field)).toBe('callsign')
    }
    const rows = await tableRows(page)
    expect(rows.map((r) => r.serial)).toEqual(calls.map((_, i) => String(50 - i)))
    expect(rows.map((r) => r.callsign)).toEqual(calls.slice().reverse())
    for (const r of rows) expect(r).toMatchObject({ antenna: '原装', power: 'L', mode: '-', qth: '-', device: '-' })
    expect(await page.textContent('[data-testid=current-serial]')).toBe('51')

    // report and notes are not columns: the search over them finds all 50, the edit dialog shows them
    await typeInto(page, 'input[data-field=search]', '59 首次参与')
    expect(await rowCount(page)).toBe(50)
    for (const index of [0, 24, 49]) {
      await (await rowAt(page, index)).locator('.cell.callsign').click()
      const values = await editValues(page)
      expect(values).toMatchObject({ callsign: rows[index]!.callsign, signal: '59', remarks: '首次参与', antenna: '原装', power: 'L', mode: 'FM' })
      await page.click('[data-action=cancel-edit]')
    }
  })

  it('refuses an empty callsign and the same station under a district prefix', async () => {
    const open = await openConsole()
    const { page } = open
    await page.focus(entryField('callsign'))
    await page.keyboard.press('Enter')
    await expectNotice(page, '请先填写呼号')
    await logStations(page, ['BA1ABC'])
    await typeInto(page, entryField('prefix'), '4')
    await page.keyboard.press('Tab')
    expect(await page.inputValue(entryField('prefix'))).toBe('B4')
    await page.keyboard.type('ba1abc')
    expect(await page.textContent('[data-role=indicator]')).toBe('本次已记录 · 历史 x1')
    await page.keyboard.press('Enter')
    await expectNotice(page, 'B4/BA1ABC 本次已记录，不再重复录入')
    expect(await rowCount(page)).toBe(1)
    expect(await page.inputValue(entryField('callsign'))).toBe('BA1ABC')
  })

  it('leaves an input-method composition alone and reduces the text when it ends', async () => {
    const open = await openConsole()
    const { page } = open
    const cdp = await page.context().newCDPSession(page)
    await page.focus(entryField('callsign'))
    await cdp.send('Input.imeSetComposition', { text: 'ｂａ', selectionStart: 2, selectionEnd: 2 })
    expect(await page.inputValue(entryField('callsign'))).toBe('ｂａ')
    await cdp.send('Input.imeSetComposition', { text: 'ｂａ１ ａｂｃ', selectionStart: 7, selectionEnd: 7 })
    expect(await page.inputValue(entryField('callsign'))).toBe('ｂａ１ ａｂｃ')
    await cdp.send('Input.insertText', { text: 'ｂａ１ ａｂｃ' })
    expect(await page.inputValue(entryField('callsign'))).toBe('BA1ABC')
    await page.keyboard.type('-x')
    expect(await page.inputValue(entryField('callsign'))).toBe('BA1ABCX')
    await page.keyboard.press('Enter')
    await page.waitForSelector('.log-row')
    expect((await tableRows(page))[0]!.callsign).toBe('BA1ABCX')
  })

  it('applies the district rule when Enter is pressed in the prefix field', async () => {
    const open = await openConsole()
    const { page } = open
    await typeInto(page, entryField('callsign'), 'BG7XYZ')
    await typeInto(page, entryField('prefix'), '4')
    await page.keyboard.press('Enter')
    await page.waitForSelector('.log-row')
    expect((await tableRows(page))[0]!.callsign).toBe('B4/BG7XYZ')
  })

  it('fills QTH and device of a station the profile store knows, after a new activity', async () => {
    const open = await openConsole()
    const { page } = open
    await typeInto(page, entryField('callsign'), 'BA1ABC')
    await typeInto(page, entryField('qth'), '北京 海淀')
    await typeInto(page, entryField('device'), 'FT-991A')
    await page.keyboard.press('Enter')
    await page.waitForSelector('.log-row')
    await pressNew(page)
    await typeInto(page, entryField('callsign'), 'BA1ABC')
    expect(await entryValues(page)).toMatchObject({ qth: '北京 海淀', device: 'FT-991A', remarks: '' })
    expect(await page.textContent('[data-role=indicator]')).toBe('历史 x1')
  })

  it('takes a suggestion highlighted with ArrowDown on Enter without adding a record', async () => {
    const open = await openConsole()
    const { page } = open
    await logOneThenTypeQth(page, '海')
    await page.waitForSelector('.entry-form .suggestion-menu li')
    await page.keyboard.press('ArrowDown')
    await page.keyboard.press('Enter')
    expect(await page.inputValue(entryField('qth'))).toBe('北京 海淀')
    expect(await rowCount(page)).toBe(1)
    await page.keyboard.press('Enter')
    await waitForRowCount(page, 2)
    expect((await tableRows(page))[0]).toMatchObject({ callsign: 'BG7XYZ', qth: '北京 海淀' })
  })

  it('offers the logged callsigns as completions, the list renewed after each add', async () => {
    const open = await openConsole()
    const { page } = open
    const completions = () =>
      page.$$eval('#entry-callsign-completions option', (options) => options.map((o) => (o as HTMLOptionElement).value))
    await logStations(page, ['BA1ABC', 'BG7XYZ'])
    // the empty field, right after the add: the log's stations, the one just added among them
    await page.waitForFunction(() =>
      [...document.querySelectorAll('#entry-callsign-completions option')].some((o) => (o as HTMLOptionElement).value === 'BG7XYZ'),
    )
    expect(await completions()).toEqual(expect.arrayContaining(['BA1ABC', 'BG7XYZ']))
    await typeInto(page, entryField('callsign'), 'bg7')
    expect(await completions()).toEqual(['BG7XYZ'])
  })

  it('an open QTH menu shows the QTH just added once the new row is drawn', async () => {
    const open = await openConsole()
    const { page } = open
    await logOneThenTypeQth(page, '广州 天河')
    // the menu is the open one (nothing matches the new QTH yet); Enter adds the record, the field
    // empties and the menu lists the local history
    await page.keyboard.press('Enter')
    await waitForRowCount(page, 2)
    await page.waitForFunction(() =>
      [...document.querySelectorAll('.entry-form .suggestion-menu[data-menu=qth] li')].some((li) => li.textContent === '广州 天河'),
    )
    const offered = await page.locator('.entry-form .suggestion-menu[data-menu=qth] li').allTextContents()
    expect(offered).toEqual(expect.arrayContaining(['北京 海淀', '广州 天河']))
  })

  it('keeps the log through a restart of the host and the browser', async () => {
    let open = await openConsole()
    const calls = sampleCallsigns(5)
    await logStations(open.page, calls)
    const before = await tableRows(open.page)
    await waitForStored(open.page, 'corvane-records-v1', (v) => v !== undefined && JSON.parse(v).length === 5)
    const { home } = open.host
    const { userDataDir } = open.browser
    await open.close(true)
    open = await openConsole({ home, userDataDir })
    await open.page.waitForSelector('.log-row')
    expect(await tableRows(open.page)).toEqual(before)
    expect(await open.page.textContent('[data-testid=current-serial]')).toBe('6')
  })
})

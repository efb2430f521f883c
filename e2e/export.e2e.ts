// The Excel and ADIF buttons in Chromium against the real host in serve-only mode: the files land
// in HOME/Downloads/Corvane and are read back with readers that did not write them.
import { existsSync, readFileSync, readdirSync } from 'node:fs'
import path from 'node:path'
import { AdifParser } from 'adif-parser-ts'
import type { Page } from 'playwright-core'
import { afterEach, describe, expect, it } from 'vitest'
import { readAdiStrict } from '../console/src/export/adifStrictReader.testing'
import { readXlsx } from '../console/src/export/xlsxReader.testing'
import { expectNotice, logStations, openConsole, rowCount, sampleCallsigns, type Console } from './entryPage'
import { fillHeader } from './shellPage'

let open: Console | null = null
afterEach(async () => {
  await open?.close()
  open = null
})

async function noticeStartingWith(page: Page, prefix: string): Promise<string> {
  const handle = await page.waitForFunction(
    (p) => [...document.querySelectorAll('.notice-line')].map((n) => (n.textContent ?? '').trim()).find((t) => t.startsWith(p)) ?? null,
    prefix,
    { timeout: 20_000 },
  )
  return (await handle.jsonValue()) as string
}

const fixedFolder = (home: string): string => path.join(home, 'Downloads', 'Corvane')

describe('exports through the toolbar buttons', () => {
  it('refuses an ADIF export of an empty log and writes nothing', async () => {
    open = await openConsole()
    const { page, host } = open
    await page.click('[data-action=export-adif]')
    await expectNotice(page, '暂无记录可导出')
    expect(existsSync(fixedFolder(host.home)) ? readdirSync(fixedFolder(host.home)) : []).toEqual([])
  })

  it('exports a 30-record net to Excel (all columns, then five) and to ADIF, in serial order', async () => {
    open = await openConsole()
    const { page, host } = open
    await fillHeader(page, {
      name: '周三 台网/测试',
      controlCallsign: 'bg4xyz',
      controlQth: '江苏南京',
      controlDevice: 'MMDVM',
      controlAntenna: 'GP',
      controlPower: '25W',
    })
    const callsigns = sampleCallsigns(30)
    const started = Date.now()
    await logStations(page, callsigns)
    expect(await rowCount(page)).toBe(30)
    const finished = Date.now()

    // Excel with every column.
    await page.click('[data-action=export-excel]')
    await page.waitForSelector('form.excel-columns')
    await page.click('form.excel-columns button.primary')
    const excelNotice = await noticeStartingWith(page, 'Excel 已保存：')
    const excelPath = path.join(fixedFolder(host.home), '周三台网测试.xlsx')
    expect(excelNotice).toBe(`Excel 已保存：${excelPath}`)
    expect(await page.locator('form.excel-columns').count()).toBe(0)

    let book = await readXlsx(new Uint8Array(readFileSync(excelPath)))
    expect(book.sheetNames).toEqual(['台网日志'])
    expect(book.rowValues(1, 1)).toEqual(['周三 台网/测试'])
    expect(book.rowValues(3, 8)).toEqual(['序号', '呼号', 'QTH', '设备', '天线', '功率', '方式', '通联时间 (BJT)'])
    expect(book.rowValues(4, 2)).toEqual(['主控', 'BG4XYZ'])
    expect(book.lastRow).toBe(4 + 30 + 1)
    for (let i = 0; i < 30; i++) {
      expect(book.rowValues(5 + i, 2)).toEqual([i + 1, callsigns[i]])
      expect(String(book.rowValues(5 + i, 8)[7])).toMatch(/^\d{2}:\d{2}$/)
    }
    expect(String(book.rowValues(35, 1)[0])).toMatch(/^本日志由 Corvane 自动生成，技术支持/)
    expect(book.merges.sort()).toEqual(['A1:H1', 'A2:H2', 'A35:H35'])

    // Excel again with antenna, power and mode unticked: the same file is replaced.
    await page.click('[data-action=export-excel]')
    await page.waitForSelector('form.excel-columns')
    for (const name of ['antenna', 'power', 'mode']) await page.uncheck(`form.excel-columns input[name=${name}]`)
    await page.click('form.excel-columns button.primary')
    await page.waitForFunction(() => document.querySelector('form.excel-columns') === null)
    await page.waitForFunction(
      (p) => [...document.querySelectorAll('.notice-line')].some((n) => (n.textContent ?? '').trim() === `Excel 已保存：${p}`),
      excelPath,
    )
    await expect.poll(async () => (await readXlsx(new Uint8Array(readFileSync(excelPath)))).columnWidths.length).toBe(5)
    book = await readXlsx(new Uint8Array(readFileSync(excelPath)))
    expect(book.rowValues(3, 5)).toEqual(['序号', '呼号', 'QTH', '设备', '通联时间 (BJT)'])
    expect(book.merges.sort()).toEqual(['A1:E1', 'A2:E2', 'A35:E35'])

    // ADIF.
    await page.click('[data-action=export-adif]')
    const adifNotice = await noticeStartingWith(page, 'ADIF 已保存：')
    const adifPath = path.join(fixedFolder(host.home), '周三台网测试.adi')
    expect(adifNotice).toBe(`ADIF 已保存：${adifPath}`)
    const text = readFileSync(adifPath, 'utf8')
    const [textLine, versionLine] = text.split('\n')
    expect(textLine).toMatch(/^Corvane V1\.04\.03 ADIF export, created \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} UTC$/)
    expect(versionLine).toBe('<ADIF_VER:5>3.1.6')
    // a strict reader takes a leading "<" for no header: the header must not reach the first contact
    const strict = readAdiStrict(text)
    expect(strict.header?.fields).toMatchObject({ adif_ver: '3.1.6', programid: 'Corvane' })
    expect(strict.records.map((r) => r.call)).toEqual(callsigns)
    const parsed = AdifParser.parseAdi(text)
    expect(parsed.header).toMatchObject({ adif_ver: '3.1.6', programid: 'Corvane', programversion: 'V1.04.03' })
    const records = parsed.records ?? []
    expect(records.map((r) => r.call)).toEqual(callsigns)
    expect(records.map((r) => r.app_corvane_logid)).toEqual(callsigns.map((_, i) => String(i + 1)))
    for (const r of records) {
      expect(r).toMatchObject({ station_callsign: 'BG4XYZ', my_qth: '江苏南京', comment: 'via Corvane', app_corvane_activity: '周三 台网/测试' })
      // Record times are whole local minutes converted to UTC: they fall within the minutes of logging.
      const at = Date.UTC(
        Number(r.qso_date!.slice(0, 4)), Number(r.qso_date!.slice(4, 6)) - 1, Number(r.qso_date!.slice(6, 8)),
        Number(r.time_on!.slice(0, 2)), Number(r.time_on!.slice(2, 4)), Number(r.time_on!.slice(4, 6)),
      )
      expect(at).toBeGreaterThanOrEqual(Math.floor(started / 60_000) * 60_000)
      expect(at).toBeLessThanOrEqual(finished)
    }
    expect(readdirSync(fixedFolder(host.home)).sort()).toEqual(['周三台网测试.adi', '周三台网测试.xlsx'])
  })
})

import { describe, expect, it } from 'vitest'
import { buildWorkbook, SHEET_NAME, WORKBOOK_CREATOR } from './workbook'
import { EXCEL_COLUMNS } from './columns'
import { makeActivity, makeRecord, netLog } from './fixtures.testing'
import { columnLetter, readXlsx, type ReadWorkbook } from './xlsxReader.testing'

const NOW = new Date('2024-06-05T13:30:00.000Z')
const CONTACT = '测试支持'
const FOOTER = `本日志由 Corvane 自动生成，技术支持${CONTACT}`

async function build(options?: Parameters<typeof buildWorkbook>[2]['options'], records = netLog(), activity = makeActivity()): Promise<ReadWorkbook> {
  const bytes = await buildWorkbook(records, activity, { now: NOW, defaultName: '台网活动 2024-06-05', supportContact: CONTACT, options })
  return readXlsx(bytes)
}

const blank = (values: (string | number | null)[]): (string | number)[] => values.map((v) => v ?? '')

describe('workbook with every column', () => {
  it('has one sheet named 台网日志 with grid lines, the creator and the creation time', async () => {
    const book = await build()
    expect(book.sheetNames).toEqual([SHEET_NAME])
    expect(SHEET_NAME).toBe('台网日志')
    expect(book.showGridLines).toBe(true)
    expect(book.creator).toBe(WORKBOOK_CREATOR)
    expect(book.creator).toBe('Corvane')
    expect(book.created).toBe('2024-06-05T13:30:00Z')
  })

  it('sets the column widths of the table in order', async () => {
    const book = await build()
    expect(book.columnWidths).toEqual([8, 15, 25, 24, 16, 8, 11, 18])
  })

  it('writes title, summary, header, control row, records in log order and footer', async () => {
    const book = await build()
    expect(book.lastRow).toBe(8)
    expect(blank(book.rowValues(1, 8))).toEqual(['周三晚间台网', '', '', '', '', '', '', ''])
    expect(blank(book.rowValues(2, 8))).toEqual(['BG4/XYZ  江苏南京  MMDVM 热点  GP  25W  20:01--20:12', '', '', '', '', '', '', ''])
    expect(blank(book.rowValues(3, 8))).toEqual(['序号', '呼号', 'QTH', '设备', '天线', '功率', '方式', '通联时间 (BJT)'])
    expect(blank(book.rowValues(4, 8))).toEqual(['主控', 'BG4/XYZ', '江苏南京', 'MMDVM 热点', 'GP', '25W', '', '20:01--20:12'])
    expect(blank(book.rowValues(5, 8))).toEqual([1, 'BD4BBB', '苏州', '车台', '车载', '25W', '移动中', '20:01'])
    expect(blank(book.rowValues(6, 8))).toEqual([2, 'BG4CCC/P', '无锡 滨湖', 'IC-705', '八木', '5W', 'DMR', '20:05'])
    expect(blank(book.rowValues(7, 8))).toEqual([3, 'B4/BG4AAA', '南京鼓楼', 'FT-60R', '原装', 'L', 'FM', '20:12'])
    expect(blank(book.rowValues(8, 8))).toEqual([FOOTER, '', '', '', '', '', '', ''])
    // The serial is a number cell, not text.
    expect(book.cell('A5').kind).toBe('n')
  })

  it('merges the title, summary and footer rows across every column', async () => {
    const book = await build()
    expect([...book.merges].sort()).toEqual(['A1:H1', 'A2:H2', 'A8:H8'])
  })

  it('gives row 1 a height of 30 points and every other row 21', async () => {
    const book = await build()
    expect([...book.rowHeights.entries()]).toEqual([[1, 30], [2, 21], [3, 21], [4, 21], [5, 21], [6, 21], [7, 21], [8, 21]])
  })

  it('styles every cell: text format, centred wrapped, YaHei, bold title/header/control rows', async () => {
    const book = await build()
    for (let row = 1; row <= 8; row++) {
      for (let col = 1; col <= 8; col++) {
        const ref = `${columnLetter(col)}${row}`
        if (ref === 'A2' || ref === 'A8') continue
        const { style } = book.cell(ref)
        expect(style.numFmt, ref).toBe('@')
        expect(style.alignment, ref).toEqual({ horizontal: 'center', vertical: 'center', wrapText: true })
        expect(style.font.name, ref).toBe('Microsoft YaHei')
        expect(style.font.size, ref).toBe(row === 1 ? 18 : 11)
        expect(style.font.bold, ref).toBe(row === 1 || row === 3 || row === 4)
        expect(style.font.italic, ref).toBe(false)
      }
    }
  })

  it('borders header, control and record rows with thin black lines, and nothing else', async () => {
    const book = await build()
    const thin = { style: 'thin', color: 'FF000000' }
    for (let row = 1; row <= 8; row++) {
      for (let col = 1; col <= 8; col++) {
        const ref = `${columnLetter(col)}${row}`
        const border = book.cell(ref).style.border
        if (row >= 3 && row <= 7) expect(border, ref).toEqual({ top: thin, left: thin, bottom: thin, right: thin })
        else expect(border, ref).toEqual({ top: null, left: null, bottom: null, right: null })
      }
    }
  })

  it('fills the header row FFEFEFEF and the control row FFD9D9D9, other rows not at all', async () => {
    const book = await build()
    for (let row = 1; row <= 8; row++) {
      for (let col = 1; col <= 8; col++) {
        const ref = `${columnLetter(col)}${row}`
        const fill = book.cell(ref).style.fill
        if (row === 3) expect(fill, ref).toEqual({ pattern: 'solid', color: 'FFEFEFEF' })
        else if (row === 4) expect(fill, ref).toEqual({ pattern: 'solid', color: 'FFD9D9D9' })
        else expect(fill.pattern, ref).toBe('none')
      }
    }
  })

  it('aligns the summary right without wrapping and sets the footer small, italic and green', async () => {
    const book = await build()
    const summary = book.cell('A2').style
    expect(summary.alignment).toEqual({ horizontal: 'right', vertical: 'center', wrapText: false })
    expect(summary.font).toMatchObject({ name: 'Microsoft YaHei', size: 11, bold: false })
    const footer = book.cell('A8').style
    expect(footer.font).toEqual({ name: 'Microsoft YaHei', size: 10, bold: false, italic: true, color: 'FF008000' })
    expect(footer.alignment).toEqual({ horizontal: 'right', vertical: 'center', wrapText: false })
    expect(footer.numFmt).toBe('@')
    // The cells covered by the merges keep the row's common style.
    expect(book.cell('B2').style.alignment.horizontal).toBe('center')
    expect(book.cell('B8').style.font.italic).toBe(false)
  })
})

describe('workbook with antenna, power and mode left out', () => {
  const options = { antenna: false, power: false, mode: false }

  it('has five columns with their headers and widths', async () => {
    const book = await build(options)
    expect(blank(book.rowValues(3, 6))).toEqual(['序号', '呼号', 'QTH', '设备', '通联时间 (BJT)', ''])
    expect(book.columnWidths).toEqual([8, 15, 25, 24, 18])
    expect([...book.merges].sort()).toEqual(['A1:E1', 'A2:E2', 'A8:E8'])
  })

  it('writes the five values of the control row and of each record', async () => {
    const book = await build(options)
    expect(blank(book.rowValues(4, 6))).toEqual(['主控', 'BG4/XYZ', '江苏南京', 'MMDVM 热点', '20:01--20:12', ''])
    expect(blank(book.rowValues(5, 6))).toEqual([1, 'BD4BBB', '苏州', '车台', '20:01', ''])
    expect(blank(book.rowValues(7, 6))).toEqual([3, 'B4/BG4AAA', '南京鼓楼', 'FT-60R', '20:12', ''])
    expect(book.rowValues(8, 1)).toEqual([FOOTER])
  })

  it('styles exactly the five cells of each row', async () => {
    const book = await build(options)
    expect(book.cell('E3').style.fill.color).toBe('FFEFEFEF')
    expect(book.cell('E7').style.border.right).toEqual({ style: 'thin', color: 'FF000000' })
    expect(book.cell('F3').style.fill.pattern).toBe('none')
    expect(book.cell('F7').style.border.right).toBeNull()
  })

  it.each([
    [{ antenna: false }, ['序号', '呼号', 'QTH', '设备', '功率', '方式', '通联时间 (BJT)']],
    [{ power: false, mode: true }, ['序号', '呼号', 'QTH', '设备', '天线', '方式', '通联时间 (BJT)']],
    [{ mode: false }, ['序号', '呼号', 'QTH', '设备', '天线', '功率', '通联时间 (BJT)']],
  ])('options %j keep the other columns in table order', async (opts, headers) => {
    const book = await build(opts)
    expect(blank(book.rowValues(3, headers.length))).toEqual(headers)
    expect(book.columnWidths).toEqual(headers.map((h) => EXCEL_COLUMNS.find((c) => c.header === h)!.width))
  })
})

describe('workbook of an empty log', () => {
  it('puts the footer right after the control row, with no time span', async () => {
    const book = await build(undefined, [], makeActivity({ name: '', controlPower: '' }))
    expect(book.lastRow).toBe(5)
    expect(book.rowValues(1, 1)).toEqual(['台网活动 2024-06-05'])
    expect(book.rowValues(2, 1)).toEqual(['BG4/XYZ  江苏南京  MMDVM 热点  GP'])
    expect(blank(book.rowValues(4, 8))).toEqual(['主控', 'BG4/XYZ', '江苏南京', 'MMDVM 热点', 'GP', '', '', ''])
    expect(book.rowValues(5, 1)).toEqual([FOOTER])
    expect([...book.merges].sort()).toEqual(['A1:H1', 'A2:H2', 'A5:H5'])
    expect(book.cell('A4').style.border.top).toEqual({ style: 'thin', color: 'FF000000' })
    expect(book.cell('A5').style.border.top).toBeNull()
  })
})

describe('workbook record values', () => {
  it('leaves the serial cell empty for a record without a serial and shows "-" without a time', async () => {
    const records = [makeRecord({ serial: 0, callsign: 'BH4DDD', time: '' }), makeRecord({ serial: 4, callsign: 'BH4EEE', time: '2024-06-05T21:40' })]
    const book = await build(undefined, records)
    // No serial counts as 0 in log order, so that record comes first.
    expect(blank(book.rowValues(5, 8))).toEqual(['', 'BH4DDD', '', '', '', '', '', '-'])
    expect(blank(book.rowValues(6, 8))).toEqual([4, 'BH4EEE', '', '', '', '', '', '21:40'])
    expect(book.rowValues(4, 8)[7]).toBe('---21:40')
  })
})

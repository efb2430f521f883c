import { describe, expect, it } from 'vitest'
import { adifFileName, exportBaseName, exportTitle, fileNameSource, workbookFileName } from './fileName'

describe('export file names', () => {
  it.each([
    ['周三晚间台网', '周三晚间台网'],
    ['Net / 2024: Week 3', 'Net2024Week3'],
    ['a\\b*c?d"e<f>g|h', 'abcdefgh'],
    ['台网\t活动　第三期', '台网活动第三期'],
    ['/ : * ? " < > |   ', 'Corvane记录'],
    ['', 'Corvane记录'],
  ])('%j gives the base %j', (name, base) => {
    expect(exportBaseName(name)).toBe(base)
  })

  it('cuts a name of 50 characters to its first 40', () => {
    const name = 'ABCDEFGHIJ'.repeat(5)
    expect(workbookFileName(name)).toBe(`${name.slice(0, 40)}.xlsx`)
  })

  it('counts characters outside the BMP once and never splits them', () => {
    const name = '🙂'.repeat(45)
    expect(workbookFileName(name)).toBe(`${'🙂'.repeat(40)}.xlsx`)
  })

  it('uses .xlsx for the workbook and .adi for ADIF', () => {
    expect(workbookFileName('台网')).toBe('台网.xlsx')
    expect(adifFileName('台网')).toBe('台网.adi')
    expect(adifFileName('::')).toBe('Corvane记录.adi')
  })

  it.each([
    ['周三台网', '周三台网'],
    ['', '台网活动 2024-06-05'],
    ['   ', '台网活动 2024-06-05'],
  ])('the title of %j is %j', (name, title) => {
    expect(exportTitle(name, '台网活动 2024-06-05')).toBe(title)
  })

  it.each([
    ['a name as typed', '周三 台网', '周三台网.xlsx', '周三台网.adi'],
    ['an empty name: the default name', '', '台网活动2024-06-05.xlsx', '台网活动2024-06-05.adi'],
    ['a name of blanks: the fallback, not the default name', '   ', 'Corvane记录.xlsx', 'Corvane记录.adi'],
    ['a name of full-width blanks and tabs', '\u3000\t ', 'Corvane记录.xlsx', 'Corvane记录.adi'],
  ])('file names from %s', (_title, name, workbook, adi) => {
    const source = fileNameSource(name, '台网活动 2024-06-05')
    expect([workbookFileName(source), adifFileName(source)]).toEqual([workbook, adi])
  })
})

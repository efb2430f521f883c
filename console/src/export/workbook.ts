// The net log as an .xlsx workbook. The spreadsheet library is large, so it is
// fetched the first time a workbook is built instead of with the console.
import type * as ExcelJsTypes from 'exceljs'
import type { ActivityInfo, CheckinRecord } from '../log/types'
import { describeLogSheet, type LogSheetContext } from './logSheet'

export const WORKBOOK_MEDIA_TYPE = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet'
export const SHEET_NAME = '台网日志'
export const WORKBOOK_CREATOR = 'Corvane'

const FONT_NAME = 'Microsoft YaHei'
const TITLE_ROW_HEIGHT = 30
const ROW_HEIGHT = 21
const BLACK = 'FF000000'
const HEADER_FILL = 'FFEFEFEF'
const CONTROL_FILL = 'FFD9D9D9'
const FOOTER_COLOUR = 'FF008000'

export interface WorkbookContext extends LogSheetContext {
  /** Creation time written into the workbook's properties. */
  now: Date
}

type ExcelJs = typeof ExcelJsTypes

let loading: Promise<ExcelJs> | null = null

/** Loads the spreadsheet library once; a failed load is forgotten so that the next export tries again. */
export function loadExcelJs(): Promise<ExcelJs> {
  if (loading === null) {
    const attempt = import('exceljs').then((mod) => {
      // The browser bundle arrives as a CommonJS default export, Node's build as named exports.
      const withDefault = mod as ExcelJs & { default?: ExcelJs }
      return withDefault.default ?? withDefault
    })
    loading = attempt
    attempt.catch(() => {
      if (loading === attempt) loading = null
    })
  }
  return loading
}

function thinBorder(): Partial<ExcelJsTypes.Borders> {
  const side = (): Partial<ExcelJsTypes.Border> => ({ style: 'thin', color: { argb: BLACK } })
  return { top: side(), left: side(), bottom: side(), right: side() }
}

function solidFill(argb: string): ExcelJsTypes.Fill {
  return { type: 'pattern', pattern: 'solid', fgColor: { argb } }
}

/** The workbook's bytes; every column unless `context.options` leaves some out. */
export async function buildWorkbook(
  records: readonly CheckinRecord[],
  activity: ActivityInfo,
  context: WorkbookContext,
): Promise<Uint8Array> {
  const ExcelJS = await loadExcelJs()
  const sheet = describeLogSheet(records, activity, context)
  const n = sheet.columns.length

  const workbook = new ExcelJS.Workbook()
  workbook.creator = WORKBOOK_CREATOR
  workbook.lastModifiedBy = WORKBOOK_CREATOR
  workbook.created = context.now
  workbook.modified = context.now

  const worksheet = workbook.addWorksheet(SHEET_NAME, { views: [{ showGridLines: true }] })
  worksheet.columns = sheet.columns.map((column) => ({ key: column.key, width: column.width }))

  sheet.rows.forEach((values, index) => {
    const rowNumber = index + 1
    const row = worksheet.getRow(rowNumber)
    row.height = rowNumber === 1 ? TITLE_ROW_HEIGHT : ROW_HEIGHT
    const bordered = rowNumber >= sheet.headerRow && rowNumber < sheet.footerRow
    const bold = rowNumber === 1 || rowNumber === sheet.headerRow || rowNumber === sheet.controlRow
    for (let col = 1; col <= n; col++) {
      const cell = row.getCell(col)
      const value = values[col - 1]
      // Cells that a merge covers stay empty; only their style is set.
      if (value !== undefined && value !== '') cell.value = value
      cell.numFmt = '@'
      cell.alignment = { horizontal: 'center', vertical: 'middle', wrapText: true }
      cell.font = { name: FONT_NAME, size: rowNumber === 1 ? 18 : 11, bold }
      if (bordered) cell.border = thinBorder()
      if (rowNumber === sheet.headerRow) cell.fill = solidFill(HEADER_FILL)
      if (rowNumber === sheet.controlRow) cell.fill = solidFill(CONTROL_FILL)
    }
  })

  // Every covered cell keeps the style it was given, so the overrides below touch the first cell only.
  for (const rowNumber of [1, 2, sheet.footerRow]) worksheet.mergeCellsWithoutStyle(rowNumber, 1, rowNumber, n)

  worksheet.getCell(2, 1).alignment = { horizontal: 'right', vertical: 'middle', wrapText: false }
  const footer = worksheet.getCell(sheet.footerRow, 1)
  footer.font = { name: FONT_NAME, size: 10, italic: true, color: { argb: FOOTER_COLOUR } }
  footer.alignment = { horizontal: 'right', vertical: 'middle' }

  const written = await workbook.xlsx.writeBuffer()
  return new Uint8Array(written as ArrayBuffer)
}

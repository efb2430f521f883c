// The workbook's columns and the operator's per-export choice among them.

export type ExcelColumnKey = 'sn' | 'callsign' | 'qth' | 'device' | 'antenna' | 'power' | 'mode' | 'time'
export type ExcelColumnOption = 'antenna' | 'power' | 'mode'

export interface ExcelColumn {
  key: ExcelColumnKey
  header: string
  /** Spreadsheet character units. */
  width: number
  option: ExcelColumnOption | null
}

/** A flag counts as on unless it is explicitly false, so a missing object keeps every column. */
export interface ExcelColumnOptions {
  antenna?: boolean
  power?: boolean
  mode?: boolean
}

// The headers stay Chinese in both interface languages: the workbook is a Chinese net log.
export const EXCEL_COLUMNS: readonly ExcelColumn[] = Object.freeze([
  { key: 'sn', header: '序号', width: 8, option: null },
  { key: 'callsign', header: '呼号', width: 15, option: null },
  { key: 'qth', header: 'QTH', width: 25, option: null },
  { key: 'device', header: '设备', width: 24, option: null },
  { key: 'antenna', header: '天线', width: 16, option: 'antenna' },
  { key: 'power', header: '功率', width: 8, option: 'power' },
  { key: 'mode', header: '方式', width: 11, option: 'mode' },
  { key: 'time', header: '通联时间 (BJT)', width: 18, option: null },
] satisfies ExcelColumn[])

export function selectedColumns(options?: ExcelColumnOptions | null): ExcelColumn[] {
  return EXCEL_COLUMNS.filter((column) => column.option === null || options?.[column.option] !== false)
}

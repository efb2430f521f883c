// Texts of the past-log import, in both languages.
import type { Bilingual } from '../../log/types'

export type ProblemPlace = { kind: 'line' | 'record' | 'row'; at: number }

export const importTexts = {
  button: { zh: '导入历史日志', en: 'Import past logs' },
  title: { zh: '导入历史日志', en: 'Import past logs' },
  intro: {
    zh: '选择 ADIF（.adi/.adif）、本程序导出的 Excel（.xlsx）或带标题行的 CSV 文件，可一次选择多个。',
    en: 'Choose ADIF (.adi/.adif) files, workbooks exported by this program (.xlsx) or CSV files with a header row; several at once.',
  },
  localOnly: {
    zh: '导入的呼号资料只保存在本机：同步不会上传它们。',
    en: 'Imported profiles stay on this computer: the sync does not upload them.',
  },
  choose: { zh: '选择文件', en: 'Choose files' },
  cancel: { zh: '取消', en: 'Cancel' },
  close: { zh: '关闭', en: 'Close' },
  reading: { zh: '正在读取', en: 'Reading' },
  merging: { zh: '正在合并', en: 'Merging' },
  cancelled: { zh: '已取消导入，呼号资料未改变', en: 'Import cancelled. The profiles are unchanged.' },
  progress: (filesDone: number, files: number, contacts: number, added: number, updated: number): Bilingual => ({
    zh: `文件 ${filesDone}/${files}，已读 ${contacts} 条通联，新增 ${added} 个、更新 ${updated} 个呼号资料`,
    en: `Files ${filesDone}/${files}, ${contacts} contacts read, ${added} new and ${updated} updated callsigns`,
  }),
  summary: (contacts: number, added: number, updated: number): Bilingual => ({
    zh: `导入 ${contacts} 条通联，新增 ${added} 个、更新 ${updated} 个呼号资料`,
    en: `Imported ${contacts} contacts: ${added} new and ${updated} updated callsigns`,
  }),
  problemsTitle: (count: number): Bilingual => ({ zh: `未能读取 ${count} 处`, en: `${count} could not be read` }),
  refusedTitle: { zh: '未导入的文件', en: 'Files not imported' },
  failed: (message: string): Bilingual => ({ zh: `导入失败：${message}`, en: `Import failed: ${message}` }),
  place: (place: ProblemPlace): Bilingual => {
    if (place.kind === 'line') return { zh: `第 ${place.at} 行`, en: `line ${place.at}` }
    if (place.kind === 'row') return { zh: `第 ${place.at} 行`, en: `row ${place.at}` }
    return { zh: `第 ${place.at} 条记录`, en: `record ${place.at}` }
  },

  // why a file is refused
  unknownKind: { zh: '不是 ADIF、xlsx 或 CSV 文件', en: 'Not an ADIF, xlsx or CSV file' },
  binary: { zh: '不是文本文件', en: 'Not a text file' },
  badEncoding: { zh: '文字编码无法识别（应为 UTF-8 或 GB18030）', en: 'Unknown text encoding (expected UTF-8 or GB18030)' },
  noAdifRecords: { zh: '没有找到 ADIF 通联记录', en: 'No ADIF contact records found' },
  notWorkbook: (message: string): Bilingual => ({ zh: `不是可读的 xlsx 工作簿：${message}`, en: `Not a readable xlsx workbook: ${message}` }),
  noCallsignColumn: { zh: '没有“呼号”(Callsign) 列', en: 'No "Callsign" (呼号) column' },
  emptyFile: { zh: '文件是空的', en: 'The file is empty' },
  tooLarge: { zh: '文件超过 200 MB', en: 'The file is larger than 200 MB' },

  // why a line or record is skipped
  noCallsign: { zh: '没有呼号', en: 'No callsign' },
  notCallsign: (text: string): Bilingual => ({ zh: `“${text}”不是呼号`, en: `"${text}" is not a callsign` }),
  unreadableRecord: (message: string): Bilingual => ({ zh: `无法解析：${message}`, en: `Cannot be parsed: ${message}` }),
  noEndOfRecord: { zh: '记录不完整（缺少 <EOR>）', en: 'Incomplete record (no <EOR>)' },
  tooLong: (field: string, max: number): Bilingual => ({ zh: `${field} 超过 ${max} 个字符`, en: `${field} is longer than ${max} characters` }),
  unclosedQuote: { zh: '引号没有闭合', en: 'Unclosed quote' },
  moreProblems: (count: number): Bilingual => ({ zh: `另有 ${count} 处未列出`, en: `${count} more not listed` }),
} as const

// The two export buttons: build the file, hand it to the host, and say what happened.
// Framework-free: the toolbar calls these and shows the returned notice.
import { defaultActivityName } from '../log/activity'
import type { ActivityInfo, Bilingual, CheckinRecord, Language } from '../log/types'
import { ADIF_MEDIA_TYPE, buildAdif } from './adif'
import type { ExcelColumnOptions } from './columns'
import { adifFileName, exportTitle, fileNameSource, workbookFileName } from './fileName'
import type { LocalFileReply, SaveLocalFile } from './localFile'
import { buildWorkbook, WORKBOOK_MEDIA_TYPE } from './workbook'

export type ExportUsageEvent = 'excel-export-local' | 'adif-export-local'

export interface ExportUsageDetail {
  filename: string
  activityName: string
}

/** Where later work plugs in; each hook's failure is kept away from the export's own result. */
export interface ExportHooks {
  /** The silent server save that follows a written Excel file; its failure is ignored here. */
  serverSaveAfterExcel?: () => Promise<unknown> | void
  /** The usage event of a written export file. */
  recordUsage?: (event: ExportUsageEvent, detail: ExportUsageDetail) => void
}

export interface ExportDeps {
  records: () => readonly CheckinRecord[]
  activity: () => ActivityInfo
  language: () => Language
  now: () => Date
  saveFile: SaveLocalFile
  /** Named in the workbook's footer; the built-in contact when absent. */
  supportContact?: string
  hooks?: ExportHooks
}

export type ExportResult =
  | { status: 'saved'; filename: string; path: string | null; notice: Bilingual }
  /** The operator closed the save dialog: nothing to report. */
  | { status: 'cancelled'; filename: string; notice: null }
  | { status: 'failed'; filename: string | null; notice: Bilingual }
  | { status: 'empty'; filename: null; notice: Bilingual }

export const SAVE_FAILED: Bilingual = { zh: '本地文件保存失败', en: 'Local file save failed.' }
export const NOTHING_TO_EXPORT: Bilingual = { zh: '暂无记录可导出', en: 'No records to export.' }
export const BUILD_FAILED: Bilingual = { zh: '导出文件生成失败，请重试', en: 'The export file could not be built. Please try again.' }

function savedNotice(format: 'Excel' | 'ADIF', path: string | null): Bilingual {
  return path === null
    ? { zh: `${format} 已导出`, en: `${format} exported.` }
    : { zh: `${format} 已保存：${path}`, en: `${format} saved: ${path}` }
}

function failedNotice(reply: Extract<LocalFileReply, { kind: 'failed' }>): Bilingual {
  return reply.error === null ? SAVE_FAILED : { zh: reply.error, en: reply.error }
}

function quietly(run: () => Promise<unknown> | void): void {
  try {
    const pending = run()
    if (pending instanceof Promise) pending.catch(() => {})
  } catch {
    // A hook never turns a written file into a failed export.
  }
}

interface Prepared {
  filename: string
  type: string
  build: () => Promise<Uint8Array>
  title: string
}

async function saveExport(deps: ExportDeps, prepared: Prepared, format: 'Excel' | 'ADIF'): Promise<ExportResult> {
  let bytes: Uint8Array
  try {
    bytes = await prepared.build()
  } catch {
    return { status: 'failed', filename: prepared.filename, notice: BUILD_FAILED }
  }
  const reply = await deps.saveFile({ filename: prepared.filename, type: prepared.type, bytes, picker: true })
  if (reply.kind === 'cancelled') return { status: 'cancelled', filename: prepared.filename, notice: null }
  if (reply.kind === 'failed') return { status: 'failed', filename: prepared.filename, notice: failedNotice(reply) }

  const detail: ExportUsageDetail = { filename: prepared.filename, activityName: prepared.title }
  const hooks = deps.hooks ?? {}
  if (format === 'Excel') {
    const serverSave = hooks.serverSaveAfterExcel
    if (serverSave) quietly(serverSave)
    const recordUsage = hooks.recordUsage
    if (recordUsage) quietly(() => recordUsage('excel-export-local', detail))
  } else {
    const recordUsage = hooks.recordUsage
    if (recordUsage) quietly(() => recordUsage('adif-export-local', detail))
  }
  return { status: 'saved', filename: prepared.filename, path: reply.path, notice: savedNotice(format, reply.path) }
}

/** Runs after the column dialog's Export. An empty log is exported too (title, header, control row, footer). */
export async function exportExcel(deps: ExportDeps, options?: ExcelColumnOptions | null): Promise<ExportResult> {
  const now = deps.now()
  const records = [...deps.records()]
  const activity = { ...deps.activity() }
  const defaultName = defaultActivityName(deps.language(), now)
  const title = exportTitle(activity.name, defaultName)
  return saveExport(
    deps,
    {
      filename: workbookFileName(fileNameSource(activity.name, defaultName)),
      type: WORKBOOK_MEDIA_TYPE,
      title,
      build: () =>
        buildWorkbook(records, activity, { now, defaultName, options, supportContact: deps.supportContact }),
    },
    'Excel',
  )
}

/** The ADIF button. Refuses an empty log. */
export async function exportAdif(deps: ExportDeps): Promise<ExportResult> {
  const records = [...deps.records()]
  if (records.length === 0) return { status: 'empty', filename: null, notice: NOTHING_TO_EXPORT }
  const now = deps.now()
  const activity = { ...deps.activity() }
  const defaultName = defaultActivityName(deps.language(), now)
  const title = exportTitle(activity.name, defaultName)
  return saveExport(
    deps,
    {
      filename: adifFileName(fileNameSource(activity.name, defaultName)),
      type: ADIF_MEDIA_TYPE,
      title,
      build: async () => new TextEncoder().encode(buildAdif(records, activity, { now, defaultName })),
    },
    'ADIF',
  )
}

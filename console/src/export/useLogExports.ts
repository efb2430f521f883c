// Binds the export actions to the toolbar and the column dialog: the only Vue piece of the exports.
import { ref, type Ref } from 'vue'
import type { Bilingual } from '../log/types'
import type { ExcelColumnOptions } from './columns'
import { exportAdif, exportExcel, type ExportDeps, type ExportResult } from './exportActions'

export interface LogExportsDeps extends ExportDeps {
  notify: (notice: Bilingual) => void
}

export interface LogExports {
  excelDialogOpen: Ref<boolean>
  /** The Excel button. */
  openExcelDialog: () => void
  closeExcelDialog: () => void
  /** The column dialog's Export. */
  runExcel: (options: ExcelColumnOptions) => Promise<ExportResult>
  /** The ADIF button. */
  runAdif: () => Promise<ExportResult>
}

export function useLogExports(deps: LogExportsDeps): LogExports {
  const excelDialogOpen = ref(false)

  const report = (result: ExportResult): ExportResult => {
    if (result.notice !== null) deps.notify(result.notice)
    return result
  }

  return {
    excelDialogOpen,
    openExcelDialog: () => {
      excelDialogOpen.value = true
    },
    closeExcelDialog: () => {
      excelDialogOpen.value = false
    },
    runExcel: async (options) => {
      excelDialogOpen.value = false
      return report(await exportExcel(deps, options))
    },
    runAdif: async () => report(await exportAdif(deps)),
  }
}

// Every text the save shows, as pairs; the notice line picks the language.
import type { Bilingual } from '../../log/types'

export const saveTexts = {
  serverFailed: { zh: '服务器保存失败', en: 'Server save failed.' },
  savedBoth: { zh: '服务器与本地 Excel 已保存', en: 'Saved to server and local Excel.' },
  savedServer: { zh: '服务器已保存', en: 'Saved to server.' },
  savedLocal: { zh: '本地 Excel 已保存', en: 'Local Excel saved.' },
  localFailed: { zh: '本地文件保存失败', en: 'Local file save failed.' },
  saveFailed: { zh: '保存失败，请重试', en: 'Save failed. Please try again.' },
  fileType: { zh: 'Excel 表格', en: 'Excel workbook' },
  // The kept workbook file is no longer known (the host started again, the browser withdrew
  // its permission): an auto-save cannot ask, so the operator is told to.
  keptFileLost: { zh: '点名表格文件需要重新选择，请点击保存', en: 'Choose the workbook file again: press Save.' },
  // What Auto Save keeps, beside the switch.
  keepsLocal: { zh: '自动保存到本地 Excel', en: 'Auto Save to local Excel' },
  keepsBoth: { zh: '自动保存到服务器与本地 Excel', en: 'Auto Save to server and local Excel' },
  keepsServer: { zh: '自动保存到服务器', en: 'Auto Save to server' },
} as const satisfies Record<string, Bilingual>

/** Where the next auto-saves go, or null while Auto Save is off or has nowhere to go yet. */
export function autoSaveStatus(view: { autoSave: boolean; fileKept: boolean; serverSaved: boolean }): Bilingual | null {
  if (!view.autoSave) return null
  if (view.fileKept) return view.serverSaved ? saveTexts.keepsBoth : saveTexts.keepsLocal
  return view.serverSaved ? saveTexts.keepsServer : null
}

export function serverHttpFailed(status: number): Bilingual {
  return { zh: `服务器保存失败：HTTP ${status}`, en: `Server save failed: HTTP ${status}` }
}

/**
 * The service refused for now (429). `retrying`: Auto Save tries again by itself after the wait;
 * otherwise the operator is told when to try.
 */
export function serverBusy(waitMs: number, retrying: boolean): Bilingual {
  const s = Math.max(1, Math.ceil(waitMs / 1000))
  return retrying
    ? { zh: `服务器繁忙，${s} 秒后自动重试保存`, en: `The server is busy; Auto Save tries again in ${s} s.` }
    : { zh: `服务器繁忙，请 ${s} 秒后再保存`, en: `The server is busy; save again in ${s} s.` }
}

export function serverSavedCount(n: number): Bilingual {
  return { zh: `服务器已保存 ${n} 条记录`, en: `Server saved ${n} records.` }
}

export function workbookSavedAt(path: string): Bilingual {
  return { zh: `点名表格已保存：${path}`, en: `Check-in workbook saved: ${path}` }
}

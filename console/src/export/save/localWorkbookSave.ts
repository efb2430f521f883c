// The local half of a save: the full-column workbook into the remembered file, or through the
// host's file-save endpoint where no file can be kept.
import type { Bilingual } from '../../log/types'
import type { SaveLocalFile } from '../localFile'
import type { KeptWorkbook, WorkbookBytes, WorkbookKeeper } from './keptWorkbook'
import { saveTexts, workbookSavedAt } from './saveTexts'

export type LocalSaveOutcome =
  | { kind: 'written'; path: string | null }
  /** The dialog was not allowed and there was no file to write to. */
  | { kind: 'nothing' }
  | { kind: 'cancelled' }
  | { kind: 'failed'; error: Bilingual }

export interface LocalSaveDeps {
  /** Null where no chosen file can be kept open. */
  keeper: WorkbookKeeper | null
  saveFile: SaveLocalFile
  notify(message: Bilingual): void
}

export interface RememberedFile {
  get(): KeptWorkbook | null
  set(file: KeptWorkbook | null): void
}

const sameText = (text: string): Bilingual => ({ zh: text, en: text })
const failedWith = (error: string | null): LocalSaveOutcome => ({
  kind: 'failed',
  error: error === null || error.trim() === '' ? saveTexts.localFailed : sameText(error),
})

export async function saveLocalWorkbook(
  deps: LocalSaveDeps,
  remembered: RememberedFile,
  workbook: () => Promise<WorkbookBytes>,
  options: { silent: boolean; dialog: boolean },
): Promise<LocalSaveOutcome> {
  const { keeper } = deps
  if (keeper === null) {
    if (!options.dialog) return { kind: 'nothing' }
    const built = await workbook()
    const reply = await deps.saveFile({ ...built, picker: true })
    if (reply.kind === 'cancelled') return { kind: 'cancelled' }
    if (reply.kind === 'failed') return failedWith(reply.error)
    if (!options.silent && reply.path !== null) deps.notify(workbookSavedAt(reply.path))
    return { kind: 'written', path: reply.path }
  }

  const kept = remembered.get()
  if (kept === null && !options.dialog) return { kind: 'nothing' }
  const built = await workbook()
  if (kept !== null) {
    const outcome = await kept.rewrite(built.bytes, built.type)
    if (outcome.kind === 'written') return outcome
    if (outcome.kind === 'failed') return failedWith(outcome.error)
    // Lost: forget it, and ask again when a dialog is allowed.
    if (remembered.get() === kept) remembered.set(null)
    if (!options.dialog) return { kind: 'failed', error: saveTexts.keptFileLost }
  }
  const chosen = await keeper.choose(built)
  if (chosen.kind === 'cancelled') return { kind: 'cancelled' }
  if (chosen.kind === 'failed') return failedWith(chosen.error)
  remembered.set(chosen.file)
  return { kind: 'written', path: chosen.path }
}

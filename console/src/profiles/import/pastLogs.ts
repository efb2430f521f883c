// The import of past logs as the dialog drives it: one import at a time, its progress, its end.
// Framework-free: the dialog mirrors it through subscribe().
import { createChangeSignal } from '../../log/changeSignal'
import type { ImportProgress, ImportResult } from './importJob'
import { startImport, type ImportOptions, type ImportRun, type ImportTarget } from './importRunner'
import type { LogFile } from './logFile'

export type PastLogState =
  | { phase: 'idle' }
  | { phase: 'running'; progress: ImportProgress }
  | { phase: 'done'; result: ImportResult }
  | { phase: 'cancelled' }
  | { phase: 'failed'; message: string }

export interface PastLogImport {
  readonly version: number
  subscribe(listener: () => void): () => void
  state(): PastLogState
  /** Starts an import of these files; ignored while one runs. Resolves when it has ended. */
  start(files: readonly LogFile[]): Promise<void>
  /** Ends a running import; the store stays as it was. */
  cancel(): void
  /** Back to the start (the dialog was closed). */
  reset(): void
}

export interface PastLogDeps extends Omit<ImportOptions, 'onProgress' | 'now'> {
  target: ImportTarget
  now(): Date
}

export function createPastLogImport(deps: PastLogDeps): PastLogImport {
  const signal = createChangeSignal()
  let state: PastLogState = { phase: 'idle' }
  let run: ImportRun | null = null
  const set = (next: PastLogState): void => {
    state = next
    signal.changed()
  }
  return {
    get version() {
      return signal.version
    },
    subscribe: signal.subscribe,
    state: () => state,
    async start(files) {
      if (run !== null || files.length === 0) return
      set({ phase: 'running', progress: { phase: 'reading', filesDone: 0, files: files.length, contacts: 0, added: 0, updated: 0 } })
      // progress may come before startImport returns (on the page, its first report is at once)
      let current: ImportRun | null = null
      let live = true
      current = startImport(files, deps.target, {
        now: deps.now().toISOString(),
        worker: deps.worker,
        excel: deps.excel,
        onProgress: (progress) => {
          if (live && (current === null || run === current)) set({ phase: 'running', progress })
        },
      })
      run = current
      const outcome = await current.done
      live = false
      if (run !== current) return
      run = null
      if (outcome.kind === 'done') set({ phase: 'done', result: outcome.result })
      else if (outcome.kind === 'cancelled') set({ phase: 'cancelled' })
      else set({ phase: 'failed', message: outcome.message })
    },
    cancel() {
      if (run === null) return
      const current = run
      run = null
      current.cancel()
      set({ phase: 'cancelled' })
    },
    reset() {
      if (run !== null) return
      set({ phase: 'idle' })
    },
  }
}

/** A picked file as the import reads it. */
export async function logFileOf(file: File): Promise<LogFile> {
  return { name: file.name, bytes: new Uint8Array(await file.arrayBuffer()), lastModified: file.lastModified }
}

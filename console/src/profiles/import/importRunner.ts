// Runs an import in the import worker, or on the page where no worker can run, and commits its
// result only when it has ended: a cancelled or failed import leaves the store as it was.
import type { StationProfile } from '../stationProfile'
import { runImportJob, type ImportedEntry, type ImportProgress, type ImportResult } from './importJob'
import type { FromImportWorker, ToImportWorker } from './importProtocol'
import type { ExcelJs, LogFile } from './logFile'

/** What an import needs of the profile store. */
export interface ImportTarget {
  importBasis(callsigns: readonly string[]): ReadonlyMap<string, StationProfile>
  commitImport(entries: readonly ImportedEntry[], basis: ReadonlyMap<string, StationProfile>): void
}

export type ImportOutcome =
  | { kind: 'done'; result: ImportResult }
  | { kind: 'cancelled' }
  | { kind: 'failed'; message: string }

export interface ImportRun {
  readonly done: Promise<ImportOutcome>
  cancel(): void
}

/** What the runner needs of a worker; a real `Worker` has it. */
export interface ImportWorkerPort {
  postMessage(message: ToImportWorker): void
  onmessage: ((event: MessageEvent) => void) | null
  onerror: ((event: ErrorEvent) => void) | null
  terminate(): void
}

export interface ImportOptions {
  now: string
  onProgress(progress: ImportProgress): void
  /** A fresh import worker, or null to run on the page. */
  worker: (() => ImportWorkerPort) | null
  excel(): Promise<ExcelJs>
}

class Cancelled extends Error {}

const yieldToPage = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0))

export function startImport(files: readonly LogFile[], target: ImportTarget, options: ImportOptions): ImportRun {
  let cancelled = false
  let basis: ReadonlyMap<string, StationProfile> = new Map()
  let stop = (): void => undefined
  const settle = (result: ImportResult): ImportOutcome => {
    if (cancelled) return { kind: 'cancelled' }
    target.commitImport(result.entries, basis)
    return { kind: 'done', result }
  }

  const onPage = (): Promise<ImportOutcome> =>
    runImportJob(files, {
      now: options.now,
      excel: options.excel,
      stored: async (callsigns) => {
        basis = target.importBasis(callsigns)
        return basis
      },
      progress: (progress) => {
        if (!cancelled) options.onProgress(progress)
      },
      pause: async () => {
        await yieldToPage()
        if (cancelled) throw new Cancelled()
      },
    }).then(settle, (error: unknown) =>
      error instanceof Cancelled || cancelled
        ? { kind: 'cancelled' as const }
        : { kind: 'failed' as const, message: error instanceof Error ? error.message : String(error) },
    )

  const inWorker = (makeWorker: () => ImportWorkerPort): Promise<ImportOutcome> =>
    new Promise<ImportOutcome>((resolve) => {
      let worker: ImportWorkerPort
      try {
        worker = makeWorker()
      } catch {
        resolve(onPage())
        return
      }
      const entries: ImportedEntry[] = []
      const end = (outcome: ImportOutcome): void => {
        worker.onmessage = null
        worker.onerror = null
        worker.terminate()
        resolve(outcome)
      }
      stop = () => end({ kind: 'cancelled' })
      worker.onmessage = (event) => {
        const message = event.data as FromImportWorker
        if (cancelled) return
        if (message.kind === 'progress') options.onProgress(message.progress)
        else if (message.kind === 'need') {
          basis = target.importBasis(message.callsigns)
          worker.postMessage({ kind: 'stored', profiles: [...basis.values()] })
        } else if (message.kind === 'entries') for (const entry of message.entries) entries.push(entry)
        else if (message.kind === 'done') end(settle({ ...message.result, entries }))
        else end({ kind: 'failed', message: message.message })
      }
      worker.onerror = (event) => {
        event.preventDefault?.()
        end({ kind: 'failed', message: event.message || 'the import worker stopped with an error' })
      }
      worker.postMessage({ kind: 'start', files: [...files], now: options.now })
    })

  const done = options.worker ? inWorker(options.worker) : onPage()
  return {
    done,
    cancel() {
      if (cancelled) return
      cancelled = true
      stop()
    },
  }
}

/** The import worker of the built console, or none where workers cannot run. */
export function browserImportWorker(): (() => ImportWorkerPort) | null {
  if (typeof Worker === 'undefined') return null
  return () => new Worker(new URL('./import.worker.ts', import.meta.url), { type: 'module', name: 'corvane-import' })
}

// Reads and merges past logs away from the page: the page sends the files and, when asked, the
// stored profiles of the stations read; it gets back what those profiles become.
import * as ExcelJsModule from 'exceljs'
import { runImportJob } from './importJob'
import { ENTRIES_PER_MESSAGE, type FromImportWorker, type ToImportWorker } from './importProtocol'
import type { ExcelJs } from './logFile'
import type { StationProfile } from '../stationProfile'

interface WorkerScope {
  onmessage: ((event: MessageEvent<ToImportWorker>) => void) | null
  postMessage(message: FromImportWorker): void
}

const scope = self as unknown as WorkerScope
const post = (message: FromImportWorker): void => scope.postMessage(message)
let answer: ((profiles: StationProfile[]) => void) | null = null
const withDefault = ExcelJsModule as ExcelJs & { default?: ExcelJs }
const excel: ExcelJs = withDefault.default ?? withDefault

scope.onmessage = (event) => {
  const message = event.data
  if (message.kind === 'stored') {
    answer?.(message.profiles)
    answer = null
    return
  }
  runImportJob(message.files, {
    now: message.now,
    excel: () => Promise.resolve(excel),
    stored: (callsigns) =>
      new Promise((resolve) => {
        answer = (profiles) => resolve(new Map(profiles.map((p) => [p.callsign, p])))
        post({ kind: 'need', callsigns: [...callsigns] })
      }),
    progress: (progress) => post({ kind: 'progress', progress }),
    pause: () => Promise.resolve(),
  }).then(
    ({ entries, ...result }) => {
      for (let i = 0; i < entries.length; i += ENTRIES_PER_MESSAGE) post({ kind: 'entries', entries: entries.slice(i, i + ENTRIES_PER_MESSAGE) })
      post({ kind: 'done', result })
    },
    (error: unknown) => post({ kind: 'failed', message: error instanceof Error ? error.message : String(error) }),
  )
}

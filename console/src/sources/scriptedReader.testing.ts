// A reader driven by the test: every refresh becomes a run that the test completes with a list, a
// failure, or direct calls on its context.
import { runRead, type ReadPlan } from './monitorController'
import type { MonitorCandidate, ReaderContext, SourceReader, SourceValue } from './types'

/** A heard station with plain defaults; give only what the test is about. */
export function makeCandidate(overrides: Partial<MonitorCandidate> & { callsign: string }): MonitorCandidate {
  return {
    id: `mmdvm-${overrides.callsign}-${overrides.time ?? '2024-05-01T12:00'}`,
    time: '2024-05-01T12:00',
    durationSeconds: 0,
    liveStartedAt: 0,
    qth: '',
    grid: '',
    device: '',
    power: '',
    mode: '',
    comment: '',
    relayName: '',
    sourceLabel: '最近通联',
    isSpeaking: false,
    raw: {},
    ...overrides,
  }
}

export interface ScriptedRun {
  readonly ctx: ReaderContext
  /** Completes the read with this list; resolves once the reader has reported everything. */
  deliver(candidates: readonly MonitorCandidate[], extra?: { heading?: string }): Promise<void>
  /** Fails the read; resolves once the reader has reported it. */
  fail(error: unknown): Promise<void>
}

export interface ScriptedReader extends SourceReader {
  readonly runs: readonly ScriptedRun[]
  /** How often `stop()` was called. */
  readonly stopCount: number
  lastRun(): ScriptedRun
}

export interface ScriptedReaderOptions {
  sources: readonly SourceValue[]
  now?: () => Date
  /** Every read delivers this list at once instead of waiting for the test. */
  respondWith?: readonly MonitorCandidate[]
  /** Texts of the read; a source-named set by default. */
  plan?: Partial<Omit<ReadPlan, 'read'>>
}

export function createScriptedReader(options: ScriptedReaderOptions): ScriptedReader {
  const runs: ScriptedRun[] = []
  let stopCount = 0
  const name = (options.sources[0] ?? 'test').toUpperCase()
  const now = options.now ?? (() => new Date())

  return {
    sources: options.sources,
    get runs() {
      return runs
    },
    get stopCount() {
      return stopCount
    },
    lastRun() {
      const run = runs[runs.length - 1]
      if (run === undefined) throw new Error('the scripted reader has not been started')
      return run
    },
    refresh(ctx) {
      let settle: { resolve(list: readonly MonitorCandidate[], heading?: string): void; reject(error: unknown): void } | null = null
      const outcome = new Promise<{ candidates: readonly MonitorCandidate[]; heading?: string }>((resolve, reject) => {
        settle = { resolve: (candidates, heading) => resolve(heading === undefined ? { candidates } : { candidates, heading }), reject }
      })
      const done = runRead(
        ctx,
        {
          reading: { zh: `读取 ${name}`, en: `Reading ${name}` },
          refreshed: (clock) => ({ zh: `${name} 已刷新 ${clock}`, en: `${name} refreshed ${clock}` }),
          failed: { zh: `${name} 读取失败`, en: `${name} read failed` },
          failureNotice: { zh: `${name} 读取失败`, en: `Failed to read ${name}.` },
          emptyOnFailure: false,
          ...options.plan,
          read: () => outcome,
        },
        now,
      )
      const run: ScriptedRun = {
        ctx,
        deliver(candidates, extra) {
          settle?.resolve(candidates, extra?.heading)
          return done
        },
        fail(error) {
          settle?.reject(error)
          return done
        },
      }
      runs.push(run)
      if (options.respondWith !== undefined) void run.deliver(options.respondWith)
      return done
    },
    stop() {
      stopCount += 1
    },
  }
}

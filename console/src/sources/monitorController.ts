// The monitor panel's behaviour, free of any framework: which source runs, when it refreshes and
// restarts, the recent list, the candidate queue and the control-station state. Readers are handed
// a context per start; whatever they report after the panel moved on is dropped here, in one place.
import { createChangeSignal } from '../log/changeSignal'
import { pick } from '../log/dictionary'
import type { Bilingual, Language } from '../log/types'
import type { Timers } from '../platform/timers'
import * as queueRules from './candidateQueue'
import { clockText } from './candidateTime'
import { catalogEntry, DEFAULT_HEADING, NOT_CONNECTED, PLACEHOLDER_STATUS } from './catalog'
import { createControlTx, type ControlTx } from './controlTx'
import {
  defaultHeading,
  hasNetworkTargets,
  isAlwaysAuto,
  protocolForHostChange,
  REFRESH_INTERVAL_MS,
  sourceAddress,
  validNetworkTarget,
  watchedFieldsEqual,
} from './monitorConfig'
import { RECENT_LIMIT } from './recentOrder'
import type {
  ControlTxState,
  MonitorCandidate,
  MonitorSourceConfig,
  NetworkTarget,
  ReaderContext,
  SourceReader,
  SourceValue,
} from './types'

/** Bursts of setting changes (typing an address) collapse into one restart after this quiet time. */
export const RESTART_DELAY_MS = 150

export const SOURCE_CHANGED_NOTICE: Bilingual = {
  zh: '点名活动进行中已切换监听源，当前候选将重新连接获取',
  en: 'Monitor source changed during the activity; candidates will reconnect.',
}

/** The status (and, on Refresh, the notice) of a source whose reader this build does not have. */
export function readerMissingText(label: string): Bilingual {
  return { zh: `此版本尚未包含 ${label} 监听`, en: `${label} monitoring is not available in this build` }
}

const READ_FAILED: Bilingual = { zh: '读取失败', en: 'Read failed' }

/** Said once when a source that was failing works again. */
export function recoveredNotice(label: string): Bilingual {
  return { zh: `已恢复 · ${label}`, en: `Back · ${label}` }
}

/** Where a source stands for the notice rule: a notice on each change, never on each poll. */
export type SourceHealth = 'starting' | 'working' | 'failing'

/**
 * The notice (if any) a report gives, and the health after it. A failure speaks when it is new (or
 * the operator asked for the read), a success only when it ends a failure.
 */
export function healthChange(
  health: SourceHealth,
  report: { kind: 'failed'; notice: Bilingual; manual: boolean } | { kind: 'succeeded' },
  label: string,
): { health: SourceHealth; notice: Bilingual | null } {
  if (report.kind === 'succeeded') {
    return { health: 'working', notice: health === 'failing' ? recoveredNotice(label) : null }
  }
  return { health: 'failing', notice: health !== 'failing' || report.manual ? report.notice : null }
}

function asBilingual(text: string | Bilingual): Bilingual {
  return typeof text === 'string' ? { zh: text, en: text } : text
}

/**
 * Ids unique within one list: a repeated id (two rows of one minute) gets "#2", "#3", ... so the
 * list keys and queue merges never confuse two rows. The first keeps its id, so it stays stable.
 */
export function withUniqueIds(list: readonly MonitorCandidate[]): readonly MonitorCandidate[] {
  const seen = new Set<string>()
  // A made-up id never takes one that a later row has of its own.
  const own = new Set(list.map((candidate) => candidate.id))
  let changed = false
  const out = list.map((candidate) => {
    if (!seen.has(candidate.id)) {
      seen.add(candidate.id)
      return candidate
    }
    changed = true
    let n = 2
    while (seen.has(`${candidate.id}#${n}`) || own.has(`${candidate.id}#${n}`)) n += 1
    const id = `${candidate.id}#${n}`
    seen.add(id)
    return { ...candidate, id }
  })
  return changed ? out : list
}

export interface MonitorControllerDeps {
  /** The settings, changed in place (a reactive object in the console). */
  config: MonitorSourceConfig
  readers: readonly SourceReader[]
  timers: Timers
  now(): Date
  language(): Language
  notify(message: Bilingual, position?: 'top' | 'bottom'): void
  /** The log holds records: changing the source then warns at the top. */
  hasRecords(): boolean
  /** The control callsign of the net header, as typed. */
  controlCallsign(): string
  /** The usage event of a source change. */
  onSourceChange?(source: SourceValue, previous: SourceValue): void
}

export interface MonitorController {
  /** The recent list in the reader's order, at most 20. */
  readonly recent: readonly MonitorCandidate[]
  /** Oldest first, at most 4. */
  readonly queue: readonly MonitorCandidate[]
  /** In the language of the moment. */
  readonly heading: string
  readonly status: string
  /** Both languages, so that a language switch shows at once. */
  readonly headingText: Bilingual
  readonly statusText: Bilingual
  readonly busy: boolean
  readonly controlTx: ControlTxState | null
  readonly generation: number
  /** Rises with every change of what the panel shows. */
  readonly version: number
  subscribe(listener: () => void): () => void
  /** The targets offered for a `network` source (the current one when not given); empty for the others. */
  networkTargets(source?: SourceValue): readonly NetworkTarget[]
  setNetworkTargets(source: SourceValue, targets: readonly NetworkTarget[]): void

  /** Starts the chosen source; before this, setting changes only apply their rules. */
  start(): void
  /** The Refresh button (`manual`) or the refresh timer. */
  refresh(manual?: boolean): void
  changeSource(value: SourceValue): void
  /** Call after any change of the settings; a call without a change does nothing. */
  configChanged(): void
  startAutoRefresh(): void
  restartMonitoring(immediate: boolean): void
  stopMonitoring(): void
  controlCallsignChanged(): void

  queueCandidate(candidate: MonitorCandidate): void
  removeQueued(candidate: MonitorCandidate): void
  clearQueue(): void
  /** Drops every card of a station (a refused duplicate). */
  removeStation(callsign: string): void
  /** Merges what a reader learned later (a place found for the station) into the queued card with that id. */
  mergeQueued(id: string, fields: Partial<Omit<MonitorCandidate, 'id'>>): void

  /** Page leave: every timer stops, every connection closes, late results are dropped. */
  dispose(): void
}

/** A plain copy of the settings (the object itself may be a reactive proxy). */
function snapshotOf(config: MonitorSourceConfig): MonitorSourceConfig {
  return { ...config }
}

/** A failure's own text: an error's message or a thrown text; empty when it has none. */
export function failureText(error: unknown): string {
  if (error instanceof Error) return error.message.trim()
  if (typeof error === 'string') return error.trim()
  return ''
}

/** A failure that knows its text in both languages (a time-out); others keep their one text. */
function failureNotice(error: unknown, fallback: Bilingual): Bilingual {
  const notice = (error as { notice?: unknown } | null)?.notice
  if (typeof notice === 'object' && notice !== null) {
    const { zh, en } = notice as Partial<Bilingual>
    if (typeof zh === 'string' && typeof en === 'string') return { zh, en }
  }
  const own = failureText(error)
  return own === '' ? fallback : { zh: own, en: own }
}

export function createMonitorController(deps: MonitorControllerDeps): MonitorController {
  const { config, timers } = deps
  const say = (pair: Bilingual): string => pick(pair, deps.language())

  let recent: readonly MonitorCandidate[] = []
  let queue: readonly MonitorCandidate[] = []
  let heading: Bilingual = DEFAULT_HEADING
  let status: Bilingual = NOT_CONNECTED
  let busy = false
  let generation = 0
  let started = false
  let refreshTimer: unknown = null
  let pendingRestart: unknown = null
  /** A Refresh asked for while a restart was pending: the restart performs it. */
  let refreshRequested = false
  /** The read the refresh timer waits for: a tick never overtakes it, so every read settles. */
  let inFlight: { generation: number } | null = null
  let health: SourceHealth = 'starting'
  /** The generation of the Refresh the operator asked for. */
  let manualGeneration = -1
  const targets = new Map<SourceValue, readonly NetworkTarget[]>()
  const signal = createChangeSignal()
  const emit = signal.changed

  const control: ControlTx = createControlTx({
    timers,
    now: deps.now,
    source: () => config.source,
    heading: () => say(heading),
    controlCallsign: deps.controlCallsign,
    onChange: emit,
  })

  function readerFor(source: SourceValue): SourceReader | undefined {
    return deps.readers.find((reader) => reader.sources.includes(source))
  }

  function stopReaders(except?: SourceReader): void {
    for (const reader of deps.readers) {
      if (reader === except) continue
      try {
        reader.stop()
      } catch (error) {
        // A reader that fails to close must not keep the others open.
        console.error(error)
      }
    }
  }

  function stopRefreshTimer(): void {
    if (refreshTimer !== null) {
      timers.clearInterval(refreshTimer)
      refreshTimer = null
    }
  }

  function setRecent(list: readonly MonitorCandidate[]): void {
    recent = withUniqueIds(list.slice(0, RECENT_LIMIT))
    emit()
    control.evaluate(recent)
  }

  function contextFor(ownGeneration: number, source: SourceValue): ReaderContext {
    const isCurrent = (): boolean => ownGeneration === generation && config.source === source
    function guard<A extends unknown[]>(action: (...args: A) => void): (...args: A) => void {
      return (...args) => {
        if (isCurrent()) action(...args)
      }
    }
    return {
      generation: ownGeneration,
      config: Object.freeze(snapshotOf(config)),
      setRecent: guard((list: readonly MonitorCandidate[]) => setRecent(list)),
      setHeading: guard((text: string | Bilingual) => {
        heading = asBilingual(text)
        emit()
      }),
      setStatus: guard((text: Bilingual) => {
        status = text
        emit()
      }),
      failed: guard((notice: Bilingual) => report({ kind: 'failed', notice, manual: ownGeneration === manualGeneration }, source)),
      succeeded: guard(() => report({ kind: 'succeeded' }, source)),
      setBusy: guard((value: boolean) => {
        busy = value
        emit()
      }),
      notify: guard((text: Bilingual) => deps.notify(text)),
      control: {
        setFromEntry: guard((entry: MonitorCandidate, isSpeaking: boolean) => control.setFromEntry(entry, isSpeaking)),
        armHold: guard((entry: MonitorCandidate) => control.armHold(entry)),
        end: guard((at?: string) => control.end(at)),
      },
      isCurrent,
    }
  }

  function report(
    change: { kind: 'failed'; notice: Bilingual; manual: boolean } | { kind: 'succeeded' },
    source: SourceValue,
  ): void {
    const next = healthChange(health, change, catalogEntry(source).label)
    health = next.health
    if (next.notice !== null) deps.notify(next.notice)
  }

  function refresh(manual = false): void {
    if (manual && pendingRestart !== null) {
      // The restart about to run would close this read at once; it performs it instead.
      refreshRequested = true
      return
    }
    // A tick while a read is still running waits for that read: its result or failure is the
    // next thing shown, however long it takes within its own time-out.
    if (!manual && inFlight !== null && inFlight.generation === generation) return
    const entry = catalogEntry(config.source)
    generation += 1
    inFlight = null
    if (manual) manualGeneration = generation
    if (entry.addressKind === 'placeholder') {
      stopReaders()
      busy = false
      recent = []
      heading = { zh: entry.label, en: entry.label }
      status = PLACEHOLDER_STATUS
      emit()
      control.evaluate(recent)
      return
    }
    const reader = readerFor(entry.value)
    // A newer start supersedes whatever was running, and with it that run's busy flag.
    busy = false
    if (reader === undefined) {
      stopReaders()
      const missing = readerMissingText(entry.label)
      status = missing
      emit()
      if (manual) deps.notify({ zh: `${missing.zh}。`, en: `${missing.en}.` })
      return
    }
    stopReaders(reader)
    emit()
    const ctx = contextFor(generation, entry.value)
    const settle = (error: unknown): void => {
      // Readers report their own failures; this only catches one that escaped.
      if (!ctx.isCurrent()) return
      console.error(error)
      busy = false
      status = READ_FAILED
      emit()
      const own = failureText(error)
      ctx.failed(own === '' ? READ_FAILED : { zh: own, en: own })
    }
    try {
      const running = reader.refresh(ctx)
      if (running instanceof Promise) {
        const mine = { generation: ctx.generation }
        inFlight = mine
        const over = (): void => {
          if (inFlight === mine) inFlight = null
        }
        running.then(over, (error: unknown) => {
          over()
          settle(error)
        })
      }
    } catch (error) {
      settle(error)
    }
  }

  function startAutoRefresh(manualFirst = false): void {
    stopRefreshTimer()
    const entry = catalogEntry(config.source)
    if (entry.addressKind === 'placeholder') {
      refresh(manualFirst)
      return
    }
    if (!config.autoRefresh || sourceAddress(config) === '') {
      if (manualFirst) refresh(true)
      return
    }
    refresh(manualFirst)
    // BrandMeister pushes its feed over the open connection; a source without a reader has nothing to poll.
    const interval = REFRESH_INTERVAL_MS[entry.value]
    if (entry.value === 'bm' || interval === undefined || readerFor(entry.value) === undefined) return
    refreshTimer = timers.setInterval(() => refresh(), interval)
  }

  function stopMonitoring(): void {
    stopRefreshTimer()
    stopReaders()
    inFlight = null
    busy = false
    recent = []
    emit()
    control.clear()
  }

  function cancelPendingRestart(): void {
    if (pendingRestart !== null) {
      timers.clearTimeout(pendingRestart)
      pendingRestart = null
    }
  }

  function restartMonitoring(immediate: boolean): void {
    generation += 1
    cancelPendingRestart()
    const run = (): void => {
      pendingRestart = null
      const requested = refreshRequested
      refreshRequested = false
      stopMonitoring()
      health = 'starting'
      heading = { zh: defaultHeading(config, 'zh'), en: defaultHeading(config, 'en') }
      // Nothing runs now; an older status would claim a connection that was just closed.
      status = NOT_CONNECTED
      emit()
      startAutoRefresh(requested)
    }
    if (immediate) run()
    else pendingRestart = timers.setTimeout(run, RESTART_DELAY_MS)
  }

  // What the settings were when they were last acted on.
  let seen = snapshotOf(config)
  let reacting = false
  let again = false

  function reactOnce(): void {
    const previous = seen
    const current = snapshotOf(config)
    if (watchedFieldsEqual(previous, current)) return
    seen = current

    const protocol = protocolForHostChange(previous.host, current.host, current.protocol)
    if (protocol !== null) {
      config.protocol = protocol
      seen = { ...seen, protocol }
    }
    const sourceChanged = previous.source !== current.source
    if (sourceChanged) deps.onSourceChange?.(current.source, previous.source)
    if (hasNetworkTargets(current.source)) {
      const target = validNetworkTarget(config.networkTarget, targets.get(current.source) ?? [])
      if (target !== config.networkTarget) {
        config.networkTarget = target
        seen = { ...seen, networkTarget: target }
      }
    }
    if (isAlwaysAuto(current.source) && !config.autoRefresh) {
      // Ticking the box is itself a change, which restarts monitoring on the next pass.
      config.autoRefresh = true
      again = true
      return
    }
    if (!started) return
    stopRefreshTimer()
    stopReaders()
    restartMonitoring(sourceChanged)
  }

  function configChanged(): void {
    if (reacting) {
      again = true
      return
    }
    reacting = true
    try {
      do {
        again = false
        reactOnce()
      } while (again)
    } finally {
      reacting = false
    }
  }

  function changeSource(value: SourceValue): void {
    const next = catalogEntry(value).value
    if (next === config.source) return
    if (deps.hasRecords() || config.autoRefresh || recent.length > 0) deps.notify(SOURCE_CHANGED_NOTICE, 'top')
    generation += 1
    stopMonitoring()
    health = 'starting'
    config.source = next
    configChanged()
  }

  function setQueue(next: readonly MonitorCandidate[]): void {
    queue = next
    emit()
  }

  return {
    get recent() {
      return recent
    },
    get queue() {
      return queue
    },
    get heading() {
      return say(heading)
    },
    get status() {
      return say(status)
    },
    get headingText() {
      return heading
    },
    get statusText() {
      return status
    },
    get busy() {
      return busy
    },
    get controlTx() {
      return control.state
    },
    get generation() {
      return generation
    },
    get version() {
      return signal.version
    },
    subscribe: signal.subscribe,
    networkTargets(source = config.source) {
      return hasNetworkTargets(source) ? (targets.get(source) ?? []) : []
    },
    setNetworkTargets(source, list) {
      targets.set(source, [...list])
      emit()
      if (source === config.source) {
        const target = validNetworkTarget(config.networkTarget, list)
        if (target !== config.networkTarget) config.networkTarget = target
        configChanged()
      }
    },

    start() {
      started = true
      // Loading the settings may have changed them before the start; what they are now is what runs.
      seen = snapshotOf(config)
      restartMonitoring(true)
    },
    refresh,
    changeSource,
    configChanged,
    startAutoRefresh,
    restartMonitoring,
    stopMonitoring,
    controlCallsignChanged() {
      control.clear()
    },

    queueCandidate(candidate) {
      const result = queueRules.queueCandidate(queue, candidate, config.source)
      if (result.notice === null) return
      setQueue(result.queue)
      deps.notify(result.notice)
    },
    removeQueued(candidate) {
      setQueue(queueRules.removeQueued(queue, candidate))
    },
    clearQueue() {
      setQueue([])
    },
    removeStation(callsign) {
      const next = queueRules.removeStation(queue, callsign)
      if (next.length !== queue.length) setQueue(next)
    },
    mergeQueued(id, fields) {
      if (!queue.some((card) => card.id === id)) return
      setQueue(queue.map((card) => (card.id === id ? { ...card, ...fields, id } : card)))
    },

    dispose() {
      started = false
      generation += 1
      cancelPendingRestart()
      refreshRequested = false
      stopMonitoring()
    },
  }
}

export interface ReadOutcome {
  candidates: readonly MonitorCandidate[]
  /** A heading the read found (the dashboard's own name for its repeater). */
  heading?: string
  /** The status after success; else the plan's `refreshed` text. */
  status?: Bilingual
}

/** One read of a dashboard-style source: its texts and the read itself. */
export interface ReadPlan {
  reading: Bilingual
  /** The heading while and after reading, when the reader knows it before the read. */
  heading?: string
  read(): Promise<ReadOutcome>
  /** The status after success, with the local time as HH:MM:SS. */
  refreshed(clock: string): Bilingual
  failed: Bilingual
  /** The notice of a failure that has no text of its own. */
  failureNotice: Bilingual
  /** The list of a failed read is emptied (network dashboards) or kept (hotspots on the LAN). */
  emptyOnFailure: boolean
}

/**
 * What every read-style reader does once its input passed: busy and a reading status, then the
 * new list and a refreshed status, or a failed status and a notice. The panel has already taken
 * the generation and closed the other connections; once it moves on, the context drops all of it.
 */
export async function runRead(ctx: ReaderContext, plan: ReadPlan, now: () => Date): Promise<void> {
  ctx.setBusy(true)
  if (plan.heading !== undefined) ctx.setHeading(plan.heading)
  ctx.setStatus(plan.reading)
  try {
    const outcome = await plan.read()
    if (outcome.heading !== undefined) ctx.setHeading(outcome.heading)
    ctx.setRecent(outcome.candidates)
    ctx.setStatus(outcome.status ?? plan.refreshed(clockText(now())))
    ctx.succeeded()
  } catch (error) {
    if (plan.emptyOnFailure) ctx.setRecent([])
    ctx.setStatus(plan.failed)
    ctx.failed(failureNotice(error, plan.failureNotice))
  } finally {
    ctx.setBusy(false)
  }
}

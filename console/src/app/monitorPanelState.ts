// The monitor panel's reactive state: the settings the source panel binds to, mirrors of what the
// framework-free controller holds, and the joins to the entry form and the log.
import { computed, reactive, shallowRef, toRaw, watch, type Ref } from 'vue'
import { callsignText } from '../log/callsign'
import type { Workspace } from './workspace'
import { pick } from '../log/dictionary'
import { createPersister, PERSIST_DELAY_MS } from '../log/persist'
import type { Bilingual, Language } from '../log/types'
import type { KeyValueStore } from '../platform/keyValueStore'
import type { Timers } from '../platform/timers'
import { decideTake, entryCallsignOf, planCandidateFill } from '../sources/candidateFill'
import { createMonitorController, type MonitorController } from '../sources/monitorController'
import { defaultMonitorConfig, loadMonitorConfig, MONITOR_CONFIG_KEY, serialiseMonitorConfig } from '../sources/monitorConfig'
import type { MonitorPanelView } from '../sources/panelView'
import { displayRecent } from '../sources/recentOrder'
import type { MonitorCandidate, MonitorSourceConfig, NetworkTarget, SourceReader, SourceValue } from '../sources/types'
import type { ConsoleState } from './consoleState'

export interface MonitorPanelDeps {
  store: KeyValueStore
  timers: Timers
  now(): Date
  language: Readonly<Ref<Language>>
  notify(message: Bilingual, position?: 'top' | 'bottom'): void
  /** The entry form a taken candidate fills, and the refusals of Enter that drop queued cards. */
  workspace: Pick<Workspace, 'entry' | 'onDuplicateRefused'>
  state: Pick<ConsoleState, 'records' | 'activity' | 'sameStationCount'>
  readers: readonly SourceReader[]
  /** The usage event of a source change by the operator. */
  onSourceChange?(source: SourceValue, previous: SourceValue): void
  /** A write of the settings that the store refused. */
  onWriteError?(error: unknown): void
}

export interface MonitorPanel {
  view: MonitorPanelView
  /** Reads the stored settings (start-up); the rules of a settings change apply, nothing starts yet. */
  restore(): void
  /** Starts the chosen source. */
  start(): void
  /** Stops every timer and closes every connection (page leave); `start()` starts again. */
  stop(): void
  /** Writes a pending change of the settings now. */
  flush(): void
  /** The targets a `network` source offers (the YSF directory, the D-Star modules). */
  setNetworkTargets(source: SourceValue, targets: readonly NetworkTarget[]): void
  /** For readers: merges what was learned later about a heard station into its queued card. */
  mergeQueued(id: string, fields: Partial<Omit<MonitorCandidate, 'id'>>): void
  /** For readers: the control station as the control-station rules know it now. */
  controlIdentity(): { controlCallsign: string; controlTxCallsign: string }
}

export function createMonitorPanel(deps: MonitorPanelDeps): MonitorPanel {
  const { state, workspace } = deps
  const config = reactive<MonitorSourceConfig>(defaultMonitorConfig())
  let restoring = false

  const controller: MonitorController = createMonitorController({
    config,
    readers: deps.readers,
    timers: deps.timers,
    now: deps.now,
    language: () => deps.language.value,
    notify: deps.notify,
    hasRecords: () => state.records.value.length > 0,
    controlCallsign: () => state.activity.controlCallsign,
    onSourceChange(source, previous) {
      // Bringing back the stored source is not a change the operator made.
      if (!restoring) deps.onSourceChange?.(source, previous)
    },
  })

  // Mirrors of the controller's state: replaced whole, never walked through proxies.
  const received = shallowRef<readonly MonitorCandidate[]>(controller.recent)
  const queue = shallowRef<readonly MonitorCandidate[]>(controller.queue)
  // Kept in both languages: a language switch changes the heading and status at once.
  const headingText = shallowRef(controller.headingText)
  const statusText = shallowRef(controller.statusText)
  const heading = computed(() => pick(headingText.value, deps.language.value))
  const status = computed(() => pick(statusText.value, deps.language.value))
  const busy = shallowRef(controller.busy)
  const controlTx = shallowRef(controller.controlTx)
  const version = shallowRef(0)
  controller.subscribe(() => {
    received.value = controller.recent
    queue.value = controller.queue
    headingText.value = controller.headingText
    statusText.value = controller.statusText
    busy.value = controller.busy
    controlTx.value = controller.controlTx
    version.value = controller.version
  })

  const controlCallsign = computed(() => callsignText(state.activity.controlCallsign, true))
  watch(
    () => state.activity.controlCallsign,
    () => controller.controlCallsignChanged(),
    { flush: 'sync' },
  )
  const recent = computed(() => displayRecent(received.value, controlCallsign.value))
  const networkTargets = computed(() => {
    void version.value
    void config.source
    return controller.networkTargets()
  })

  const persister = createPersister(
    deps.store,
    () => MONITOR_CONFIG_KEY,
    () => serialiseMonitorConfig(toRaw(config)),
    PERSIST_DELAY_MS,
    deps.timers,
    { onError: (error) => deps.onWriteError?.(error) },
  )
  // Synchronous: the restart delay and the write delay start at the change itself.
  watch(
    config,
    () => {
      persister.schedule()
      if (!restoring) controller.configChanged()
    },
    { deep: true, flush: 'sync' },
  )
  workspace.onDuplicateRefused((callsign) => controller.removeStation(callsign))

  const sameStationCount = (callsign: string): number => state.sameStationCount(callsign)

  function takeCandidate(candidate: MonitorCandidate): void {
    const decision = decideTake(candidate, sameStationCount)
    if (decision.kind === 'refuse') {
      controller.removeQueued(candidate)
      deps.notify(decision.notice)
      return
    }
    const entry = workspace.entry
    entry.reset()
    entry.setCallsign(decision.callsign)
    // The form's own fill and note rules have run for the new callsign; the plan overwrites them.
    const plan = planCandidateFill({
      candidate,
      profile: entry.profile.value,
      historyCount: entry.historyCount.value,
      language: deps.language.value,
    })
    Object.assign(entry.fields, plan.fields)
    controller.removeQueued(candidate)
    deps.notify(plan.notice)
  }

  const view: MonitorPanelView = {
    config,
    language: deps.language,
    recent,
    queue,
    heading,
    status,
    busy,
    controlTx,
    controlCallsign,
    networkTargets,
    changeSource: (value) => controller.changeSource(value),
    refresh: () => controller.refresh(true),
    queueCandidate: (candidate) => controller.queueCandidate(candidate),
    removeQueued: (candidate) => controller.removeQueued(candidate),
    clearQueue: () => controller.clearQueue(),
    takeCandidate,
    loggedNow: (candidate) => sameStationCount(entryCallsignOf(candidate)) > 0,
  }

  return {
    view,
    restore() {
      restoring = true
      try {
        Object.assign(config, loadMonitorConfig(deps.store.get(MONITOR_CONFIG_KEY)))
        controller.configChanged()
      } finally {
        restoring = false
      }
    },
    start: () => controller.start(),
    stop: () => controller.dispose(),
    flush: () => persister.flush(),
    setNetworkTargets: (source, targets) => controller.setNetworkTargets(source, targets),
    mergeQueued: (id, fields) => controller.mergeQueued(id, fields),
    controlIdentity: () => ({
      controlCallsign: state.activity.controlCallsign,
      controlTxCallsign: controller.controlTx?.callsign ?? '',
    }),
  }
}

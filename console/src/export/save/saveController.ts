// Save and Auto Save of the current activity: the server save, the workbook file, the 900 ms
// schedule after every change, the switch, and what the operator is told. Framework-free: the
// clock, the timers, the remote service, the file keeper and the notice line are given.
import { defaultActivityName } from '../../log/activity'
import type { ActivityInfo, Bilingual, CheckinRecord, Language } from '../../log/types'
import type { RemoteService } from '../../remote/remoteService'
import { BUILD_FAILED } from '../exportActions'
import { exportTitle, fileNameSource, workbookFileName } from '../fileName'
import type { SaveLocalFile } from '../localFile'
import { buildWorkbook, WORKBOOK_MEDIA_TYPE } from '../workbook'
import type { KeptWorkbook, WorkbookBytes, WorkbookKeeper } from './keptWorkbook'
import { saveLocalWorkbook, type LocalSaveOutcome } from './localWorkbookSave'
import { postServerSave, serverSaveBody, type ServerSaveClient, type ServerSaveOutcome } from './serverSave'
import { saveTexts, serverBusy, serverSavedCount } from './saveTexts'

/** An auto-save runs this long after the last change of a burst. */
export const AUTO_SAVE_DELAY_MS = 900

export interface SaveTimers {
  setTimeout(callback: () => void, ms: number): unknown
  clearTimeout(handle: unknown): void
}

export interface SaveControllerDeps {
  /** The log in list order. */
  records(): readonly CheckinRecord[]
  activity(): ActivityInfo
  /** The id as sent out: "default" for the default activity. */
  activityWireId(): string
  profileStats(): unknown
  client(): ServerSaveClient
  language(): Language
  now(): Date
  /** The remote service under the installation's base address of this moment. */
  remote(): RemoteService
  /** The identification headers of the shared profile database. */
  headers(): Record<string, string>
  /**
   * Whether the server step is tried at all: false while no service is configured or the operator
   * has nothing to identify with. The save then keeps the workbook alone, which is no failure.
   */
  serverReady(): boolean
  /** Null where no chosen file can be kept open: every manual save then asks again. */
  keeper: WorkbookKeeper | null
  /** The host's file-save endpoint, for the platform without a kept file. */
  saveFile: SaveLocalFile
  supportContact?(): string
  notify(message: Bilingual): void
  /** A usage event; never waited for. */
  report(event: string, extras: Record<string, unknown>): void
  timers: SaveTimers
  /** Overrides the server save's time-out (tests). */
  serverTimeoutMs?: number
}

export interface SaveStateView {
  autoSave: boolean
  saving: boolean
  serverSaved: boolean
  /** A workbook file is remembered for rewrites. */
  fileKept: boolean
}

export interface SaveOptions {
  silent: boolean
  dialog: boolean
}

export type SaveResult =
  | { kind: 'saved'; server: boolean; local: boolean }
  /** `step` 'local': the workbook could not be written (only that switches Auto Save off). */
  | { kind: 'failed'; error: Bilingual; step: 'server' | 'local' }
  | { kind: 'cancelled' }
  /** Dropped: a save was running, or nothing could be saved without a dialog. */
  | { kind: 'skipped' }

export interface SaveController {
  readonly state: SaveStateView
  /** After every change of the state; returns the unsubscriber. */
  subscribe(listener: () => void): () => void
  /** The Save button. */
  save(): Promise<SaveResult>
  /** Save with explicit options (the button is not silent with the dialog allowed). */
  run(options: SaveOptions): Promise<SaveResult>
  /** The Auto Save check box, ticked or cleared by the operator. */
  setAutoSave(on: boolean): Promise<SaveResult | null>
  /** After every change of the log or of the header. */
  scheduleAutoSave(): void
  /**
   * The server save after a manual Excel export: silent; the caller ignores its failure. Left out
   * while a save runs (that one sends the same log) and when the server step would be skipped.
   */
  serverSaveSilently(): Promise<ServerSaveOutcome | { ok: false; skipped: true }>
  /** A new activity: Auto Save off, no file, no server save. */
  reset(): void
  dispose(): void
}

const hasText = (message: Bilingual): boolean => message.zh.trim() !== '' || message.en.trim() !== ''

export function createSaveController(deps: SaveControllerDeps): SaveController {
  const state: SaveStateView = { autoSave: false, saving: false, serverSaved: false, fileKept: false }
  let kept: KeptWorkbook | null = null
  let timer: unknown = null
  // An auto-save fell due while a save ran: it runs once when that save ends.
  let autoSaveDue = false
  // A save that outlives its activity must not mark the new one as saved.
  let generation = 0
  // The service answered 429: auto-saves leave it out (the file is still written) until the wait
  // it asked for is over, and then one auto-save tries again. Only the first refusal of a run is
  // told; a success or another failure ends the run.
  let busy = false
  let busyTold = false
  let retryTimer: unknown = null
  const listeners = new Set<() => void>()

  const changed = (): void => {
    state.fileKept = kept !== null
    for (const listener of [...listeners]) {
      try {
        listener()
      } catch (error) {
        console.error(error)
      }
    }
  }
  const setAutoSave = (on: boolean): void => {
    if (state.autoSave === on) return
    state.autoSave = on
    changed()
  }
  const cancelTimer = (): void => {
    if (timer !== null) deps.timers.clearTimeout(timer)
    timer = null
  }

  function names(): { filename: string; title: string; defaultName: string } {
    const activity = deps.activity()
    const defaultName = defaultActivityName(deps.language(), deps.now())
    return {
      filename: workbookFileName(fileNameSource(activity.name, defaultName)),
      title: exportTitle(activity.name, defaultName),
      defaultName,
    }
  }

  async function serverSave(silent: boolean, ofGeneration: number): Promise<ServerSaveOutcome> {
    const body = serverSaveBody({
      activityId: deps.activityWireId(),
      activity: deps.activity(),
      records: deps.records(),
      profileStats: deps.profileStats(),
      client: deps.client(),
      savedAt: deps.now(),
    })
    let outcome: ServerSaveOutcome
    try {
      outcome = await postServerSave(deps.remote(), body, deps.headers(), deps.serverTimeoutMs, () => deps.now().getTime())
    } catch (error) {
      // Building the request itself failed (no service object, a header that cannot be made).
      const text = error instanceof Error && error.message !== '' ? error.message : String(error)
      outcome = { ok: false, error: { zh: text, en: text } }
    }
    if (ofGeneration === generation) {
      if (!outcome.ok && outcome.busyMs !== undefined) markBusy(outcome.busyMs)
      else {
        busyTold = false
        if (outcome.ok) clearBusy()
      }
    }
    if (outcome.ok && ofGeneration === generation) {
      state.serverSaved = true
      state.autoSave = true
      changed()
      if (!silent) deps.notify(serverSavedCount(outcome.recordCount))
    }
    return outcome
  }

  function clearBusy(): void {
    if (retryTimer !== null) deps.timers.clearTimeout(retryTimer)
    retryTimer = null
    busy = false
  }

  function markBusy(waitMs: number): void {
    clearBusy()
    busy = true
    retryTimer = deps.timers.setTimeout(() => {
      retryTimer = null
      busy = false
      if (state.autoSave && (kept !== null || state.serverSaved)) autoSave()
    }, waitMs)
  }

  async function localSave(options: SaveOptions, ofGeneration: number, filename: string): Promise<LocalSaveOutcome> {
    const records = [...deps.records()]
    const activity = { ...deps.activity() }
    const now = deps.now()
    const { defaultName } = names()
    const workbook = async (): Promise<WorkbookBytes> => ({
      filename,
      type: WORKBOOK_MEDIA_TYPE,
      bytes: await buildWorkbook(records, activity, { now, defaultName, supportContact: deps.supportContact?.() }),
    })
    try {
      return await saveLocalWorkbook(
        { keeper: deps.keeper, saveFile: deps.saveFile, notify: deps.notify },
        {
          get: () => (ofGeneration === generation ? kept : null),
          set: (file) => {
            if (ofGeneration !== generation) return
            kept = file
            changed()
          },
        },
        workbook,
        options,
      )
    } catch {
      return { kind: 'failed', error: BUILD_FAILED }
    }
  }

  async function run(options: SaveOptions): Promise<SaveResult> {
    if (state.saving) return { kind: 'skipped' }
    if (!options.dialog && kept === null && !state.serverSaved) return { kind: 'skipped' }
    const ofGeneration = generation
    state.saving = true
    changed()
    let result: SaveResult
    try {
      result = await runSave(options, ofGeneration)
    } catch {
      // Each step reports its own failure; anything else still ends the save and says so.
      result = { kind: 'failed', error: saveTexts.saveFailed, step: 'local' }
    } finally {
      state.saving = false
      changed()
    }
    if (result.kind === 'failed') deps.notify(hasText(result.error) ? result.error : saveTexts.saveFailed)
    runDueAutoSave()
    return result
  }

  function autoSave(): void {
    if (state.saving) {
      autoSaveDue = true
      return
    }
    void run({ silent: true, dialog: false }).then((result) => {
      // A service that fails or refuses does not stop the local copy; a file that cannot be written does.
      if (result.kind === 'failed' && result.step === 'local') setAutoSave(false)
    })
  }

  // Started from a timer, so that whoever waits on the save that just ended sees its result first.
  function runDueAutoSave(): void {
    if (!autoSaveDue) return
    autoSaveDue = false
    if (!state.autoSave || timer !== null) return
    timer = deps.timers.setTimeout(() => {
      timer = null
      if (state.autoSave) autoSave()
    }, 0)
  }

  async function runSave(options: SaveOptions, ofGeneration: number): Promise<SaveResult> {
    const savedBefore = state.serverSaved
    const { filename, title } = names()
    // Without a dialog the kept file is written first: a service that hangs or fails must not hold
    // back the local copy. A save that may ask for a file asks after the server step, so that a
    // cancelled dialog after a server success still counts as saved.
    let local: LocalSaveOutcome | null = options.dialog ? null : await localSave(options, ofGeneration, filename)
    // An auto-save while the service asked to wait writes the file alone; the retry sends the log.
    const server: ServerSaveOutcome | null =
      deps.serverReady() && !(busy && !options.dialog) ? await serverSave(options.silent, ofGeneration) : null
    local ??= await localSave(options, ofGeneration, filename)

    const serverOk = server !== null && server.ok
    // Only the first manual save of an activity forgives a failing service: its file is the save.
    let serverFailure: SaveResult | null =
      server !== null && !server.ok && (options.silent || !options.dialog || savedBefore)
        ? { kind: 'failed', error: server.error, step: 'server' }
        : null
    if (serverFailure !== null && server !== null && !server.ok && server.busyMs !== undefined) {
      // Busy is passing: told once, with when the save is tried again; later silent refusals of
      // the run stay quiet (the file is written all the same).
      if (options.silent && busyTold) serverFailure = null
      else {
        busyTold = true
        serverFailure = { ...serverFailure, error: serverBusy(server.busyMs, state.autoSave && retryTimer !== null) }
      }
    }
    if (local.kind === 'failed') return { ...local, step: 'local' }
    if (local.kind === 'cancelled' && !serverOk) return serverFailure ?? local
    const wrote = local.kind === 'written'
    if (wrote) {
      try {
        deps.report('excel-export-local', { filename, activityName: title, silent: options.silent })
      } catch {
        // usage events never touch the save
      }
    }
    if (serverFailure !== null) return serverFailure
    if (!wrote && !serverOk) return { kind: 'skipped' }

    if (!options.silent && ofGeneration === generation) {
      setAutoSave(true)
      deps.notify(serverOk && wrote ? saveTexts.savedBoth : serverOk ? saveTexts.savedServer : saveTexts.savedLocal)
    }
    return { kind: 'saved', server: serverOk, local: wrote }
  }

  return {
    state,
    subscribe(listener) {
      listeners.add(listener)
      return () => listeners.delete(listener)
    },
    save: () => run({ silent: false, dialog: true }),
    run,
    async setAutoSave(on) {
      if (!on) {
        cancelTimer()
        autoSaveDue = false
        setAutoSave(false)
        return null
      }
      setAutoSave(true)
      const result = await run({ silent: false, dialog: true })
      if ((result.kind === 'failed' && result.step === 'local') || result.kind === 'cancelled') setAutoSave(false)
      return result
    },
    scheduleAutoSave() {
      cancelTimer()
      if (!state.autoSave || (kept === null && !state.serverSaved)) return
      timer = deps.timers.setTimeout(() => {
        timer = null
        autoSave()
      }, AUTO_SAVE_DELAY_MS)
    },
    async serverSaveSilently() {
      if (state.saving || busy || !deps.serverReady()) return { ok: false, skipped: true }
      state.saving = true
      changed()
      try {
        return await serverSave(true, generation)
      } finally {
        state.saving = false
        changed()
        runDueAutoSave()
      }
    },
    reset() {
      cancelTimer()
      clearBusy()
      busyTold = false
      autoSaveDue = false
      generation += 1
      kept = null
      state.autoSave = false
      state.serverSaved = false
      changed()
    },
    dispose() {
      cancelTimer()
      clearBusy()
      listeners.clear()
    },
  }
}

// Joins Save and Auto Save to the log, the profile store, the remote service and the platform's
// kept file: every change of the log or the header schedules an auto-save, New forgets the save
// state, and the manual Excel export is followed by a silent server save.
import { shallowRef, toRaw, type Ref } from 'vue'
import { createSaveController, type SaveController, type SaveStateView, type SaveTimers } from '../export/save/saveController'
import type { WorkbookKeeper } from '../export/save/keptWorkbook'
import type { ServerSaveClient } from '../export/save/serverSave'
import type { ExportHooks } from '../export/exportActions'
import type { SaveLocalFile } from '../export/localFile'
import type { Bilingual, Language } from '../log/types'
import type { ProfileSyncSettings } from '../profiles/profileSyncSettings'
import { identificationHeaders } from '../profiles/sync/identificationHeaders'
import type { RemoteService } from '../remote/remoteService'
import type { ConsoleState } from './consoleState'

export interface SavingDeps {
  state: Pick<ConsoleState, 'records' | 'activity' | 'activityWireId' | 'onLogChanged' | 'onNewActivity'>
  profiles: { stats(): unknown; syncSettings(): Readonly<ProfileSyncSettings> }
  /** The verification key held at this moment; '' when none (the registration headers go instead). */
  profileKey(): string
  remote(): RemoteService
  keeper: WorkbookKeeper | null
  saveFile: SaveLocalFile
  client(): ServerSaveClient
  language(): Language
  now(): Date
  /** Named in the workbook's footer; the built-in contact when absent, as in the manual export. */
  supportContact?(): string
  notify(message: Bilingual): void
  report(event: string, extras: Record<string, unknown>): void
  timers: SaveTimers
}

/** What the top band shows and does. */
export interface SaveControls {
  /** A fresh copy after every change. */
  view: Readonly<Ref<SaveStateView>>
  save(): void
  setAutoSave(on: boolean): void
}

export interface Saving {
  controller: SaveController
  controls: SaveControls
  /** Handed to the exports: the silent server save after a written Excel file. */
  exportHooks: ExportHooks
  dispose(): void
}

/**
 * The server step is tried only when a service is configured and the request can say who saves:
 * a key, or at least one registration value. Without either the service can only refuse, and the
 * save keeps the workbook alone.
 */
export function serverStepWanted(remote: Pick<RemoteService, 'configured'>, headers: Record<string, string>): boolean {
  return remote.configured && Object.values(headers).some((value) => value.trim() !== '')
}

export function createSaving(deps: SavingDeps): Saving {
  const { state } = deps
  const controller = createSaveController({
    records: () => toRaw(state.records.value),
    activity: () => toRaw(state.activity),
    activityWireId: () => state.activityWireId.value,
    profileStats: () => deps.profiles.stats(),
    client: deps.client,
    language: deps.language,
    now: deps.now,
    remote: deps.remote,
    headers: () => identificationHeaders(deps.profiles.syncSettings(), deps.profileKey()),
    serverReady: () => serverStepWanted(deps.remote(), identificationHeaders(deps.profiles.syncSettings(), deps.profileKey())),
    keeper: deps.keeper,
    saveFile: deps.saveFile,
    supportContact: deps.supportContact,
    notify: deps.notify,
    report: deps.report,
    timers: deps.timers,
  })

  const view = shallowRef<SaveStateView>({ ...controller.state })
  const stopView = controller.subscribe(() => {
    view.value = { ...controller.state }
  })
  const stopChanges = state.onLogChanged(() => controller.scheduleAutoSave())
  const stopNew = state.onNewActivity(() => controller.reset())

  return {
    controller,
    controls: {
      view,
      save: () => void controller.save(),
      setAutoSave: (on) => void controller.setAutoSave(on),
    },
    exportHooks: { serverSaveAfterExcel: () => controller.serverSaveSilently() },
    dispose() {
      stopView()
      stopChanges()
      stopNew()
      controller.dispose()
    },
  }
}

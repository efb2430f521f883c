// The callsign database as the operator drives it: the switch, registration, the verification key,
// sync cycles and their schedule. Framework-free: the UI mirrors it through subscribe().
import { createChangeSignal } from '../../log/changeSignal'
import type { Bilingual } from '../../log/types'
import type { LocalFileReply, LocalFileRequest } from '../../export/localFile'
import type { RemoteService } from '../../remote/remoteService'
import type { BaseLibraryResult } from '../profileService'
import type { ProfileSyncSettings } from '../profileSyncSettings'
import { KEY_FILE_TYPE, keyFileName, keyFileText, readKeyFile, usableCredentials } from './keyFile'
import { registrationBody, submitRegistration, type RegistrationForm } from './registration'
import { identificationHeaders } from './identificationHeaders'
import { createSyncSchedule, type ScheduleTimers } from './syncSchedule'
import { syncTexts, withNote } from './syncTexts'

/** What the sync needs of the profile store. */
export interface SyncProfiles {
  syncSettings(): Readonly<ProfileSyncSettings>
  updateSyncSettings(patch: Partial<Omit<ProfileSyncSettings, 'profileKey'>>): void
  legacyProfileKey(): string
  dropLegacyProfileKey(): void
  loadBaseLibrary(): Promise<BaseLibraryResult>
  /** Settles when the start-up merge has ended; no cycle loads the library before that. */
  baseLibraryMerged(): Promise<void>
  syncStatus(): Bilingual | null
  setSyncStatus(status: Bilingual | null): void
  onSyncRequest(listener: () => void): () => void
  /** Every change of the store, the settings or the status line. */
  subscribe(listener: () => void): () => void
}

/** Where the key is kept between runs (or, failing that, for this run). */
export interface SyncKeyStore {
  readonly remembered: boolean
  /** The file the key is kept in when the desktop has no secret store; '' otherwise. */
  readonly keptInFile: string
  load(): Promise<string>
  save(key: string): Promise<void>
}

export interface ProfileSyncDeps {
  profiles: SyncProfiles
  keyStore: SyncKeyStore
  /** The remote service as the installation configures it at this moment. */
  remote(): RemoteService
  /** The current activity's control callsign, used when no registration callsign is given. */
  controlCallsign(): string
  notify(message: Bilingual): void
  saveFile(request: LocalFileRequest): Promise<LocalFileReply>
  now(): Date
  timers: ScheduleTimers
  /** Usage events. */
  report(event: string, extras: Record<string, unknown>): void
}

export type RegistrationEdit = Partial<RegistrationForm>

export interface ProfileSync {
  readonly version: number
  subscribe(listener: () => void): () => void

  readonly busy: boolean
  /** Whether a key is held (Export Key is possible). */
  readonly hasKey: boolean
  /** A registration callsign and a key long enough: Sync and Enable Sync are possible. */
  readonly canSync: boolean
  settings(): Readonly<ProfileSyncSettings>
  /** The status line; null while empty. */
  status(): Bilingual | null
  /** The held key; '' when none. */
  key(): string
  /** The headers that identify the operator to the remote service (the server save sends them). */
  identificationHeaders(): Record<string, string>

  /** Loads the key from its store, moving a key an earlier version left in the settings record. */
  restoreKey(): Promise<void>
  startSchedule(): void
  stopSchedule(): void

  /** The operator's switch. */
  setEnabled(on: boolean): void
  editRegistration(edit: RegistrationEdit): void
  /** True when the request went out (whatever the reply); false when the form was incomplete or busy. */
  register(): Promise<boolean>
  /** A chosen key file, read by `readText`; true when it was imported (the dialog closes) and a cycle has started. */
  importKey(readText: () => Promise<string>): Promise<boolean>
  exportKey(): Promise<void>
  /** Enable Sync: the switch on and a cycle with notices; false when the credentials are not usable. */
  enableSync(): boolean
  /** The Sync button. */
  syncNow(): Promise<void>
  /** One sync cycle; silent ones only set the status line. */
  syncCycle(withNotices: boolean): Promise<void>
}

function errorText(error: unknown): string {
  return error instanceof Error && error.message !== '' ? error.message : String(error)
}

export function createProfileSync(deps: ProfileSyncDeps): ProfileSync {
  const { profiles } = deps
  let key = ''
  let busy = false
  // The status line says once that the key will not survive this run.
  let thisRunNoteShown = false
  const signal = createChangeSignal()
  const notify = signal.changed
  const setStatus = (status: Bilingual | null): void => {
    profiles.setSyncStatus(status)
    notify()
  }
  const setBusy = (next: boolean): void => {
    busy = next
    notify()
  }
  const settings = (): Readonly<ProfileSyncSettings> => profiles.syncSettings()
  const canSync = (): boolean => usableCredentials(settings().registrationCallsign, key)

  const keepKey = async (next: string): Promise<void> => {
    key = next.trim()
    await deps.keyStore.save(key)
  }

  const syncCycle = async (withNotices: boolean): Promise<void> => {
    if (!settings().enabled || busy) return
    setBusy(true)
    try {
      if (withNotices) setStatus(syncTexts.syncing)
      // The start-up merge and a cycle would fetch and merge the same 13,000 profiles side by side.
      await profiles.baseLibraryMerged()
      const result = await profiles.loadBaseLibrary()
      if (result.kind === 'loaded') {
        // The base library is all there is to share; nothing is ever added by a cycle.
        setStatus(syncTexts.result(result.count, 0))
        if (withNotices) deps.notify(syncTexts.synced)
      } else if (result.kind === 'failed') {
        setStatus(syncTexts.syncFailed)
        if (withNotices) deps.notify(result.message)
      }
    } catch (error) {
      setStatus(syncTexts.syncFailed)
      if (withNotices) deps.notify({ zh: errorText(error), en: errorText(error) })
    } finally {
      setBusy(false)
    }
  }

  const schedule = createSyncSchedule({
    timers: deps.timers,
    enabled: () => settings().enabled,
    run: () => void syncCycle(false),
  })
  profiles.onSyncRequest(() => schedule.request())
  // The start-up load writes the status line and the settings on its own; the controls follow
  // those, not every merge of the store.
  let seenStatus = profiles.syncStatus()
  let seenSettings = profiles.syncSettings()
  profiles.subscribe(() => {
    if (profiles.syncStatus() === seenStatus && profiles.syncSettings() === seenSettings) return
    seenStatus = profiles.syncStatus()
    seenSettings = profiles.syncSettings()
    notify()
  })

  // Said once: the key will not outlive this run, or where it is kept when no secret store has it.
  const noteIfForgotten = (): void => {
    if (thisRunNoteShown || key === '') return
    const { remembered, keptInFile } = deps.keyStore
    if (remembered && keptInFile === '') return
    const note = remembered ? syncTexts.keyKeptInFile(keptInFile) : syncTexts.keyThisRunOnly
    thisRunNoteShown = true
    const status = profiles.syncStatus()
    setStatus(status === null ? note : withNote(status, note))
  }

  return {
    get version() {
      return signal.version
    },
    subscribe: signal.subscribe,
    get busy() {
      return busy
    },
    get hasKey() {
      return key !== ''
    },
    get canSync() {
      return canSync()
    },
    settings,
    status: () => profiles.syncStatus(),
    key: () => key,
    identificationHeaders: () => identificationHeaders(settings(), key),

    async restoreKey() {
      const legacy = profiles.legacyProfileKey()
      const stored = await deps.keyStore.load()
      if (legacy !== '') {
        await keepKey(legacy)
        // Only a key that the store will keep may leave the record; otherwise the record stays
        // the one place it survives a restart.
        if (deps.keyStore.remembered) profiles.dropLegacyProfileKey()
      } else {
        key = stored
      }
      notify()
    },
    startSchedule: () => schedule.start(),
    stopSchedule: () => schedule.stop(),

    setEnabled(on) {
      profiles.updateSyncSettings({ enabled: on })
      deps.report('sync-toggle', { enabled: on })
      notify()
      if (on) void syncCycle(true)
    },

    editRegistration(edit) {
      profiles.updateSyncSettings(edit)
      notify()
    },

    async register() {
      if (busy) return false
      const body = registrationBody(settings(), deps.controlCallsign())
      if (body === null) {
        setStatus(syncTexts.incompleteForm)
        return false
      }
      profiles.updateSyncSettings({ registrationCallsign: body.callsign })
      setBusy(true)
      setStatus(syncTexts.submitting)
      try {
        const outcome = await submitRegistration(deps.remote(), body)
        if (outcome.ok) {
          setStatus(outcome.status)
          deps.notify(outcome.status)
        } else {
          setStatus(syncTexts.submitFailed)
          deps.notify(outcome.notice)
        }
      } finally {
        setBusy(false)
      }
      return true
    },

    async importKey(readText) {
      let text: string
      try {
        text = await readText()
      } catch (error) {
        setStatus(syncTexts.keyImportFailed)
        deps.notify({ zh: errorText(error), en: errorText(error) })
        return false
      }
      const read = readKeyFile(text)
      if (!read.ok) {
        setStatus(syncTexts.keyImportFailed)
        deps.notify(read.message)
        return false
      }
      const { content } = read
      profiles.updateSyncSettings({
        enabled: true,
        registrationCallsign: content.callsign,
        cracCertificate: content.cracCertificate,
        registrationQth: content.qth,
        registrationRepeater: content.repeater,
        verificationCode: '',
      })
      await keepKey(content.key)
      setStatus(syncTexts.enabled)
      deps.notify(syncTexts.keyImported)
      // The dialog closes now; the cycle reports on its own. The note that the key will not be
      // remembered follows the cycle's result, which would replace it otherwise.
      void syncCycle(true).then(noteIfForgotten)
      return true
    },

    async exportKey() {
      if (key === '') {
        deps.notify(syncTexts.noKey)
        return
      }
      const callsign = settings().registrationCallsign
      const reply = await deps.saveFile({
        filename: keyFileName(callsign),
        type: KEY_FILE_TYPE,
        bytes: new TextEncoder().encode(keyFileText(callsign, key, deps.now())),
        picker: true,
        private: true,
      })
      if (reply.kind === 'cancelled') return
      if (reply.kind === 'failed') {
        deps.notify(reply.error !== null ? { zh: reply.error, en: reply.error } : syncTexts.localSaveFailed)
        return
      }
      deps.notify(reply.path !== null ? syncTexts.keySaved(reply.path) : syncTexts.keyExported)
    },

    enableSync() {
      if (!canSync()) return false
      profiles.updateSyncSettings({ enabled: true })
      notify()
      void syncCycle(true)
      return true
    },

    syncNow: () => syncCycle(true),
    syncCycle,
  }
}

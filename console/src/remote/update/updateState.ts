// The update state of the console: what a check found, the status text beside it, the
// confirmation dialog, the install run and the notice of a rollback. Its texts are pairs: the
// components show the language of the moment.
import type { Bilingual } from '../../log/types'
import type { NoticeUpdate } from './noticeManifest'
import { downloadedText, updateTexts } from './updateTexts'
import type { InstallBlock, ProgressEvent, RolledBack, WindowUpdate } from './windowUpdater'

export { downloadedText, updateTexts }

export interface AvailableUpdate {
  /** The version text shown in the row. */
  version: string
  /** Null for an update that only the download page offers. */
  handle: string | null
  /** Whether the updater can download and install it here. */
  installable: boolean
  /** Why an update from the updater cannot be installed here. */
  reason: InstallBlock
}

export interface UpdateState {
  available: AvailableUpdate | null
  /** Null when there is nothing to say. */
  status: Bilingual | null
  confirming: boolean
  installing: boolean
  /** The new version is in place: nothing more can be installed until the program starts again. */
  installed: boolean
  /** Why the last install failed, in the updater's own words; '' when none failed. */
  failureReason: string
  /** The new version failed its first start and this one was put back; said once, until closed. */
  rolledBack: RolledBack | null
}

/** The blank state a console starts with. */
export function initialUpdateState(): UpdateState {
  return { available: null, status: null, confirming: false, installing: false, installed: false, failureReason: '', rolledBack: null }
}

export interface UpdateControllerDeps {
  /** Where versions come from: the window's updater, or else the notice manifest. */
  check(): Promise<AvailableUpdate | null>
  /** The window's updater; null outside the window, where nothing can be installed. */
  installer: {
    downloadAndInstall(handle: string, onProgress: (event: ProgressEvent) => void): Promise<void>
    restart(): Promise<void>
  } | null
  /** Writes the log backup; throws when it could not be stored. */
  backup(): Promise<void>
  /** Stores every pending write of the page before the program restarts; throws when that failed. */
  flushPending(): Promise<void>
  /** Tells the window the console has started; gives the rollback it has to report, if any. */
  confirmStart?(): Promise<RolledBack | null>
  onChange(state: Readonly<UpdateState>): void
}

export interface UpdateController {
  readonly state: Readonly<UpdateState>
  check(manual: boolean): Promise<void>
  openConfirm(): void
  closeConfirm(): void
  install(): Promise<void>
  dismiss(): void
  /** After the console's start-up: confirms a healthy start and learns of a rollback. */
  started(): Promise<void>
  closeNotice(): void
}

export function fromWindowUpdate(update: WindowUpdate | null): AvailableUpdate | null {
  if (update === null) return null
  return { version: update.version, handle: update.handle, installable: update.installable, reason: update.reason }
}

export function fromNoticeUpdate(update: NoticeUpdate | null): AvailableUpdate | null {
  if (update === null) return null
  return { version: update.version, handle: null, installable: false, reason: '' }
}

export function createUpdateController(deps: UpdateControllerDeps): UpdateController {
  const state: UpdateState = initialUpdateState()
  const change = (patch: Partial<UpdateState>): void => {
    Object.assign(state, patch)
    deps.onChange({ ...state })
  }
  const canInstall = (): boolean =>
    deps.installer !== null && state.available !== null && state.available.installable && state.available.handle !== null && !state.installing && !state.installed

  return {
    state,

    async check(manual) {
      change({ status: manual ? updateTexts.checking : null, failureReason: '' })
      try {
        const available = await deps.check()
        change({ available, status: available !== null || !manual ? null : updateTexts.upToDate })
      } catch {
        // Never a notice: the automatic check stays silent, the manual one says so beside its button.
        change({ status: manual ? updateTexts.checkFailed : null })
      }
    },

    openConfirm() {
      if (canInstall()) change({ confirming: true })
    },

    closeConfirm() {
      if (state.confirming) change({ confirming: false })
    },

    async install() {
      if (!canInstall() || deps.installer === null) return
      const installer = deps.installer
      const handle = state.available!.handle!
      change({ confirming: false, installing: true, failureReason: '' })
      let installed = false
      try {
        await deps.backup()
        let received = 0
        await installer.downloadAndInstall(handle, (event) => {
          if (event.event === 'start') change({ status: updateTexts.downloading })
          else if (event.event === 'progress') {
            received += event.chunkLength
            change({ status: downloadedText(received) })
          } else change({ status: updateTexts.verifying })
        })
        // From here on the folders are swapped: a failure no longer means "nothing installed".
        installed = true
        change({ installed: true })
        // The restart leaves the page: whatever it has not stored yet would be lost.
        await deps.flushPending()
        await installer.restart()
      } catch (error) {
        // The fixed text says what the operator can do; the reason says why (a refused signature).
        change({
          status: installed ? updateTexts.restartFailed : updateTexts.installFailed,
          failureReason: error instanceof Error ? error.message.trim() : '',
        })
      } finally {
        change({ installing: false })
      }
    },

    dismiss() {
      if (state.installing || state.available === null) return
      change({ available: null, confirming: false })
    },

    async started() {
      if (deps.confirmStart === undefined) return
      try {
        const rolledBack = await deps.confirmStart()
        if (rolledBack !== null) change({ rolledBack })
      } catch {
        // An older host without the command, or a page outside the window: nothing to confirm.
      }
    },

    closeNotice() {
      if (state.rolledBack !== null) change({ rolledBack: null })
    },
  }
}

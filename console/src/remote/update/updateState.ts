// The update state of the console: what a check found, the status text beside it, the
// confirmation dialog and the install run. Its texts are Chinese only, whatever the language.
import type { NoticeUpdate } from './noticeManifest'
import type { InstallBlock, ProgressEvent, WindowUpdate } from './windowUpdater'

export const updateTexts = {
  checking: '正在检查更新…',
  upToDate: '当前已是最新版本',
  checkFailed: '暂时无法检查更新，请稍后重试',
  downloading: '正在下载更新…',
  verifying: '下载完成，正在校验并安装…',
  installFailed: '更新失败，当前版本可继续使用。请重试或从官网下载。',
  // The new version is in place; only the restart into it failed.
  restartFailed: '已安装，重启失败。请关闭软件并重新启动，以使用新版本。',
} as const

const BYTES_PER_MB = 1_048_576

/** "已下载 3.5 MB" for 3,670,016 bytes: MiB with one decimal. */
export function downloadedText(bytes: number): string {
  return `已下载 ${(bytes / BYTES_PER_MB).toFixed(1)} MB`
}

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
  status: string
  confirming: boolean
  installing: boolean
  /** The new version is in place: nothing more can be installed until the program starts again. */
  installed: boolean
  /** Why the last install failed, in the updater's own words; '' when none failed. */
  failureReason: string
}

/** The blank state a console starts with. */
export function initialUpdateState(): UpdateState {
  return { available: null, status: '', confirming: false, installing: false, installed: false, failureReason: '' }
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
  onChange(state: Readonly<UpdateState>): void
}

export interface UpdateController {
  readonly state: Readonly<UpdateState>
  check(manual: boolean): Promise<void>
  openConfirm(): void
  closeConfirm(): void
  install(): Promise<void>
  dismiss(): void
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
      change({ status: manual ? updateTexts.checking : '', failureReason: '' })
      try {
        const available = await deps.check()
        change({ available, status: available !== null || !manual ? '' : updateTexts.upToDate })
      } catch {
        // Never a notice: the automatic check stays silent, the manual one says so beside its button.
        change({ status: manual ? updateTexts.checkFailed : '' })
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
  }
}

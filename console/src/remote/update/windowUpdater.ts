// The window's updater, reached through the command channel: it reads the signed release
// manifest, downloads and verifies the package, installs it and restarts the program.
import type { HostCommands } from '../../platform/hostCommands'

export const UPDATE_PROGRESS_CHANNEL = 'update-progress'

export type InstallBlock = '' | 'system-install'

export interface WindowUpdate {
  /** Names this update in the later commands. */
  handle: string
  currentVersion: string
  version: string
  date: string
  notes: string
  /** False when this installation cannot be changed by the program (a system package). */
  installable: boolean
  reason: InstallBlock
}

export type ProgressEvent = { event: 'start'; contentLength: number | null } | { event: 'progress'; chunkLength: number } | { event: 'finish' }

/** A reply of the host that the console cannot read; reported like the updater's own errors. */
export class BadUpdaterReply extends Error {
  constructor(message: string) {
    super(message)
    this.name = 'BadUpdaterReply'
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '')

/** The check command's reply: null is no update; an update needs a handle and a version. */
export function readCheckReply(value: unknown): WindowUpdate | null {
  if (value === null) return null
  if (!isObject(value)) throw new BadUpdaterReply('the update check answered something that is not an object')
  const { handle, version } = value
  if (typeof handle !== 'string' || handle === '' || typeof version !== 'string' || version === '') {
    throw new BadUpdaterReply('the update check answered without a handle or a version')
  }
  const reason: InstallBlock = value.reason === 'system-install' ? 'system-install' : ''
  return {
    handle,
    version,
    currentVersion: text(value.currentVersion),
    date: text(value.date),
    notes: text(value.notes),
    // An installation the host says it cannot change is never offered for install.
    installable: value.installable === true && reason === '',
    reason,
  }
}

const byteCount = (value: unknown): number | null =>
  typeof value === 'number' && Number.isFinite(value) && value >= 0 ? Math.floor(value) : null

/** One progress event of the host, or null for anything else on the channel. */
export function readProgressEvent(value: unknown): ProgressEvent | null {
  if (!isObject(value)) return null
  switch (value.event) {
    case 'start':
      return { event: 'start', contentLength: byteCount(value.contentLength) }
    case 'progress': {
      const chunkLength = byteCount(value.chunkLength)
      return chunkLength === null ? null : { event: 'progress', chunkLength }
    }
    case 'finish':
      return { event: 'finish' }
    default:
      return null
  }
}

/** A new version that failed its first start, and the version that was put back in its place. */
export interface RolledBack {
  version: string
  previousVersion: string
}

/** The started command's reply: the rollback to report, or null for none (or a reply it cannot read). */
export function readStartedReply(value: unknown): RolledBack | null {
  if (!isObject(value) || !isObject(value.rolledBack)) return null
  const { version, previousVersion } = value.rolledBack
  if (typeof version !== 'string' || version === '' || typeof previousVersion !== 'string' || previousVersion === '') return null
  return { version, previousVersion }
}

export interface WindowUpdater {
  check(): Promise<WindowUpdate | null>
  /** Resolves once the package has been verified and installed; `onProgress` sees the download's events. */
  downloadAndInstall(handle: string, onProgress: (event: ProgressEvent) => void): Promise<void>
  restart(): Promise<void>
  /** The console has loaded and run its start-up: the window's healthy start after an update. */
  started(): Promise<RolledBack | null>
}

/** Subscribes to the payloads of one host event channel; returns the unsubscriber. */
export type HostEventSubscribe = (channel: string, handler: (payload: unknown) => void) => () => void

export function createWindowUpdater(host: HostCommands, subscribe: HostEventSubscribe): WindowUpdater {
  return {
    async check() {
      return readCheckReply(await host.invoke('update.check', null))
    },
    async downloadAndInstall(handle, onProgress) {
      const stop = subscribe(UPDATE_PROGRESS_CHANNEL, (payload) => {
        const event = readProgressEvent(payload)
        if (event !== null) onProgress(event)
      })
      try {
        const reply = await host.invoke('update.downloadAndInstall', { handle })
        if (!isObject(reply) || reply.installed !== true) throw new BadUpdaterReply('the updater did not report the update as installed')
      } finally {
        stop()
      }
    },
    async restart() {
      await host.invoke('update.restart', null)
    },
    async started() {
      return readStartedReply(await host.invoke('update.started', null))
    },
  }
}

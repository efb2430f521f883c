// The update controller as the console uses it: inside the window its versions come from the
// window's updater, outside from the notice manifest under the remote service base.
import type { HostCommands } from '../../platform/hostCommands'
import type { RemoteService } from '../remoteService'
import { writeUpdateBackup, type BackupStore } from './backup'
import { fetchNoticeUpdate } from './noticeManifest'
import { createUpdateController, fromNoticeUpdate, fromWindowUpdate, type UpdateController, type UpdateState } from './updateState'
import { createWindowUpdater, type HostEventSubscribe } from './windowUpdater'

export interface ConsoleUpdaterDeps {
  /** The window's command channel, null outside the window. */
  host: HostCommands | null
  subscribe: HostEventSubscribe
  /** The remote service of the installation as it is known at the moment of the check. */
  remote(): Pick<RemoteService, 'getJson'>
  allowedHosts(): readonly string[]
  store: BackupStore
  now(): Date
  /** Hands every state's pending document to the store, so the backup holds the last check-in too. */
  writePending(): void
  /** Stores every pending write of the page; throws when that failed. */
  flushPending(): Promise<void>
  onChange(state: Readonly<UpdateState>): void
}

export function createConsoleUpdater(deps: ConsoleUpdaterDeps): UpdateController {
  const updater = deps.host === null ? null : createWindowUpdater(deps.host, deps.subscribe)
  return createUpdateController({
    check: async () =>
      updater !== null ? fromWindowUpdate(await updater.check()) : fromNoticeUpdate(await fetchNoticeUpdate(deps.remote(), deps.allowedHosts())),
    installer: updater,
    backup: () => {
      deps.writePending()
      return writeUpdateBackup(deps.store, deps.now())
    },
    flushPending: deps.flushPending,
    confirmStart: updater !== null ? () => updater.started() : undefined,
    onChange: deps.onChange,
  })
}

/** The automatic check at start runs only for the program's own address by IP, or a page opened from a file. */
export function checksAtStart(href: string): boolean {
  try {
    const url = new URL(href)
    return url.protocol === 'file:' || url.hostname === '127.0.0.1'
  } catch {
    return false
  }
}

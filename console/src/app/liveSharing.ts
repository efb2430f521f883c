// Joins the live check-in list to the activity and the saves: the share is read for the current
// activity at start, New ends it, and the dialog is told what sharing still needs.
import { shallowRef, type Ref } from 'vue'
import type { Bilingual } from '../log/types'
import type { KeyValueStore } from '../platform/keyValueStore'
import { createLiveShare, liveShareTexts, shareBlocker, type LiveShare, type LiveShareView } from '../remote/liveShare'
import type { RemoteService } from '../remote/remoteService'
import type { ConsoleState } from './consoleState'

export interface LiveSharingDeps {
  state: Pick<ConsoleState, 'activityWireId' | 'onNewActivity'>
  store: Pick<KeyValueStore, 'get' | 'set' | 'remove'>
  /** The store key of the current activity's share. */
  storeKey(): string
  remote(): RemoteService
  key(): string
  installId(): string
  /** Whether a server save succeeded in this activity, and whether Auto Save is on. */
  saveState(): { serverSaved: boolean; autoSave: boolean }
  copyText(text: string): Promise<boolean>
  now(): Date
  notify(message: Bilingual): void
}

/** What the band's button and its dialog show and do. */
export interface LiveSharing {
  view: Readonly<Ref<LiveShareView>>
  /** What keeps the operator from sharing now, or null. */
  blocker(): Bilingual | null
  /** Shared, but the saves that update the list are off. */
  stale(): boolean
  share(): void
  stop(): void
  /** Copies the link; gives what to say. */
  copy(): Promise<Bilingual>
}

export function createLiveSharing(deps: LiveSharingDeps): { live: LiveShare; controls: LiveSharing; dispose(): void } {
  const live = createLiveShare({
    store: deps.store,
    storeKey: deps.storeKey,
    remote: deps.remote,
    key: deps.key,
    activityWireId: () => deps.state.activityWireId.value,
    installId: deps.installId,
    now: deps.now,
    notify: deps.notify,
  })
  const view = shallowRef<LiveShareView>({ ...live.view })
  const stopView = live.subscribe(() => {
    view.value = { ...live.view }
  })
  live.load()
  const stopNew = deps.state.onNewActivity(() => live.closeForNew())

  return {
    live,
    controls: {
      view,
      blocker: () => shareBlocker({ configured: deps.remote().configured, key: deps.key(), serverSaved: deps.saveState().serverSaved }),
      stale: () => view.value.shared !== null && !deps.saveState().autoSave,
      share: () => void live.share(),
      stop: () => void live.stop(),
      async copy() {
        const link = view.value.shared?.link
        if (link === undefined) return liveShareTexts.copyFailed
        return (await deps.copyText(link)) ? liveShareTexts.copied : liveShareTexts.copyFailed
      },
    },
    dispose() {
      stopView()
      stopNew()
    },
  }
}

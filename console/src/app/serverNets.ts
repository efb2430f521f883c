// "On the server" in Recent nets: the nets this key saved on the remote service, listed when the
// list opens, and one opened as a new local activity. Joins the remote calls, the key, the local
// store and the page address; the view is one plain object replaced on every change.
import { shallowRef, type Ref } from 'vue'
import { activityAddress } from '../log/activityHistory'
import { keepSavedNet, savedNetTexts } from '../log/savedNet'
import type { Bilingual } from '../log/types'
import type { KeyValueStore } from '../platform/keyValueStore'
import { RemoteFailure, type RemoteService } from '../remote/remoteService'
import { fetchServerNet, listServerNets, serverNetTexts, type ServerNetsView } from '../remote/serverNets'

export interface ServerNetsDeps {
  remote(): RemoteService
  /** The verification key held at this moment; '' when none. */
  key(): string
  store: KeyValueStore
  /** Writes what is still unwritten; true when everything is stored. */
  flushStore(): Promise<boolean>
  /** The default name of a net without one, in the language and on the day of this moment. */
  defaultName(): string
  newId(): string
  /** The current activity's id (null: the default activity); never given to a net from the server. */
  currentActivityId(): string | null
  /** Leaves for another address of the console (opens the kept activity). */
  navigate(path: string): void
}

export interface ServerNets {
  view: Readonly<Ref<ServerNetsView>>
  /** The first page again; called when Recent nets opens. */
  load(): Promise<void>
  /** The next page, added below. */
  more(): Promise<void>
  open(id: string): Promise<void>
}

const EMPTY: ServerNetsView = { available: false, loading: false, nets: [], total: 0, error: null, opening: null, openError: null }

/** The failure's own text after what failed, or the text alone when the failure names nothing. */
export function failureText(what: Bilingual, error: unknown): Bilingual {
  const texts: Bilingual | null =
    error instanceof RemoteFailure
      ? error.texts
      : error instanceof Error && error.message !== ''
        ? { zh: error.message, en: error.message }
        : null
  if (texts === null) return what
  const bare = (s: string) => s.replace(/[。.]\s*$/, '')
  return { zh: `${bare(what.zh)}：${texts.zh}`, en: `${bare(what.en)}: ${texts.en}` }
}

export function createServerNets(deps: ServerNetsDeps): ServerNets {
  const view = shallowRef<ServerNetsView>({ ...EMPTY })
  const update = (change: Partial<ServerNetsView>): void => {
    view.value = { ...view.value, ...change }
  }
  // A list asked for again (the dialog reopened) makes every earlier answer stale.
  let round = 0

  async function page(offset: number): Promise<void> {
    const key = deps.key()
    if (key.trim() === '') {
      view.value = { ...EMPTY }
      return
    }
    const mine = ++round
    update({ available: true, loading: true, error: null, ...(offset === 0 ? { openError: null } : {}) })
    try {
      const result = await listServerNets(deps.remote(), key, offset)
      if (mine !== round) return
      const nets = offset === 0 ? result.nets : [...view.value.nets, ...result.nets.filter((n) => !view.value.nets.some((m) => m.id === n.id))]
      update({ loading: false, nets, total: result.total })
    } catch (error) {
      if (mine !== round) return
      update({ loading: false, error: failureText(serverNetTexts.listFailed, error), ...(offset === 0 ? { nets: [], total: 0 } : {}) })
    }
  }

  return {
    view,
    load: () => page(0),
    more: () => page(view.value.nets.length),
    async open(id) {
      if (view.value.opening !== null) return
      update({ opening: id, openError: null })
      try {
        const save = await fetchServerNet(deps.remote(), deps.key(), id)
        const kept = keepSavedNet(deps.store, save, deps.defaultName(), deps.newId, deps.currentActivityId())
        if (!kept.ok) {
          update({ opening: null, openError: kept.error })
          return
        }
        if (!(await deps.flushStore())) {
          update({ opening: null, openError: savedNetTexts.storeRefused })
          return
        }
        update({ opening: null })
        deps.navigate(activityAddress(kept.id))
      } catch (error) {
        update({ opening: null, openError: failureText(serverNetTexts.openFailed, error) })
      }
    },
  }
}

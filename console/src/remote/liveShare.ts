// The live check-in list of the current net: shared on the remote service under an unguessable
// token, kept with the activity across restarts until it is stopped or the net is closed with
// New. The service's replies are untrusted: the token goes through the same form check it makes.
import QRCode from 'qrcode'
import type { Bilingual } from '../log/types'
import type { KeyValueStore } from '../platform/keyValueStore'
import { PROFILE_KEY_HEADER } from './keyRules'
import { RemoteFailure, type RemoteService } from './remoteService'

export const LIVE_SHARE_BASE_KEY = 'corvane-live-share-v1'
export const LIVE_PATHS = { share: '/api/live', stop: '/api/live/stop' } as const
export const LIVE_SHARE_TIMEOUT_MS = 15_000
const TOKEN_FORM = /^[A-Za-z0-9_-]{48}$/

export const liveShareTexts = {
  noService: { zh: '未设置远程服务地址，无法分享名单', en: 'No remote service is set up, so the list cannot be shared.' },
  noKey: { zh: '分享名单需要验证密钥：请先注册并导入验证密钥', en: 'Sharing needs your verification key: register and import it first.' },
  notSaved: { zh: '请先把这个台网保存到服务器（点“保存”），再分享名单', en: 'Save this net to the server first (press Save), then share it.' },
  explain: {
    zh: '听众用手机打开链接或扫描二维码，即可看到签到名单（序号、呼号、时间、QTH），每次自动保存后更新。备注、设备、功率和天线不会分享。',
    en: 'Listeners open the link or scan the QR code to see the check-in list (serial, callsign, time, QTH), updated after every auto-save. Notes, devices, power and antennas are never shared.',
  },
  autoSaveOff: { zh: '自动保存已关闭：名单不会更新，请勾选“自动保存”', en: 'Auto Save is off: the list will not update. Tick Auto Save.' },
  noKeyToStop: {
    zh: '停止分享需要验证密钥：请先导入验证密钥，链接在此之前仍然有效',
    en: 'Stopping needs your verification key: import it first. Until then the link keeps working.',
  },
  shareFailed: { zh: '分享名单失败', en: 'Could not share the list.' },
  stopFailed: { zh: '停止分享失败', en: 'Could not stop sharing.' },
  stopped: { zh: '名单已停止分享', en: 'Sharing has ended.' },
  shared: { zh: '名单已分享，链接可以发给听众', en: 'The list is shared: send the link to the listeners.' },
  copied: { zh: '链接已复制', en: 'Link copied.' },
  copyFailed: { zh: '无法复制，请选中链接后手动复制', en: 'Could not copy: select the link and copy it yourself.' },
  badReply: { zh: '服务器返回的分享链接无法使用', en: 'The server sent a share link that cannot be used.' },
} as const satisfies Record<string, Bilingual>

export function liveHttpFailed(status: number): Bilingual {
  return { zh: `分享名单失败：HTTP ${status}`, en: `Sharing failed: HTTP ${status}` }
}

/** What is kept with the activity while its list is shared. */
export interface StoredShare {
  token: string
  link: string
  sharedAt: string
}

/** The stored share, or null when there is none or it cannot be used. */
export function readStoredShare(text: string | null): StoredShare | null {
  if (text === null) return null
  let value: unknown
  try {
    value = JSON.parse(text)
  } catch {
    return null
  }
  if (typeof value !== 'object' || value === null) return null
  const { token, link, sharedAt } = value as Record<string, unknown>
  if (typeof token !== 'string' || !TOKEN_FORM.test(token) || typeof link !== 'string' || !link.endsWith(`/live/${token}`)) return null
  return { token, link, sharedAt: typeof sharedAt === 'string' ? sharedAt : '' }
}

/** The listeners' address of a token under the service's base, or null when no base is set. */
export function liveLink(remote: Pick<RemoteService, 'urlOf'>, token: string): string | null {
  return remote.urlOf(`/live/${token}`)
}

/** What keeps the operator from sharing now, or null. */
export function shareBlocker(state: { configured: boolean; key: string; serverSaved: boolean }): Bilingual | null {
  if (!state.configured) return liveShareTexts.noService
  if (state.key.trim() === '') return liveShareTexts.noKey
  if (!state.serverSaved) return liveShareTexts.notSaved
  return null
}

/** The QR code of a text as one SVG path of unit squares on a grid of `size` (quiet zone included). */
export function qrCodePath(text: string, quiet = 2): { size: number; path: string } {
  const { modules } = QRCode.create(text, { errorCorrectionLevel: 'M' })
  const n = modules.size
  let path = ''
  for (let y = 0; y < n; y++) {
    for (let x = 0; x < n; x++) {
      if (modules.get(y, x)) path += `M${x + quiet} ${y + quiet}h1v1h-1z`
    }
  }
  return { size: n + 2 * quiet, path }
}

export interface LiveShareView {
  shared: StoredShare | null
  busy: boolean
  /** The last failure, said in the dialog; cleared by the next attempt. */
  error: Bilingual | null
}

export interface LiveShareDeps {
  store: Pick<KeyValueStore, 'get' | 'set' | 'remove'>
  /** The store key of the current activity's share. */
  storeKey(): string
  remote(): RemoteService
  /** The verification key held now; '' when none. */
  key(): string
  /** The id the saves send ("default" for the default activity). */
  activityWireId(): string
  installId(): string
  now(): Date
  notify(message: Bilingual): void
}

export interface LiveShare {
  readonly view: Readonly<LiveShareView>
  subscribe(listener: () => void): () => void
  /** Reads the current activity's share from the store. */
  load(): void
  share(): Promise<void>
  stop(): Promise<void>
  /** New closes the net: its share ends on the service (when it can) and is forgotten here. */
  closeForNew(): void
}

function failureText(error: unknown, fallback: Bilingual): Bilingual {
  if (error instanceof RemoteFailure) return error.texts
  return fallback
}

export function createLiveShare(deps: LiveShareDeps): LiveShare {
  const view: LiveShareView = { shared: null, busy: false, error: null }
  const listeners = new Set<() => void>()
  const changed = (): void => listeners.forEach((listener) => listener())
  // The key the loaded share lives under: New moves storeKey() on before this one is removed.
  let loadedKey = ''

  const keyHeaders = (): Record<string, string> => ({ [PROFILE_KEY_HEADER]: deps.key().trim() })

  async function postStop(remote: RemoteService, token: string): Promise<'ended' | 'gone'> {
    try {
      await remote.postEnvelope({
        path: LIVE_PATHS.stop,
        body: { token },
        headers: keyHeaders(),
        timeoutMs: LIVE_SHARE_TIMEOUT_MS,
        httpFailure: liveHttpFailed,
        refused: liveShareTexts.stopFailed,
      })
      return 'ended'
    } catch (error) {
      // Already ended there (or never known): nothing is left to stop.
      if (error instanceof RemoteFailure && error.reply?.status === 404) return 'gone'
      throw error
    }
  }

  return {
    view,
    subscribe(listener) {
      listeners.add(listener)
      return () => listeners.delete(listener)
    },

    load() {
      loadedKey = deps.storeKey()
      view.shared = readStoredShare(deps.store.get(loadedKey))
      view.error = null
      changed()
    },

    async share() {
      if (view.busy || view.shared !== null) return
      const remote = deps.remote()
      view.busy = true
      view.error = null
      changed()
      try {
        const reply = await remote.postEnvelope({
          path: LIVE_PATHS.share,
          body: { activityId: deps.activityWireId(), installId: deps.installId() },
          headers: keyHeaders(),
          timeoutMs: LIVE_SHARE_TIMEOUT_MS,
          httpFailure: liveHttpFailed,
          refused: liveShareTexts.shareFailed,
        })
        const token = typeof reply.token === 'string' && TOKEN_FORM.test(reply.token) ? reply.token : null
        const link = token === null ? null : liveLink(remote, token)
        if (token === null || link === null) throw new RemoteFailure(liveShareTexts.badReply)
        const stored: StoredShare = { token, link, sharedAt: deps.now().toISOString() }
        // Written where the share was asked for, even if the operator moved on meanwhile.
        deps.store.set(loadedKey, JSON.stringify(stored))
        view.shared = stored
        deps.notify(liveShareTexts.shared)
      } catch (error) {
        view.error = failureText(error, liveShareTexts.shareFailed)
      } finally {
        view.busy = false
        changed()
      }
    },

    async stop() {
      const shared = view.shared
      if (view.busy || shared === null) return
      if (deps.key().trim() === '') {
        view.error = liveShareTexts.noKeyToStop
        changed()
        return
      }
      view.busy = true
      view.error = null
      changed()
      try {
        await postStop(deps.remote(), shared.token)
        deps.store.remove(loadedKey)
        view.shared = null
        deps.notify(liveShareTexts.stopped)
      } catch (error) {
        // Still shared: the link keeps working until a stop gets through.
        view.error = failureText(error, liveShareTexts.stopFailed)
      } finally {
        view.busy = false
        changed()
      }
    },

    closeForNew() {
      const shared = view.shared
      if (loadedKey !== '') deps.store.remove(loadedKey)
      view.shared = null
      view.error = null
      view.busy = false
      if (shared !== null && deps.key().trim() === '') {
        deps.notify(liveShareTexts.noKeyToStop)
      } else if (shared !== null) {
        const remote = deps.remote()
        postStop(remote, shared.token).catch((error: unknown) => {
          // The old net's page goes on showing its last list; the operator is told.
          deps.notify(failureText(error, liveShareTexts.stopFailed))
        })
      }
      loadedKey = deps.storeKey()
      view.shared = readStoredShare(deps.store.get(loadedKey))
      changed()
    },
  }
}

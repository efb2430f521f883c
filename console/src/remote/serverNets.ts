// The nets this key saved on the remote service: the list (newest first, by pages) and one whole
// save. Replies are untrusted: every member goes through a normaliser, never a cast.
import type { Bilingual } from '../log/types'
import { REMOTE_PATHS, RemoteFailure, remoteTexts, type RemoteService } from './remoteService'

/** Nets asked for at once; the service gives at most this many per page too. */
export const SERVER_NETS_PAGE = 50
/** A list or a save that takes longer than this gives up with the time-out text. */
export const SERVER_NETS_TIMEOUT_MS = 15_000

export interface ServerNetSummary {
  /** The id to read the net back with. */
  id: string
  /** The activity id the console sent ("default" for the default activity). */
  activityId: string
  name: string
  controlCallsign: string
  recordCount: number
  firstSavedAt: string
  lastSavedAt: string
}

export interface ServerNetPage {
  nets: ServerNetSummary[]
  /** Every net of this key on the service. */
  total: number
}

/** One save as it was sent; header and records are still untrusted. */
export interface ServerNetSave {
  id: string
  activityId: string
  activityConfig: unknown
  records: unknown
  lastSavedAt: string
}

/** What the section shows. */
export interface ServerNetsView {
  /** False while no verification key is held: the section is not shown. */
  available: boolean
  loading: boolean
  nets: readonly ServerNetSummary[]
  total: number
  /** Why the list could not be read; the section says it in place of the list. */
  error: Bilingual | null
  /** The net being fetched to be opened. */
  opening: string | null
  /** Why the chosen net could not be opened; nothing local was changed. */
  openError: Bilingual | null
}

export const serverNetTexts = {
  title: { zh: '服务器上的记录', en: 'On the server' },
  loading: { zh: '正在读取服务器上的记录…', en: 'Reading the nets on the server…' },
  empty: { zh: '服务器上还没有用这个验证密钥保存的记录', en: 'No nets are saved on the server with this key yet.' },
  retry: { zh: '重试', en: 'Retry' },
  opening: { zh: '正在打开…', en: 'Opening…' },
  openHint: { zh: '打开后作为新的本地活动，本机已有的日志不会被覆盖', en: 'Opens as a new local net; no log on this computer is replaced.' },
  noKey: { zh: '导入验证密钥后，可在这里打开服务器上保存的记录', en: 'Import your verification key to open the nets saved on the server.' },
  listFailed: { zh: '读取服务器上的记录失败', en: 'Could not read the nets on the server.' },
  openFailed: { zh: '从服务器打开记录失败', en: 'Could not open the net from the server.' },
  notSave: { zh: '服务器返回的记录无法读取', en: 'The server sent a net that cannot be read.' },
} as const satisfies Record<string, Bilingual>

/** "YYYY-MM-DD HH:MM" in local time; the text as sent when it is no time. */
export function localSaveTime(iso: string): string {
  const at = Date.parse(iso)
  if (Number.isNaN(at)) return iso
  const d = new Date(at)
  const two = (n: number) => String(n).padStart(2, '0')
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`
}

export function lastSavedText(iso: string): Bilingual {
  const at = localSaveTime(iso)
  return { zh: `最后保存 ${at}`, en: `Last saved ${at}` }
}

export function moreNetsText(left: number): Bilingual {
  return { zh: `更多（还有 ${left} 条）`, en: `More (${left} left)` }
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '')
const count = (value: unknown): number => (typeof value === 'number' && Number.isInteger(value) && value >= 0 ? value : 0)
const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value)

/** A list entry without a usable id cannot be opened and is left out. */
export function normaliseNetSummary(value: unknown): ServerNetSummary | null {
  if (!isObject(value)) return null
  const id = text(value.id).trim()
  if (id === '') return null
  return {
    id,
    activityId: text(value.activityId),
    name: text(value.name),
    controlCallsign: text(value.controlCallsign),
    recordCount: count(value.recordCount),
    firstSavedAt: text(value.firstSavedAt),
    lastSavedAt: text(value.lastSavedAt),
  }
}

export function normaliseNetPage(members: Record<string, unknown>): ServerNetPage {
  const nets = (Array.isArray(members.nets) ? members.nets : []).map(normaliseNetSummary).filter((n): n is ServerNetSummary => n !== null)
  return { nets, total: Math.max(count(members.total), nets.length) }
}

/** Null when the reply holds no save with a header object and a record list. */
export function normaliseNetSave(id: string, members: Record<string, unknown>): ServerNetSave | null {
  const save = members.save
  if (!isObject(save) || !isObject(save.activityConfig) || !Array.isArray(save.records)) return null
  return {
    id: text(members.id) || id,
    activityId: text(save.activityId),
    activityConfig: save.activityConfig,
    records: save.records,
    lastSavedAt: text(members.lastSavedAt),
  }
}

// The caller puts what failed in front; these say only why.
export function serverNetsHttpFailure(status: number): Bilingual {
  if (status === 401 || status === 403) {
    return { zh: `服务器不接受这个验证密钥（HTTP ${status}）`, en: `The server does not accept this verification key (HTTP ${status})` }
  }
  return { zh: `HTTP ${status}`, en: `HTTP ${status}` }
}

function keyHeaders(key: string): Record<string, string> {
  const trimmed = key.trim()
  if (trimmed === '') throw new RemoteFailure(serverNetTexts.noKey)
  return { 'x-ham-profile-key': trimmed }
}

/** Throws `RemoteFailure` with the text to show. */
export async function listServerNets(remote: RemoteService, key: string, offset = 0, limit = SERVER_NETS_PAGE): Promise<ServerNetPage> {
  if (!remote.configured) throw new RemoteFailure(remoteTexts.notConfigured)
  const members = await remote.getEnvelope({
    path: `${REMOTE_PATHS.checkins}?limit=${limit}&offset=${Math.max(0, Math.floor(offset))}`,
    headers: keyHeaders(key),
    timeoutMs: SERVER_NETS_TIMEOUT_MS,
    httpFailure: serverNetsHttpFailure,
    refused: serverNetTexts.listFailed,
  })
  return normaliseNetPage(members)
}

/** Throws `RemoteFailure` with the text to show. */
export async function fetchServerNet(remote: RemoteService, key: string, id: string): Promise<ServerNetSave> {
  if (!remote.configured) throw new RemoteFailure(remoteTexts.notConfigured)
  const members = await remote.getEnvelope({
    path: `${REMOTE_PATHS.checkins}/${encodeURIComponent(id)}`,
    headers: keyHeaders(key),
    timeoutMs: SERVER_NETS_TIMEOUT_MS,
    httpFailure: serverNetsHttpFailure,
    refused: serverNetTexts.openFailed,
  })
  const save = normaliseNetSave(id, members)
  if (save === null) throw new RemoteFailure(serverNetTexts.notSave)
  return save
}

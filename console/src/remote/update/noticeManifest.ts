// The small notice manifest read outside the window: which version is out and where to get it.
// Nothing can be installed from it; the operator is pointed to the download page.
import { REMOTE_PATHS, type RemoteService } from '../remoteService'
import { isNewerVersion, PROGRAM_VERSION } from './version'

export const NOTICE_TIMEOUT_MS = 8000

/** A manifest that cannot be used; the check reports it like a network failure. */
export class BadNoticeManifest extends Error {
  constructor(message: string) {
    super(message)
    this.name = 'BadNoticeManifest'
  }
}

export interface NoticeUpdate {
  /** The text shown: `displayVersion` when the manifest names one, else `version`. */
  version: string
  downloadPage: string
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

/** A download page the notice may name: HTTPS on one of the allowed hosts, compared exactly. */
export function allowedDownloadPage(text: unknown, allowedHosts: readonly string[]): boolean {
  if (typeof text !== 'string') return false
  let url: URL
  try {
    url = new URL(text)
  } catch {
    return false
  }
  return url.protocol === 'https:' && allowedHosts.includes(url.host)
}

/**
 * The update a parsed manifest announces, null when its version is not newer than `current`.
 * Throws BadNoticeManifest for a manifest that is no object, has no version text, or names a
 * download page that is not allowed.
 */
export function readNoticeManifest(value: unknown, allowedHosts: readonly string[], current: string = PROGRAM_VERSION): NoticeUpdate | null {
  if (!isObject(value)) throw new BadNoticeManifest('the notice manifest is not a JSON object')
  const { version, displayVersion, downloadPage } = value
  if (typeof version !== 'string') throw new BadNoticeManifest('the notice manifest names no version')
  if (!isNewerVersion(version, current)) return null
  if (!allowedDownloadPage(downloadPage, allowedHosts)) {
    throw new BadNoticeManifest('the notice manifest names a download page on a host that is not allowed')
  }
  const shown = typeof displayVersion === 'string' && displayVersion.trim() !== '' ? displayVersion.trim() : version
  return { version: shown, downloadPage: downloadPage as string }
}

/** GETs the notice manifest under the remote service base (no cache, 8 s) and reads it; throws on every failure. */
export async function fetchNoticeUpdate(
  remote: Pick<RemoteService, 'getJson'>,
  allowedHosts: readonly string[],
): Promise<NoticeUpdate | null> {
  const manifest = await remote.getJson({
    path: REMOTE_PATHS.noticeManifest,
    timeoutMs: NOTICE_TIMEOUT_MS,
    httpFailure: (status) => ({ zh: `更新通知返回 HTTP ${status}`, en: `The update notice answered HTTP ${status}` }),
  })
  return readNoticeManifest(manifest, allowedHosts)
}

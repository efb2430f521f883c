// The server save: the whole activity posted to the remote service's check-in endpoint.
import type { ActivityInfo, Bilingual, CheckinRecord } from '../../log/types'
import { REMOTE_PATHS, RemoteFailure, type RemoteService } from '../../remote/remoteService'
import { retryAfterMs } from '../../remote/retryAfter'
import { serverBusy, serverHttpFailed, saveTexts } from './saveTexts'

/** A save that waits longer than this for the service gives up with the time-out text. */
export const SERVER_SAVE_TIMEOUT_MS = 15_000

export interface ServerSaveClient {
  /** The console page's address. */
  url: string
  userAgent: string
  /** This installation's id, the one usage events carry: the service keeps "default" apart per install. */
  installId: string
}

export interface ServerSaveSource {
  /** "default" for the default activity. */
  activityId: string
  activity: ActivityInfo
  /** In list order, as held. */
  records: readonly CheckinRecord[]
  profileStats: unknown
  client: ServerSaveClient
  savedAt: Date
}

export interface ServerSaveBody {
  activityId: string
  activityConfig: ActivityInfo
  records: CheckinRecord[]
  profileStats: unknown
  client: { url: string; userAgent: string; installId: string; savedAt: string }
}

export function serverSaveBody(source: ServerSaveSource): ServerSaveBody {
  return {
    activityId: source.activityId,
    activityConfig: { ...source.activity },
    records: source.records.map((record) => ({ ...record })),
    profileStats: source.profileStats,
    client: {
      url: source.client.url,
      userAgent: source.client.userAgent,
      installId: source.client.installId,
      savedAt: source.savedAt.toISOString(),
    },
  }
}

export type ServerSaveOutcome =
  | { ok: true; recordCount: number; reply: Record<string, unknown> }
  /** `busyMs`: the service answered 429 and asks for this wait before the next try. */
  | { ok: false; error: Bilingual; busyMs?: number }

/** The number of records the service says it stored, else the number sent. */
function storedCount(reply: Record<string, unknown>, sent: number): number {
  const count = reply.recordCount
  return typeof count === 'number' && Number.isInteger(count) && count >= 0 ? count : sent
}

/** Never throws: every failure comes back with its text. */
export async function postServerSave(
  remote: RemoteService,
  body: ServerSaveBody,
  headers: Record<string, string>,
  timeoutMs = SERVER_SAVE_TIMEOUT_MS,
  nowMs: () => number = Date.now,
): Promise<ServerSaveOutcome> {
  try {
    const reply = await remote.postEnvelope({
      path: REMOTE_PATHS.checkins,
      body,
      headers,
      timeoutMs,
      httpFailure: serverHttpFailed,
      refused: saveTexts.serverFailed,
    })
    return { ok: true, recordCount: storedCount(reply, body.records.length), reply }
  } catch (error) {
    if (error instanceof RemoteFailure) {
      if (error.reply?.status === 429) {
        const busyMs = retryAfterMs(error.reply.retryAfter, nowMs())
        return { ok: false, error: serverBusy(busyMs, false), busyMs }
      }
      return { ok: false, error: error.texts }
    }
    const text = error instanceof Error && error.message !== '' ? error.message : String(error)
    return { ok: false, error: { zh: text, en: text } }
  }
}

// A net read back from the remote service, kept as a new activity of its own in the local store.
// Nothing stored is ever written over: the activity gets keys that hold nothing yet.
import type { KeyValueStore } from '../platform/keyValueStore'
import { activityKey, recordsKey, restoreActivity, serialiseActivity } from './activity'
import { normaliseRecordList, reconciledNextSerial } from './records'
import type { ActivityInfo, Bilingual, CheckinRecord } from './types'

export interface SavedNet {
  /** The activity id the save was sent with ("default" for a default activity). */
  activityId: string
  activityConfig: unknown
  records: unknown
}

export interface ActivityFromSave {
  activity: ActivityInfo
  records: CheckinRecord[]
  /** Entries of the saved list that were not records and were left out. */
  skipped: number
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i

/** The header and the log of a save, read as the console reads its own stored ones. */
export function activityFromSave(save: SavedNet, defaultName: string, newId: () => string): ActivityFromSave {
  const config = typeof save.activityConfig === 'object' && save.activityConfig !== null ? save.activityConfig : {}
  const { activity } = restoreActivity(JSON.stringify(config), defaultName)
  const { records, skipped } = normaliseRecordList(save.records, activity.serialStart, newId)
  activity.nextSerial = reconciledNextSerial(records, activity.nextSerial)
  return { activity, records, skipped }
}

function holdsActivity(store: Pick<KeyValueStore, 'get'>, id: string): boolean {
  return store.get(recordsKey(id)) !== null || store.get(activityKey(id)) !== null
}

/**
 * The id the new activity is kept under: the saved activity's own id when it is a UUID this
 * machine holds nothing under (so that later saves of it go on updating the same net on the
 * service), otherwise a new one.
 */
export function newActivityIdFor(store: Pick<KeyValueStore, 'get'>, savedId: string, newId: () => string, current: string | null): string {
  const taken = (id: string): boolean => id === current || holdsActivity(store, id)
  const own = savedId.trim().toLowerCase()
  if (UUID.test(own) && !taken(own)) return own
  for (;;) {
    const id = newId()
    if (!taken(id)) return id
  }
}

export type KeepOutcome = { ok: true; id: string; records: number; skipped: number } | { ok: false; error: Bilingual }

export const savedNetTexts = {
  storeRefused: {
    zh: '本地存储写入失败，未能保存从服务器打开的记录',
    en: 'Local storage refused the write; the net from the server was not kept.',
  },
} as const satisfies Record<string, Bilingual>

/**
 * Stores the save as a new activity, never under the current one's id (which may hold nothing
 * yet); the log first, then the header, and both or neither.
 */
export function keepSavedNet(store: KeyValueStore, save: SavedNet, defaultName: string, newId: () => string, current: string | null): KeepOutcome {
  const { activity, records, skipped } = activityFromSave(save, defaultName, newId)
  const id = newActivityIdFor(store, save.activityId, newId, current)
  try {
    store.set(recordsKey(id), JSON.stringify(records))
    store.set(activityKey(id), serialiseActivity(activity))
  } catch {
    // Keys of an id that held nothing: taking them back loses nothing.
    for (const key of [recordsKey(id), activityKey(id)]) {
      try {
        store.remove(key)
      } catch {
        // a store that refuses this too keeps a header without a log, which reads as an empty net
      }
    }
    return { ok: false, error: savedNetTexts.storeRefused }
  }
  return { ok: true, id, records: records.length, skipped }
}

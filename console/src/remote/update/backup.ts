// The copy of every net's log and header written before an update is installed, so that a failed
// install can never cost the operator a log. Nothing in the program reads it back.
import { ACTIVITY_KEY, RECORDS_KEY } from '../../log/activity'
import type { KeyValueStore } from '../../platform/keyValueStore'

export const BACKUP_KEY = 'ham-before-update-backup'
/** The records and headers of all activities: the default one and every `…-<id>` key. */
export const BACKUP_PREFIXES: readonly string[] = [RECORDS_KEY, ACTIVITY_KEY]

export interface UpdateBackup {
  /** ISO 8601 in UTC. */
  at: string
  data: Record<string, string>
}

export interface BackupStore extends Pick<KeyValueStore, 'get' | 'set' | 'keys'> {
  /** A durable store: true once everything set so far is stored. */
  flush?(): Promise<boolean>
}

export function buildUpdateBackup(store: Pick<KeyValueStore, 'get' | 'keys'>, now: Date): UpdateBackup {
  const data: Record<string, string> = {}
  for (const key of [...store.keys()].sort()) {
    if (!BACKUP_PREFIXES.some((prefix) => key.startsWith(prefix))) continue
    const text = store.get(key)
    if (text !== null) data[key] = text
  }
  return { at: now.toISOString(), data }
}

/** Writes the backup and waits until it is stored; throws when it could not be. */
export async function writeUpdateBackup(store: BackupStore, now: Date): Promise<void> {
  store.set(BACKUP_KEY, JSON.stringify(buildUpdateBackup(store, now)))
  if (store.flush !== undefined && !(await store.flush())) {
    throw new Error('the backup before the update could not be stored')
  }
}

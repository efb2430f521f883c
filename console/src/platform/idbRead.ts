// Reads a few keys of the console's database in one transaction, for a reader that is not the
// page's key-value store (the profile worker, or the page where that worker cannot run).
import { OBJECT_STORE, openDatabase, requestResult } from './idbDatabase'

/** The texts under `keys`, null where nothing (or something other than a text) is stored. */
export async function readStoredTexts(factory: IDBFactory, database: string, keys: readonly string[]): Promise<Array<string | null>> {
  const db = await openDatabase(factory, database)
  try {
    const store = db.transaction(OBJECT_STORE, 'readonly').objectStore(OBJECT_STORE)
    const values = await Promise.all(keys.map((key) => requestResult(store.get(key))))
    return values.map((value: unknown) => (typeof value === 'string' ? value : null))
  } finally {
    db.close()
  }
}

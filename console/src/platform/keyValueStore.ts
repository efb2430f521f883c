// The one storage facade of the console: synchronous reads over an in-memory copy,
// whole documents written through to durable browser storage.
export interface KeyValueStore {
  get(key: string): string | null
  set(key: string, value: string): void
  /**
   * Sets a JSON array document given as the texts of its elements: it reads back as `[e0,e1,…]`.
   * A store may write only what changed since the last such write of the key, and away from the
   * page's thread. The list must not be changed afterwards. `companions` (texts, or null to remove
   * the key) are stored in the same durable write as this document.
   */
  setJsonArray?(key: string, elements: readonly string[], companions?: Companions): void
  remove(key: string): void
  keys(): string[]
}

/** Keys stored together with a document: a text, or null to remove the key. */
export type Companions = ReadonlyArray<readonly [string, string | null]>

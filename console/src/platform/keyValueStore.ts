// The one storage facade of the console: synchronous reads over an in-memory copy,
// whole documents written through to durable browser storage.
export interface KeyValueStore {
  get(key: string): string | null
  set(key: string, value: string): void
  remove(key: string): void
  keys(): string[]
}

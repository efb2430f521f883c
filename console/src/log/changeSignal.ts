// The version counter behind which the plain state objects sit: the UI keeps only the number
// reactive and reads the state again when it moves.

export interface ChangeSignal {
  readonly version: number
  subscribe(listener: () => void): () => void
  /** Counts one change and tells every listener, including one that subscribes while being told. */
  changed(): void
  clear(): void
}

export function createChangeSignal(): ChangeSignal {
  let version = 0
  const listeners = new Set<() => void>()
  return {
    get version() {
      return version
    },
    subscribe(listener) {
      listeners.add(listener)
      return () => listeners.delete(listener)
    },
    changed() {
      version++
      for (const listener of [...listeners]) listener()
    },
    clear() {
      listeners.clear()
    },
  }
}

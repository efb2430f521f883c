// The notice line: one transient message at a time, hidden again after 2600 ms.

export type NoticePosition = 'top' | 'bottom'

export const NOTICE_MS = 2600

export interface NoticeState {
  /** Empty means hidden. */
  text: string
  position: NoticePosition
}

/** Timer functions, injected so tests can drive time. */
export interface NoticeTimers {
  setTimeout(callback: () => void, ms: number): unknown
  clearTimeout(handle: unknown): void
}

export interface NoticeModel {
  readonly state: Readonly<NoticeState>
  show(text: string, position?: NoticePosition): void
  /** Stops the pending hide timer, for when the page goes away. */
  dispose(): void
}

/**
 * `onChange` receives each new state, so a view can mirror it in whatever reactivity it uses.
 * A second notice replaces the first at once and gets the full time again.
 */
export function createNotice(
  timers: NoticeTimers,
  onChange: (state: Readonly<NoticeState>) => void = () => {},
): NoticeModel {
  const state: NoticeState = { text: '', position: 'bottom' }
  let pending: unknown = null

  function cancel(): void {
    if (pending !== null) {
      timers.clearTimeout(pending)
      pending = null
    }
  }

  return {
    state,
    show(text, position = 'bottom') {
      cancel()
      state.text = text
      state.position = position
      onChange({ ...state })
      pending = timers.setTimeout(() => {
        pending = null
        state.text = ''
        state.position = 'bottom'
        onChange({ ...state })
      }, NOTICE_MS)
    },
    dispose: cancel,
  }
}

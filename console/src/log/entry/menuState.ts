// The one suggestion menu of the console: which field's menu is open, the highlighted entry
// and the pending close. Framework-free; the menu component mirrors it through subscribe().

import { createChangeSignal } from '../changeSignal'

export type MenuForm = 'entry' | 'edit'

export interface MenuTimers {
  setTimeout(callback: () => void, ms: number): unknown
  clearTimeout(handle: unknown): void
}

/** A blur closes the menu this much later, so that a mouse press on an entry lands first. */
export const MENU_CLOSE_DELAY_MS = 120

export type MenuKey = 'ArrowDown' | 'ArrowUp' | 'Enter' | 'Escape'

/** What a key press did: `handled` means the key must go no further; `take` is the text the field takes. */
export interface MenuKeyResult {
  handled: boolean
  take?: string
}

export interface MenuState {
  readonly form: MenuForm | null
  readonly field: string | null
  readonly highlight: number | null
  readonly version: number
  isOpen(form: MenuForm, field: string): boolean
  /** Focus on or typing into a field. */
  focus(form: MenuForm, field: string): void
  input(form: MenuForm, field: string): void
  /** The field lost the focus: close a little later. */
  blur(form: MenuForm, field: string): void
  /** A mouse press on entry `index` of the shown list: returns the text the field takes. */
  press(form: MenuForm, field: string, entries: readonly string[], index: number): string | null
  keyDown(form: MenuForm, field: string, key: string, entries: readonly string[]): MenuKeyResult
  close(): void
  subscribe(listener: () => void): () => void
}

export function createMenuState(timers: MenuTimers): MenuState {
  let form: MenuForm | null = null
  let field: string | null = null
  let highlight: number | null = null
  let closeTimer: unknown = null
  const signal = createChangeSignal()
  const changed = signal.changed
  const cancelClose = (): void => {
    if (closeTimer !== null) {
      timers.clearTimeout(closeTimer)
      closeTimer = null
    }
  }
  const isOpen = (f: MenuForm, name: string): boolean => form === f && field === name
  const open = (f: MenuForm, name: string): void => {
    cancelClose()
    if (isOpen(f, name)) return
    form = f
    field = name
    highlight = null
    changed()
  }
  const close = (): void => {
    cancelClose()
    if (form === null && field === null && highlight === null) return
    form = null
    field = null
    highlight = null
    changed()
  }

  return {
    get form() {
      return form
    },
    get field() {
      return field
    },
    get highlight() {
      return highlight
    },
    get version() {
      return signal.version
    },
    isOpen,
    focus: open,
    input: open,
    blur(f, name) {
      if (!isOpen(f, name)) return
      cancelClose()
      closeTimer = timers.setTimeout(() => {
        closeTimer = null
        close()
      }, MENU_CLOSE_DELAY_MS)
    },
    press(f, name, entries, index) {
      const text = isOpen(f, name) ? entries[index] : undefined
      if (text === undefined) return null
      close()
      return text
    },
    keyDown(f, name, key, entries) {
      // A closed menu shows nothing, so only Escape may act, and there is nothing to close.
      const count = isOpen(f, name) ? entries.length : 0
      if (key === 'Escape') {
        if (!isOpen(f, name)) return { handled: false }
        close()
        return { handled: count > 0 }
      }
      if (count === 0) return { handled: false }
      if (key === 'ArrowDown') {
        highlight = highlight === null || highlight >= count - 1 ? 0 : highlight + 1
        changed()
        return { handled: true }
      }
      if (key === 'ArrowUp') {
        highlight = highlight === null || highlight === 0 ? count - 1 : Math.min(highlight, count) - 1
        changed()
        return { handled: true }
      }
      if (key === 'Enter') {
        // Typing may have shortened the list below the highlight: then Enter is the form's.
        const text = highlight === null ? undefined : entries[highlight]
        if (text === undefined) return { handled: false }
        close()
        return { handled: true, take: text }
      }
      return { handled: false }
    },
    close,
    subscribe: signal.subscribe,
  }
}

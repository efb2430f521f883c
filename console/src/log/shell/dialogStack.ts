// The dialogs that are open, topmost last. Escape closes the topmost one without saving, and a
// dialog that goes away hands the focus back to where the operator was before it opened.
import { onBeforeUnmount, watch } from 'vue'

export interface DialogStack {
  /** Registers an open dialog; the returned function is called when it has gone. */
  open(close: () => void): () => void
  readonly depth: number
}

interface Entry {
  close: () => void
  returnTo: HTMLElement | null
}

export function createDialogStack(doc: Document): DialogStack {
  const entries: Entry[] = []
  // A click on something that takes no focus (a log row) leaves the focus on the body; the
  // place to return to is then the field the operator was in before that click.
  let lastFocused: HTMLElement | null = null
  doc.addEventListener('focusin', (event) => {
    if (event.target instanceof HTMLElement) lastFocused = event.target
  })

  function onKeydown(event: KeyboardEvent): void {
    // A menu that took the key (it stops it), or an input method still composing, keeps it.
    if (event.key !== 'Escape' || event.defaultPrevented || event.isComposing) return
    const top = entries[entries.length - 1]
    if (top === undefined) return
    event.preventDefault()
    top.close()
  }

  function currentFocus(): HTMLElement | null {
    const active = doc.activeElement
    if (active instanceof HTMLElement && active !== doc.body) return active
    return lastFocused !== null && lastFocused.isConnected ? lastFocused : null
  }

  return {
    get depth() {
      return entries.length
    },
    open(close) {
      const entry: Entry = { close, returnTo: currentFocus() }
      if (entries.length === 0) doc.addEventListener('keydown', onKeydown)
      entries.push(entry)
      return () => {
        const at = entries.indexOf(entry)
        if (at === -1) return
        entries.splice(at, 1)
        if (entries.length === 0) doc.removeEventListener('keydown', onKeydown)
        const target = entry.returnTo
        if (target === null || !target.isConnected) return
        // Only when the focus has nowhere better to be: it was inside the dialog that went away.
        const active = doc.activeElement
        if (active === null || active === doc.body || !active.isConnected) target.focus({ preventScroll: true })
      }
    },
  }
}

let shared: DialogStack | null = null

/** The page's one stack of dialogs. */
export function dialogStack(): DialogStack {
  shared ??= createDialogStack(document)
  return shared
}

/**
 * Makes the calling component a dialog of the stack while `isOpen` holds (always, when left out):
 * Escape calls `close`, and the focus goes back when it closes.
 */
export function useDialogDismiss(close: () => void, isOpen: () => boolean = () => true): void {
  let release: (() => void) | null = null
  const set = (open: boolean): void => {
    if (open && release === null) release = dialogStack().open(close)
    else if (!open && release !== null) {
      const done = release
      release = null
      done()
    }
  }
  // Opened during set-up, before the dialog moves the focus into itself; closed after the
  // dialog has left the page, so the focus is seen to have left with it.
  watch(isOpen, set, { immediate: true, flush: 'post' })
  onBeforeUnmount(() => {
    // After the dialog's elements are gone, so the focus is seen to have left it.
    queueMicrotask(() => set(false))
  })
}

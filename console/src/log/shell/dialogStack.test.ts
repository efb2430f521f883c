// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createDialogStack, type DialogStack } from './dialogStack'

let stack: DialogStack
let page: HTMLElement
let releases: Array<() => void> = []

function field(id: string, parent: HTMLElement = page): HTMLInputElement {
  const input = document.createElement('input')
  input.id = id
  parent.append(input)
  return input
}

function escape(target: Element = document.body, init: KeyboardEventInit = {}): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true, ...init })
  target.dispatchEvent(event)
  return event
}

beforeEach(() => {
  page = document.createElement('div')
  document.body.append(page)
  const created = createDialogStack(document)
  // every dialog a test leaves open is released, so no stack outlives its test
  stack = {
    get depth() {
      return created.depth
    },
    open(close) {
      const release = created.open(close)
      releases.push(release)
      return release
    },
  }
})
afterEach(() => {
  for (const release of releases) release()
  releases = []
  page.remove()
  ;(document.activeElement as HTMLElement | null)?.blur?.()
})

describe('Escape and the stack of open dialogs', () => {
  it('closes only the topmost dialog, then the one below it', () => {
    const lower = vi.fn()
    const upper = vi.fn()
    const releaseLower = stack.open(lower)
    const releaseUpper = stack.open(upper)
    escape()
    expect([lower.mock.calls.length, upper.mock.calls.length]).toEqual([0, 1])
    releaseUpper()
    escape()
    expect([lower.mock.calls.length, upper.mock.calls.length]).toEqual([1, 1])
    releaseLower()
    escape()
    expect(lower).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['a key that a suggestion menu already took', { cancelable: true }, (e: KeyboardEvent) => e.preventDefault()],
    ['an Escape that ends an input-method composition', { isComposing: true }, () => {}],
  ])('leaves the dialog open for %s', (_title, init, before) => {
    const close = vi.fn()
    stack.open(close)
    const input = field('menu-field')
    input.addEventListener('keydown', before)
    escape(input, init)
    expect(close).not.toHaveBeenCalled()
  })

  it('ignores Escape once no dialog is open', () => {
    const close = vi.fn()
    stack.open(close)()
    expect(escape().defaultPrevented).toBe(false)
    expect(close).not.toHaveBeenCalled()
  })
})

describe('focus after a dialog closes', () => {
  it('goes back to the element focused when the dialog opened', () => {
    const before = field('before')
    before.focus()
    const dialog = document.createElement('div')
    document.body.append(dialog)
    const release = stack.open(() => {})
    field('inside', dialog).focus()
    dialog.remove()
    release()
    expect(document.activeElement).toBe(before)
  })

  it('goes back to the field last focused when a click on something unfocusable had left the focus on the page', () => {
    const callsign = field('callsign')
    callsign.focus()
    callsign.blur()
    expect(document.activeElement).toBe(document.body)
    const release = stack.open(() => {})
    release()
    expect(document.activeElement).toBe(callsign)
  })

  it('stays where the operator put it when that is outside the dialog', () => {
    const before = field('before')
    before.focus()
    const release = stack.open(() => {})
    const elsewhere = field('elsewhere')
    elsewhere.focus()
    release()
    expect(document.activeElement).toBe(elsewhere)
  })
})

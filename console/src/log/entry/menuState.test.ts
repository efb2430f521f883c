import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { MENU_CLOSE_DELAY_MS, createMenuState, type MenuState } from './menuState'

const FIVE = ['a', 'b', 'c', 'd', 'e']

let menu: MenuState
beforeEach(() => {
  vi.useFakeTimers()
  menu = createMenuState({
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  })
})
afterEach(() => {
  vi.useRealTimers()
})

function press(...keys: string[]): number | null {
  for (const key of keys) menu.keyDown('entry', 'qth', key, FIVE)
  return menu.highlight
}

describe('arrow keys', () => {
  it.each([
    [['ArrowDown'], 0],
    [['ArrowUp'], 4],
    [['ArrowDown', 'ArrowDown', 'ArrowDown'], 2],
    [['ArrowUp', 'ArrowDown'], 0],
    [['ArrowDown', 'ArrowUp'], 4],
    [['ArrowUp', 'ArrowUp'], 3],
    [['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown'], 0],
  ])('%j in a fresh menu of five highlights %i', (keys, highlight) => {
    menu.focus('entry', 'qth')
    expect(press(...keys)).toBe(highlight)
  })

  it('wraps from a highlight that typing left beyond a shorter list', () => {
    menu.focus('entry', 'qth')
    press('ArrowUp') // 4
    menu.input('entry', 'qth')
    expect(menu.highlight).toBe(4)
    menu.keyDown('entry', 'qth', 'ArrowDown', ['x', 'y'])
    expect(menu.highlight).toBe(0)
    press('ArrowUp', 'ArrowUp')
    menu.keyDown('entry', 'qth', 'ArrowUp', ['x', 'y'])
    expect(menu.highlight).toBe(1)
  })

  it('are consumed only when the open menu shows entries', () => {
    menu.focus('entry', 'qth')
    expect(menu.keyDown('entry', 'qth', 'ArrowDown', [])).toEqual({ handled: false })
    expect(menu.keyDown('entry', 'device', 'ArrowDown', FIVE)).toEqual({ handled: false })
    expect(menu.keyDown('entry', 'qth', 'ArrowDown', FIVE)).toEqual({ handled: true })
    expect(menu.keyDown('entry', 'qth', 'Tab', FIVE)).toEqual({ handled: false })
  })
})

describe('Enter', () => {
  it('with a highlight takes that entry, closes the menu and goes no further', () => {
    menu.focus('entry', 'qth')
    press('ArrowDown', 'ArrowDown')
    expect(menu.keyDown('entry', 'qth', 'Enter', FIVE)).toEqual({ handled: true, take: 'b' })
    expect(menu.isOpen('entry', 'qth')).toBe(false)
    expect(menu.highlight).toBeNull()
  })

  it('without a highlight is left to the form', () => {
    menu.focus('entry', 'qth')
    expect(menu.keyDown('entry', 'qth', 'Enter', FIVE)).toEqual({ handled: false })
    expect(menu.isOpen('entry', 'qth')).toBe(true)
  })

  it('is left to the form when the list no longer reaches the highlight', () => {
    menu.focus('entry', 'qth')
    press('ArrowUp')
    expect(menu.keyDown('entry', 'qth', 'Enter', ['only'])).toEqual({ handled: false })
  })

  it('is left to the form in a field whose menu is not open', () => {
    menu.focus('entry', 'qth')
    press('ArrowDown')
    expect(menu.keyDown('edit', 'qth', 'Enter', FIVE)).toEqual({ handled: false })
  })
})

describe('opening and closing', () => {
  it('clears the highlight when another menu opens, keeps it while typing in the same one', () => {
    menu.focus('entry', 'qth')
    press('ArrowDown')
    menu.input('entry', 'qth')
    menu.focus('entry', 'qth')
    expect(menu.highlight).toBe(0)
    menu.focus('edit', 'qth')
    expect(menu.highlight).toBeNull()
    expect(menu.isOpen('entry', 'qth')).toBe(false)
    expect(menu.isOpen('edit', 'qth')).toBe(true)
  })

  it('closes 120 ms after a blur, unless the focus comes back first', () => {
    menu.focus('entry', 'qth')
    menu.blur('entry', 'qth')
    vi.advanceTimersByTime(MENU_CLOSE_DELAY_MS - 1)
    expect(menu.isOpen('entry', 'qth')).toBe(true)
    menu.focus('entry', 'qth')
    vi.advanceTimersByTime(1000)
    expect(menu.isOpen('entry', 'qth')).toBe(true)
    menu.blur('entry', 'qth')
    vi.advanceTimersByTime(MENU_CLOSE_DELAY_MS)
    expect(menu.isOpen('entry', 'qth')).toBe(false)
    expect(menu.form).toBeNull()
    expect(menu.field).toBeNull()
  })

  it('lets a blur of one field not close the menu that another field opened meanwhile', () => {
    menu.focus('entry', 'qth')
    menu.blur('entry', 'qth')
    menu.focus('entry', 'device')
    vi.advanceTimersByTime(1000)
    expect(menu.isOpen('entry', 'device')).toBe(true)
  })

  it('closes on Escape, which is consumed only when entries were shown', () => {
    menu.focus('entry', 'qth')
    press('ArrowDown')
    expect(menu.keyDown('entry', 'qth', 'Escape', FIVE)).toEqual({ handled: true })
    expect(menu.isOpen('entry', 'qth')).toBe(false)
    expect(menu.keyDown('entry', 'qth', 'Escape', FIVE)).toEqual({ handled: false })
    menu.focus('entry', 'qth')
    expect(menu.keyDown('entry', 'qth', 'Escape', [])).toEqual({ handled: false })
    expect(menu.isOpen('entry', 'qth')).toBe(false)
  })

  it('gives a pressed entry to the field and closes', () => {
    menu.focus('edit', 'device')
    expect(menu.press('edit', 'device', FIVE, 3)).toBe('d')
    expect(menu.isOpen('edit', 'device')).toBe(false)
    expect(menu.press('edit', 'device', FIVE, 3)).toBeNull()
  })

  it('tells subscribers about every change', () => {
    const seen: Array<[string | null, number | null]> = []
    const stop = menu.subscribe(() => seen.push([menu.field, menu.highlight]))
    menu.focus('entry', 'qth')
    press('ArrowDown')
    menu.close()
    stop()
    menu.focus('entry', 'mode')
    expect(seen).toEqual([
      ['qth', null],
      ['qth', 0],
      [null, null],
    ])
  })
})

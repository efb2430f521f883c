import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { browserTimers } from '../platform/timers'
import type { KeyValueStore } from '../platform/keyValueStore'
import { createShell } from './shell'

function memoryStore(initial: Record<string, string> = {}): KeyValueStore & { map: Map<string, string> } {
  const map = new Map(Object.entries(initial))
  return {
    map,
    get: (k) => map.get(k) ?? null,
    set: (k, v) => void map.set(k, v),
    remove: (k) => void map.delete(k),
    keys: () => [...map.keys()],
  }
}

describe('console shell state', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    vi.setSystemTime(new Date(2025, 4, 17, 20, 30, 0))
  })
  afterEach(() => vi.useRealTimers())

  const make = (initial: Record<string, string> = {}) => {
    const store = memoryStore(initial)
    return { store, shell: createShell({ store, timers: browserTimers, now: () => new Date() }) }
  }

  it('starts in the stored language and looks texts up in it', () => {
    expect(make().shell.t('newActivity')).toBe('新建')
    expect(make({ 'corvane-language-v1': 'en' }).shell.t('newActivity')).toBe('New')
    expect(make({ 'corvane-language-v1': 'EN' }).shell.language.value).toBe('zh')
  })

  it('switches language, stores it at once and announces it at the top in the new language', () => {
    const { store, shell } = make()
    shell.switchLanguage()
    expect(store.map.get('corvane-language-v1')).toBe('en')
    expect(shell.t('recorded')).toBe('Logged')
    expect(shell.notice).toEqual({ text: 'Switched to English interface.', position: 'top' })
    shell.switchLanguage()
    expect(store.map.get('corvane-language-v1')).toBe('zh')
    expect(shell.notice).toEqual({ text: '已切换到中文界面。', position: 'top' })
  })

  it('resolves a message pair when it is shown; a shown notice keeps its language', () => {
    const { shell } = make()
    shell.notify({ zh: '已加入点名记录', en: 'Record added.' })
    expect(shell.notice).toEqual({ text: '已加入点名记录', position: 'bottom' })
    shell.switchLanguage()
    shell.notify({ zh: '已加入点名记录', en: 'Record added.' })
    expect(shell.notice.text).toBe('Record added.')
    vi.advanceTimersByTime(2600)
    expect(shell.notice.text).toBe('')
  })

  it('shows the opening time until the clock starts, then ticks every second until stopped', () => {
    const { shell } = make()
    vi.advanceTimersByTime(5000)
    expect(shell.clock.value).toBe('2025-05-17 20:30:00')
    shell.startClock()
    expect(shell.clock.value).toBe('2025-05-17 20:30:05')
    vi.advanceTimersByTime(1000)
    expect(shell.clock.value).toBe('2025-05-17 20:30:06')
    shell.stop()
    vi.advanceTimersByTime(3000)
    expect(shell.clock.value).toBe('2025-05-17 20:30:06')
    expect(vi.getTimerCount()).toBe(0)
  })
})

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createNotice, NOTICE_MS, type NoticeState } from './notice'

function setup() {
  const seen: NoticeState[] = []
  const notice = createNotice(
    { setTimeout: (cb, ms) => setTimeout(cb, ms), clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) },
    (s) => seen.push({ ...s }),
  )
  return { notice, seen }
}

describe('notice line', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('shows a message at the bottom and hides it after 2600 ms', () => {
    const { notice } = setup()
    notice.show('已加入点名记录')
    expect(notice.state).toEqual({ text: '已加入点名记录', position: 'bottom' })
    vi.advanceTimersByTime(NOTICE_MS - 1)
    expect(notice.state.text).toBe('已加入点名记录')
    vi.advanceTimersByTime(1)
    expect(notice.state.text).toBe('')
  })

  it('lets a second notice replace the first and stay its own full 2600 ms', () => {
    const { notice } = setup()
    notice.show('first')
    vi.advanceTimersByTime(1000)
    notice.show('second')
    expect(notice.state.text).toBe('second')
    vi.advanceTimersByTime(NOTICE_MS - 1)
    expect(notice.state.text).toBe('second')
    vi.advanceTimersByTime(1)
    expect(notice.state.text).toBe('')
    expect(vi.getTimerCount()).toBe(0)
  })

  it('moves a top notice to the bottom when a bottom one follows, and returns to bottom when hidden', () => {
    const { notice, seen } = setup()
    notice.show('Switched to English interface.', 'top')
    expect(notice.state.position).toBe('top')
    notice.show('Record added.')
    expect(notice.state.position).toBe('bottom')
    notice.show('again on top', 'top')
    vi.advanceTimersByTime(NOTICE_MS)
    expect(notice.state).toEqual({ text: '', position: 'bottom' })
    expect(seen.map((s) => s.position)).toEqual(['top', 'bottom', 'top', 'bottom'])
  })

  it('stops its timer when disposed', () => {
    const { notice } = setup()
    notice.show('leaving')
    notice.dispose()
    expect(vi.getTimerCount()).toBe(0)
  })
})

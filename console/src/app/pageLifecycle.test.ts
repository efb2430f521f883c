import { afterEach, describe, expect, it, vi } from 'vitest'
import { HOST_KEYS_DELIVERED, HOST_WRITE_DONE_EVENT, HOST_WRITE_REQUEST_EVENT } from '../platform/hostWriteRequest'
import { INPUT_QUIET_LIMIT_MS, INPUT_QUIET_MS, watchPageLifecycle } from './pageLifecycle'

afterEach(() => {
  vi.useRealTimers()
})

function setup() {
  const calls: string[] = []
  const win = new EventTarget()
  const doc = Object.assign(new EventTarget(), { visibilityState: 'visible' })
  let finishFlush: (ok: boolean) => void = () => {}
  const store = {
    flush: vi.fn(() => {
      calls.push('flush')
      return new Promise<boolean>((resolve) => {
        finishFlush = resolve
      })
    }),
    leave: vi.fn(() => {
      calls.push('leave')
      return true
    }),
    resume: vi.fn(() => void calls.push('resume')),
  }
  const stop = watchPageLifecycle({
    window: win,
    document: doc,
    store,
    writePending: () => void calls.push('writePending'),
    stopTimers: () => void calls.push('stopTimers'),
    startTimers: () => void calls.push('startTimers'),
    timers: { setTimeout: (callback: () => void, ms: number) => setTimeout(callback, ms) },
    now: () => Date.now(),
  })
  return { calls, win, doc, store, stop, finishFlush: (ok: boolean) => finishFlush(ok) }
}

function pageEvent(type: string, persisted: boolean): Event {
  return Object.assign(new Event(type), { persisted })
}

describe('the page going away, hiding and coming back', () => {
  it.each<[string, (h: ReturnType<typeof setup>) => void, string[]]>([
    ['leaving hands everything to the store and starts its write at once', (h) => h.win.dispatchEvent(pageEvent('pagehide', false)), ['writePending', 'leave', 'stopTimers']],
    ['hiding writes everything pending', (h) => {
      h.doc.visibilityState = 'hidden'
      h.doc.dispatchEvent(new Event('visibilitychange'))
    }, ['writePending', 'flush']],
    ['showing again writes nothing', (h) => h.doc.dispatchEvent(new Event('visibilitychange')), []],
    ['coming back from the back-forward cache starts the worker and the timers', (h) => h.win.dispatchEvent(pageEvent('pageshow', true)), ['resume', 'startTimers']],
    ['a first show does nothing', (h) => h.win.dispatchEvent(pageEvent('pageshow', false)), []],
  ])('%s', (_title, act, expected) => {
    const h = setup()
    act(h)
    expect(h.calls).toEqual(expected)
  })

  it('stops listening when asked', () => {
    const h = setup()
    h.stop()
    h.win.dispatchEvent(pageEvent('pagehide', false))
    h.win.dispatchEvent(new Event(HOST_WRITE_REQUEST_EVENT, { cancelable: true }))
    expect(h.calls).toEqual([])
  })
})

describe("the window's request to write before it closes", () => {
  it.each([
    ['stored', true],
    ['refused', false],
  ])('takes the request and answers once the write is %s', async (_title, ok) => {
    const h = setup()
    const answered = vi.fn()
    h.win.addEventListener(HOST_WRITE_DONE_EVENT, answered)
    const request = new Event(HOST_WRITE_REQUEST_EVENT, { cancelable: true })
    expect(h.win.dispatchEvent(request)).toBe(false) // taken: the window waits for the answer
    await vi.waitFor(() => expect(h.calls).toEqual(['writePending', 'flush']))
    await new Promise((r) => setTimeout(r, 0))
    expect(answered).not.toHaveBeenCalled()
    h.finishFlush(ok)
    await vi.waitFor(() => expect(answered).toHaveBeenCalledTimes(1))
  })

  it('waits for keys still arriving, so the check-in of the last Enter is in the write', async () => {
    vi.useFakeTimers()
    const h = setup()
    h.win.dispatchEvent(new Event('keydown'))
    h.win.dispatchEvent(new Event(HOST_WRITE_REQUEST_EVENT, { cancelable: true }))
    await vi.advanceTimersByTimeAsync(100)
    h.win.dispatchEvent(new Event('keydown')) // the Enter, handed over late
    await vi.advanceTimersByTimeAsync(INPUT_QUIET_MS - 1)
    expect(h.calls).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(h.calls).toEqual(['writePending', 'flush'])
  })

  it('writes at once when the window says every key it took has reached the page', async () => {
    vi.useFakeTimers()
    const h = setup()
    h.win.dispatchEvent(new Event('keydown')) // the Enter, just handled
    h.win.dispatchEvent(new CustomEvent(HOST_WRITE_REQUEST_EVENT, { cancelable: true, detail: HOST_KEYS_DELIVERED }))
    await vi.advanceTimersByTimeAsync(0)
    expect(h.calls).toEqual(['writePending', 'flush'])
  })

  it('writes within its limit however long keys keep arriving', async () => {
    vi.useFakeTimers()
    const h = setup()
    h.win.dispatchEvent(new Event('input'))
    h.win.dispatchEvent(new Event(HOST_WRITE_REQUEST_EVENT, { cancelable: true }))
    for (let t = 50; t < INPUT_QUIET_LIMIT_MS; t += 50) {
      await vi.advanceTimersByTimeAsync(50)
      h.win.dispatchEvent(new Event('input'))
    }
    expect(h.calls).toEqual([])
    await vi.advanceTimersByTimeAsync(50)
    expect(h.calls).toEqual(['writePending', 'flush'])
  })

  it('answers even when the write throws, so the window still closes', async () => {
    const h = setup()
    vi.spyOn(console, 'error').mockImplementation(() => {})
    h.store.flush.mockImplementationOnce(() => Promise.reject(new Error('database gone')))
    const answered = vi.fn()
    h.win.addEventListener(HOST_WRITE_DONE_EVENT, answered)
    h.win.dispatchEvent(new Event(HOST_WRITE_REQUEST_EVENT, { cancelable: true }))
    await vi.waitFor(() => expect(answered).toHaveBeenCalledTimes(1))
  })
})

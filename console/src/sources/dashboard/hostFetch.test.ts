import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createSharedFetch } from './dashboardRead'
import { DashboardFetchError, fetchThroughHost, parseJsonBody, type HostFetch, type HostReply } from './hostFetch'

const timers = {
  setTimeout: (callback: () => void, ms: number): unknown => setTimeout(callback, ms),
  clearTimeout: (handle: unknown): void => clearTimeout(handle as ReturnType<typeof setTimeout>),
}

interface Call {
  url: string
  init: Parameters<HostFetch>[1]
}

/** A host that answers every call with `reply` (a function of the call, or a fixed answer). */
function fakeHost(reply: (call: Call) => Promise<HostReply>) {
  const calls: Call[] = []
  const fetch: HostFetch = (url, init) => {
    const call = { url, init }
    calls.push(call)
    return reply(call)
  }
  return { fetch, calls }
}

const answer = (status: number, body: string): Promise<HostReply> => Promise.resolve({ status, text: () => Promise.resolve(body) })
const never = (): Promise<never> => new Promise<never>(() => undefined)

/** The failure text a read ends with, or "resolved" when it did not fail. */
async function errorOf(read: Promise<unknown>): Promise<DashboardFetchError | null> {
  try {
    await read
    return null
  } catch (error) {
    expect(error).toBeInstanceOf(DashboardFetchError)
    return error as DashboardFetchError
  }
}

async function failureOf(read: Promise<unknown>): Promise<string> {
  return (await errorOf(read))?.message ?? 'resolved'
}

beforeEach(() => {
  vi.useFakeTimers()
})
afterEach(() => {
  vi.useRealTimers()
})

describe('fetching a LAN page through the host', () => {
  it('asks the console\'s own server for the encoded address, uncached, with the accept header given', async () => {
    const host = fakeHost(() => answer(200, '<html></html>'))
    const body = await fetchThroughHost('http://192.168.1.10:8080/mmdvmhost/lh.php', { accept: 'application/json,text/plain,*/*' }, { fetch: host.fetch, timers })
    expect(body).toBe('<html></html>')
    expect(host.calls).toHaveLength(1)
    expect(host.calls[0]!.url).toBe('/mmdvm-proxy?url=http%3A%2F%2F192.168.1.10%3A8080%2Fmmdvmhost%2Flh.php')
    expect(host.calls[0]!.init.cache).toBe('no-store')
    expect(host.calls[0]!.init.headers).toEqual({ accept: 'application/json,text/plain,*/*' })
  })

  it('sends no accept header of its own when none is given', async () => {
    const host = fakeHost(() => answer(200, ''))
    await fetchThroughHost('http://h/x', {}, { fetch: host.fetch, timers })
    expect(host.calls[0]!.init.headers).toEqual({})
  })

  it.each([
    ['the host\'s explanation, unchanged', 502, '局域网设备连接失败，请确认设备 IP、网络连接和系统本地网络权限。(Connection refused)', '局域网设备连接失败，请确认设备 IP、网络连接和系统本地网络权限。(Connection refused)'],
    ['"HTTP {status}" for an empty body', 502, '', 'HTTP 502'],
    ['"HTTP {status}" for a body of blanks', 404, '  \n', 'HTTP 404'],
    ['the body of a 400', 400, 'Invalid target url', 'Invalid target url'],
    ['the body of a redirect that was not followed', 302, '', 'HTTP 302'],
  ])('fails a reply that is not a success with %s', async (_, status, body, text) => {
    const host = fakeHost(() => answer(status, body))
    expect(await failureOf(fetchThroughHost('http://h/x', {}, { fetch: host.fetch, timers }))).toBe(text)
  })

  it.each([
    ['its own text', new TypeError('Failed to fetch'), 'Failed to fetch'],
    ['no text when it has none', new Error(''), ''],
    ['no text for a thrown non-error', { code: 1 }, ''],
  ])('fails a request that could not be made with %s', async (_, thrown, text) => {
    const host = fakeHost(() => Promise.reject(thrown))
    expect(await failureOf(fetchThroughHost('http://h/x', {}, { fetch: host.fetch, timers }))).toBe(text)
  })

  it('gives up after 3500 ms with the time-out\'s text and aborts the request', async () => {
    const host = fakeHost(never)
    const read = errorOf(fetchThroughHost('http://h/x', {}, { fetch: host.fetch, timers }))
    let settled = false
    void read.then(() => (settled = true))
    await vi.advanceTimersByTimeAsync(3499)
    expect(settled).toBe(false)
    expect(host.calls[0]!.init.signal.aborted).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    // each language gets its own text, not both run together
    expect((await read)?.notice).toEqual({ zh: '读取超时（3500 ms）', en: 'Timed out after 3500 ms' })
    expect(host.calls[0]!.init.signal.aborted).toBe(true)
  })

  it('counts the body in the time-out', async () => {
    const host = fakeHost(() => Promise.resolve({ status: 200, text: never }))
    const read = failureOf(fetchThroughHost('http://h/x', { timeoutMs: 1000 }, { fetch: host.fetch, timers }))
    await vi.advanceTimersByTimeAsync(1000)
    expect(await read).toBe('Timed out after 1000 ms')
  })

  it('leaves no timer behind after an answer', async () => {
    const host = fakeHost(() => answer(200, 'ok'))
    await fetchThroughHost('http://h/x', {}, { fetch: host.fetch, timers })
    expect(vi.getTimerCount()).toBe(0)
  })

  it('reads a JSON body, and fails a body that is not JSON without a text of its own', () => {
    expect(parseJsonBody('{"lh_net":[]}')).toEqual({ lh_net: [] })
    expect(() => parseJsonBody('<html>login</html>')).toThrow(DashboardFetchError)
    expect(() => parseJsonBody('')).toThrowError(/^$/)
  })
})

describe('one fetch per page at a time', () => {
  it('lets a read that starts while the page is being fetched wait for that fetch', async () => {
    let release: (reply: HostReply) => void = () => undefined
    const host = fakeHost(() => new Promise<HostReply>((resolve) => (release = resolve)))
    const pages = createSharedFetch({ fetch: host.fetch, timers })
    const first = pages.get('http://h/lh.php', {})
    const second = pages.get('http://h/lh.php', {})
    expect(host.calls).toHaveLength(1)
    release({ status: 200, text: () => Promise.resolve('page') })
    expect(await first).toBe('page')
    expect(await second).toBe('page')
    // once it is over, the next read fetches again
    void pages.get('http://h/lh.php', {})
    expect(host.calls).toHaveLength(2)
  })

  it('fails the waiting read when the shared fetch times out 3500 ms after it began', async () => {
    const host = fakeHost(never)
    const pages = createSharedFetch({ fetch: host.fetch, timers })
    void failureOf(pages.get('http://h/lh.php', {}))
    await vi.advanceTimersByTimeAsync(3000)
    const later = failureOf(pages.get('http://h/lh.php', {}))
    await vi.advanceTimersByTimeAsync(500)
    expect(await later).toBe('Timed out after 3500 ms')
    expect(host.calls).toHaveLength(1)
  })

  it('fetches another page by itself, and aborts the fetch in flight when stopped', async () => {
    const host = fakeHost(never)
    const pages = createSharedFetch({ fetch: host.fetch, timers })
    void failureOf(pages.get('http://a/lh.php', {}))
    const other = failureOf(pages.get('http://b/lh.php', {}))
    expect(host.calls.map((call) => call.url)).toEqual(['/mmdvm-proxy?url=http%3A%2F%2Fa%2Flh.php', '/mmdvm-proxy?url=http%3A%2F%2Fb%2Flh.php'])
    pages.abort()
    expect(host.calls[1]!.init.signal.aborted).toBe(true)
    // the fetches of the fake host ignore the signal; the abort still ends the read at once
    expect(await other).toBe('')
  })
})

import { afterEach, describe, expect, it, vi } from 'vitest'
import { createRemoteService, type RemoteRequestInit } from '../remoteService'
import { BadNoticeManifest, fetchNoticeUpdate, NOTICE_TIMEOUT_MS, readNoticeManifest } from './noticeManifest'

const HOSTS = ['corvane.example.org', 'api.corvane.example.org', 'downloads.corvane.example.org']
const PAGE = 'https://downloads.corvane.example.org/desktop/'

describe('reading the notice manifest', () => {
  it.each([
    [{ version: '1.4.10', displayVersion: 'V1.04.10', downloadPage: PAGE }, 'V1.04.10'],
    [{ version: '1.5.0', downloadPage: PAGE }, '1.5.0'],
    [{ version: '1.5.0', displayVersion: '  ', downloadPage: PAGE }, '1.5.0'],
    [{ version: '1.5.0', displayVersion: 7, downloadPage: 'https://corvane.example.org/' }, '1.5.0'],
  ])('announces a newer version with the text to show: %j', (manifest, shown) => {
    expect(readNoticeManifest(manifest, HOSTS)).toEqual({ version: shown, downloadPage: manifest.downloadPage })
  })

  it.each([
    { version: '1.4.3', downloadPage: PAGE },
    { version: '1.4.2', downloadPage: PAGE },
    { version: '1.5', downloadPage: PAGE },
    { version: 'v1.5.0', downloadPage: PAGE },
    // not newer: the page is never looked at
    { version: '1.4.3', downloadPage: 'http://elsewhere.example.com/' },
  ])('announces nothing for a version that is not newer: %j', (manifest) => {
    expect(readNoticeManifest(manifest, HOSTS)).toBeNull()
  })

  it.each([
    ['plain HTTP', { version: '1.5.0', downloadPage: 'http://downloads.corvane.example.org/' }],
    ['another host', { version: '1.5.0', downloadPage: 'https://corvane.example.org.evil.example.com/' }],
    ['an allowed host on another port', { version: '1.5.0', downloadPage: 'https://downloads.corvane.example.org:8443/' }],
    ['no address', { version: '1.5.0', downloadPage: 'downloads.corvane.example.org' }],
    ['no page', { version: '1.5.0' }],
    ['no version', { displayVersion: 'V1.05.00', downloadPage: PAGE }],
    ['a version number', { version: 150, downloadPage: PAGE }],
    ['an array', [{ version: '1.5.0', downloadPage: PAGE }]],
    ['null', null],
  ])('fails for a manifest with %s', (_what, manifest) => {
    expect(() => readNoticeManifest(manifest, HOSTS)).toThrow(BadNoticeManifest)
  })

  it('allows no page at all when the installation names no hosts', () => {
    expect(() => readNoticeManifest({ version: '1.5.0', downloadPage: PAGE }, [])).toThrow(BadNoticeManifest)
  })
})

describe('fetching the notice manifest', () => {
  afterEach(() => vi.useRealTimers())

  function service(reply: (url: string, init: RemoteRequestInit) => Promise<{ status: number; body: string }>) {
    const asked: Array<{ url: string; init: RemoteRequestInit }> = []
    const remote = createRemoteService({
      base: 'http://127.0.0.1:9/svc/',
      timers: { setTimeout: (cb, ms) => setTimeout(cb, ms), clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) },
      fetch: async (url, init) => {
        asked.push({ url, init })
        const { status, body } = await reply(url, init)
        return { status, text: async () => body }
      },
    })
    return { remote, asked }
  }

  it('GETs desktop-latest.json under the base without any cache', async () => {
    const { remote, asked } = service(async () => ({ status: 200, body: JSON.stringify({ version: '1.4.10', downloadPage: PAGE }) }))
    await expect(fetchNoticeUpdate(remote, HOSTS)).resolves.toEqual({ version: '1.4.10', downloadPage: PAGE })
    expect(asked.map((a) => [a.url, a.init.method, a.init.cache])).toEqual([['http://127.0.0.1:9/svc/desktop-latest.json', 'GET', 'no-store']])
  })

  it.each([
    ['a failure status', { status: 404, body: '{"version":"9.9.9"}' }],
    ['a body that is not JSON', { status: 200, body: '<html>' }],
  ])('fails on %s', async (_what, reply) => {
    const { remote } = service(async () => reply)
    await expect(fetchNoticeUpdate(remote, HOSTS)).rejects.toThrow()
  })

  it('gives up after 8 s', async () => {
    vi.useFakeTimers()
    const { remote } = service(
      (_url, init) => new Promise((_resolve, reject) => init.signal?.addEventListener('abort', () => reject(new Error('aborted')))),
    )
    const result = fetchNoticeUpdate(remote, HOSTS)
    const settled = vi.fn()
    result.catch(settled)
    await vi.advanceTimersByTimeAsync(NOTICE_TIMEOUT_MS - 1)
    expect(settled).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    await expect(result).rejects.toThrow()
  })
})

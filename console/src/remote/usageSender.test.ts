import { describe, expect, it } from 'vitest'
import { createUsageSender, usageEventsUrl, type UsageFetchInit } from './usageSender'

describe('usage sender', () => {
  it.each([
    ['https://svc.example/corvane', 'https://svc.example/corvane/api/client-events'],
    ['https://svc.example/corvane/ ', 'https://svc.example/corvane/api/client-events'],
    ['', null],
    ['   ', null],
  ])('base %j posts to %j', (base, url) => {
    expect(usageEventsUrl(base)).toBe(url)
  })

  it('posts the JSON payload with keepalive and no credentials, and never reads the reply', async () => {
    const calls: Array<[string, UsageFetchInit]> = []
    let replyRead = false
    const send = createUsageSender({
      base: () => 'http://127.0.0.1:9/x',
      fetch: (url, init) => {
        calls.push([url, init])
        return Promise.resolve({
          get ok() {
            replyRead = true
            return true
          },
        })
      },
      beacon: () => {
        throw new Error('fetch is preferred')
      },
    })
    send({ event: 'app-start', n: 1 })
    await Promise.resolve()
    expect(calls).toEqual([
      [
        'http://127.0.0.1:9/x/api/client-events',
        {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: '{"event":"app-start","n":1}',
          keepalive: true,
          credentials: 'omit',
          mode: 'cors',
        },
      ],
    ])
    expect(replyRead).toBe(false)
  })

  it('falls back to a beacon of an application/json Blob where the view has no fetch', async () => {
    const beacons: Array<[string, Blob]> = []
    const send = createUsageSender({ base: () => 'http://127.0.0.1:9', fetch: null, beacon: (url, data) => (beacons.push([url, data]), true) })
    send({ event: 'app-active' })
    expect(beacons).toHaveLength(1)
    const [url, blob] = beacons[0]!
    expect(url).toBe('http://127.0.0.1:9/api/client-events')
    expect(blob.type).toBe('application/json')
    expect(await blob.text()).toBe('{"event":"app-active"}')
  })

  it('sends nothing when the remote service is not configured', () => {
    let calls = 0
    const send = createUsageSender({ base: () => '', fetch: () => (calls++, Promise.resolve()), beacon: () => (calls++, true) })
    send({ event: 'app-start' })
    expect(calls).toBe(0)
  })

  it.each([
    ['rejects', () => Promise.reject(new TypeError('Failed to fetch'))],
    ['throws at once', () => {
      throw new TypeError('keepalive body too large')
    }],
  ])('ignores a fetch that %s', async (_name, fetch) => {
    const send = createUsageSender({ base: () => 'http://127.0.0.1:9', fetch })
    expect(() => send({ event: 'app-start' })).not.toThrow()
    // a rejection left unhandled would fail the run
    await new Promise((resolve) => setTimeout(resolve, 0))
  })

  it('ignores a payload that cannot be written as JSON', () => {
    let calls = 0
    const send = createUsageSender({ base: () => 'http://127.0.0.1:9', fetch: () => (calls++, Promise.resolve()) })
    const cyclic: Record<string, unknown> = {}
    cyclic.self = cyclic
    expect(() => send(cyclic)).not.toThrow()
    expect(calls).toBe(0)
  })
})

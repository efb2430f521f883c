import { describe, expect, it } from 'vitest'
import { createDeviceCache } from './brandmeisterDevices'
import type { HostFetch, HostReply } from './hostRequests'

type Answer = { status: number; body: string } | 'network-error'

/** A host that answers each asked path with the next scripted answer for it. */
function scriptedHost(script: Record<string, Answer[]>) {
  const asked: string[] = []
  const fetch: HostFetch = async (url) => {
    asked.push(url)
    const answer = script[url]?.shift()
    if (answer === undefined) throw new Error(`unexpected request ${url}`)
    if (answer === 'network-error') throw new TypeError('Failed to fetch')
    const reply: HostReply = { status: answer.status, text: async () => answer.body }
    return reply
  }
  return { fetch, asked }
}

const DEVICE = '{"ok":true,"id":"4600123","device":{"city":"Nanjing","hardware":"Hytera","pep":5}}'

describe('the BrandMeister device cache', () => {
  it('asks the host once per id and keeps the device', async () => {
    const host = scriptedHost({ '/api/brandmeister/device?id=4600123': [{ status: 200, body: DEVICE }] })
    const cache = createDeviceCache(host.fetch)
    const first = await cache.lookup('4600123')
    const second = await cache.lookup('4600123')
    expect(first).toMatchObject({ city: 'Nanjing', hardware: 'Hytera', pep: '5' })
    expect(second).toEqual(first)
    expect(host.asked).toHaveLength(1)
  })

  it('shares one request between lookups that overlap', async () => {
    const host = scriptedHost({ '/api/brandmeister/device?id=7': [{ status: 200, body: DEVICE }] })
    const cache = createDeviceCache(host.fetch)
    const [a, b] = await Promise.all([cache.lookup('7'), cache.lookup('7')])
    expect(a).toEqual(b)
    expect(host.asked).toHaveLength(1)
  })

  it.each([
    ['no device', { status: 200, body: '{"ok":true,"id":"7","device":null}' }],
    ['a device that is not an object', { status: 200, body: '{"ok":true,"id":"7","device":[1,2]}' }],
  ])('keeps "none" for %s and never asks again', async (_title, answer) => {
    const host = scriptedHost({ '/api/brandmeister/device?id=7': [answer] })
    const cache = createDeviceCache(host.fetch)
    expect(await cache.lookup('7')).toBeNull()
    expect(await cache.lookup('7')).toBeNull()
    expect(host.asked).toHaveLength(1)
    expect(cache.size).toBe(1)
  })

  it.each([
    ['a body that is not JSON', { status: 502, body: 'Bad gateway' } as Answer],
    ['no reply at all', 'network-error' as Answer],
    ['a time-out of the API', { status: 502, body: '{"ok":false,"error":"BrandMeister API: Timeout was reached"}' } as Answer],
    ['an error reply', { status: 400, body: '{"ok":false,"error":"missing id"}' } as Answer],
    ['JSON that is no object', { status: 200, body: '[]' } as Answer],
  ])('keeps nothing for %s: the next lookup asks again', async (_title, answer) => {
    const host = scriptedHost({ '/api/brandmeister/device?id=7': [answer, { status: 200, body: DEVICE }] })
    const cache = createDeviceCache(host.fetch)
    await expect(cache.lookup('7')).rejects.toThrow()
    expect(cache.size).toBe(0)
    expect(await cache.lookup('7')).toMatchObject({ hardware: 'Hytera' })
    expect(host.asked).toHaveLength(2)
  })
})

describe('the device lookup limit', () => {
  /** A host whose replies the test releases one by one. */
  function heldHost() {
    const held: Array<{ url: string; answer(reply: Answer): void }> = []
    let peak = 0
    let open = 0
    const fetch: HostFetch = (url) =>
      new Promise<HostReply>((resolve, reject) => {
        open += 1
        peak = Math.max(peak, open)
        held.push({
          url,
          answer(reply) {
            open -= 1
            if (reply === 'network-error') reject(new TypeError('Failed to fetch'))
            else resolve({ status: reply.status, text: async () => reply.body })
          },
        })
      })
    return { fetch, held, peak: () => peak }
  }
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0))

  it.each([
    // ids looked up, answers as they come back, the most requests that ran at once
    { ids: 80, limit: undefined, peak: 4 },
    { ids: 3, limit: undefined, peak: 3 },
    { ids: 10, limit: 2, peak: 2 },
  ])('$ids lookups at once run at most $peak requests together and all complete', async ({ ids, limit, peak }) => {
    const host = heldHost()
    const cache = createDeviceCache(host.fetch, limit === undefined ? {} : { limit })
    const all = Array.from({ length: ids }, (_, i) => cache.lookup(String(1000 + i)).then(() => 'answered', () => 'failed'))
    await settle()
    expect(host.held).toHaveLength(peak)
    // Failures free their place as answers do.
    let answered = 0
    while (answered < host.held.length) {
      const next = host.held[answered]
      answered += 1
      next?.answer(answered % 5 === 0 ? 'network-error' : { status: 200, body: '{"ok":true,"device":null}' })
      await settle()
    }
    const results = await Promise.all(all)
    expect(results.filter((r) => r === 'failed')).toHaveLength(Math.floor(ids / 5))
    expect(host.held).toHaveLength(ids)
    expect(host.peak()).toBe(peak)
    expect(cache.running).toBe(0)
  })
})

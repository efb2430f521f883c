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
    ['an error reply', { status: 400, body: '{"ok":false,"error":"missing id"}' }],
    ['a device that is not an object', { status: 200, body: '{"ok":true,"id":"7","device":[1,2]}' }],
    ['JSON that is no object', { status: 200, body: '[]' }],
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
  ])('keeps nothing for %s: the next lookup asks again', async (_title, answer) => {
    const host = scriptedHost({ '/api/brandmeister/device?id=7': [answer, { status: 200, body: DEVICE }] })
    const cache = createDeviceCache(host.fetch)
    await expect(cache.lookup('7')).rejects.toThrow()
    expect(cache.size).toBe(0)
    expect(await cache.lookup('7')).toMatchObject({ hardware: 'Hytera' })
    expect(host.asked).toHaveLength(2)
  })
})

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { HostCommands } from './hostCommands'
import { createProfileKeyStore } from './profileKeyStore'

const KEY = 'k3y-0123456789abcdef0123456789abcdef'

/** The host's three secret commands over one stored value, as the window answers them. */
interface FakeHost {
  secret: string | null
  failure: string | null
  calls: Array<[string, unknown]>
  commands: HostCommands
}

function fakeHost(initial: string | null = null, failure: string | null = null): FakeHost {
  const calls: Array<[string, unknown]> = []
  const host: FakeHost = {
    secret: initial,
    failure,
    calls,
    commands: {
      async invoke(command: string, args?: unknown) {
        calls.push([command, args ?? null])
        if (host.failure !== null) throw new Error(host.failure)
        if (command === 'secret.get') return { value: host.secret }
        if (command === 'secret.set') {
          const value = (args as { value?: unknown } | null)?.value
          if (typeof value !== 'string' || value === '') throw new Error('secret.set needs a non-empty value')
          host.secret = value
          return { stored: true }
        }
        if (command === 'secret.delete') {
          host.secret = null
          return { deleted: true }
        }
        throw new Error(`unknown command: ${command}`)
      },
    },
  }
  return host
}

const logged: unknown[] = []
beforeEach(() => {
  logged.length = 0
  for (const level of ['log', 'info', 'warn', 'error', 'debug'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logged.push(...args))
  }
})
afterEach(() => {
  // Whatever happened, the key went into no log line.
  expect(JSON.stringify(logged.map(String))).not.toContain(KEY)
  vi.restoreAllMocks()
})

describe('in the window with a secret store', () => {
  it('reads the stored key, trimmed, and remembers', async () => {
    const host = fakeHost(` ${KEY}\n`)
    const store = createProfileKeyStore(host.commands)
    expect(await store.load()).toBe(KEY)
    expect(store.remembered).toBe(true)
    expect(host.calls).toEqual([['secret.get', null]])
  })

  it('reads no key as empty and still remembers', async () => {
    const store = createProfileKeyStore(fakeHost(null).commands)
    expect(await store.load()).toBe('')
    expect(store.remembered).toBe(true)
  })

  it('stores a key, trimmed, so that another run reads it back', async () => {
    const host = fakeHost()
    await createProfileKeyStore(host.commands).save(`  ${KEY} `)
    expect(host.calls).toEqual([['secret.set', { value: KEY }]])
    expect(await createProfileKeyStore(host.commands).load()).toBe(KEY)
  })

  it.each([
    ['an empty key', ''],
    ['a key of blanks', '   '],
  ])('deletes the stored key when asked to store %s', async (_what, key) => {
    const host = fakeHost(KEY)
    const store = createProfileKeyStore(host.commands)
    await store.save(key)
    expect(host.calls).toEqual([['secret.delete', null]])
    expect(host.secret).toBeNull()
    expect(store.remembered).toBe(true)
  })
})

describe('on a desktop without a secret store, where the host keeps the key in a file', () => {
  it('remembers the key and tells which file holds it until the key is cleared', async () => {
    const file = '/home/op/.local/share/corvane/profile-key'
    let stored: string | null = null
    const store = createProfileKeyStore({
      async invoke(command, args) {
        if (command === 'secret.set') {
          stored = (args as { value: string }).value
          return { stored: true, file }
        }
        if (command === 'secret.delete') {
          stored = null
          return { deleted: true }
        }
        return { value: stored }
      },
    })
    expect(store.keptInFile).toBe('')
    await store.save(KEY)
    expect(store.remembered).toBe(true)
    expect(store.keptInFile).toBe(file)
    await store.clear()
    expect(store.keptInFile).toBe('')
  })

  it('names no file when the secret store keeps the key', async () => {
    const store = createProfileKeyStore(fakeHost().commands)
    await store.save(KEY)
    expect(store.keptInFile).toBe('')
  })
})

describe('without a place to remember the key', () => {
  it('holds the key in memory outside the window and calls nothing', async () => {
    const store = createProfileKeyStore(null)
    expect(store.remembered).toBe(false)
    expect(await store.load()).toBe('')
    await store.save(KEY)
    expect(await store.load()).toBe(KEY)
  })

  it.each([
    ['the secret store is unavailable', 'secret store unavailable'],
    ['an older host knows no such command', 'unknown command: secret.get'],
  ])('holds the key in memory when %s, and stops asking the host', async (_what, failure) => {
    const host = fakeHost(null, failure)
    const store = createProfileKeyStore(host.commands)
    expect(await store.load()).toBe('')
    expect(store.remembered).toBe(false)
    await store.save(KEY)
    expect(await store.load()).toBe(KEY)
    expect(host.calls).toEqual([['secret.get', null]])
  })

  it('holds the key in memory when storing it fails, though reading worked', async () => {
    const host = fakeHost(null)
    const store = createProfileKeyStore(host.commands)
    await store.load()
    host.failure = 'secret store unavailable'
    await store.save(KEY)
    expect(store.remembered).toBe(false)
    expect(await store.load()).toBe(KEY)
  })

  it.each([
    ['no object', 'yes'],
    ['a value of another type', { value: 42 }],
    ['no value member', {}],
  ])('takes a reply to get with %s as a store it cannot use', async (_what, reply) => {
    const store = createProfileKeyStore({ invoke: async () => reply })
    expect(await store.load()).toBe('')
    expect(store.remembered).toBe(false)
  })

  it('takes a set that is not confirmed as not remembered, and keeps the key for this run', async () => {
    const store = createProfileKeyStore({ invoke: async (command) => (command === 'secret.get' ? { value: null } : { stored: false }) })
    await store.load()
    await store.save(KEY)
    expect(store.remembered).toBe(false)
    expect(await store.load()).toBe(KEY)
  })
})

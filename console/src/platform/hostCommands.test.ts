import { describe, expect, it, vi } from 'vitest'
import { HOST_EVENT, hostCommands, onHostEvent } from './hostCommands'

describe('the window command channel', () => {
  it('is absent outside the window and when invoke is not a function', () => {
    expect(hostCommands({})).toBeNull()
    expect(hostCommands({ corvaneHost: { invoke: 'x' } })).toBeNull()
    expect(hostCommands(null)).toBeNull()
  })

  it('passes the command and its arguments, null for none', async () => {
    const invoke = vi.fn(async () => 'answer')
    const channel = hostCommands({ corvaneHost: { invoke } })
    expect(await channel?.invoke('secret.get')).toBe('answer')
    await channel?.invoke('secret.set', { value: 'k' })
    expect(invoke.mock.calls).toEqual([['secret.get', null], ['secret.set', { value: 'k' }]])
  })
})

describe('host events', () => {
  const send = (target: EventTarget, detail: unknown) => target.dispatchEvent(new CustomEvent(HOST_EVENT, { detail }))

  it('delivers the payloads of its own channel only, and ignores unreadable details', () => {
    const target = new EventTarget()
    const seen: unknown[] = []
    const stop = onHostEvent(target, 'update-progress', (payload) => seen.push(payload))
    send(target, JSON.stringify({ channel: 'update-progress', payload: { event: 'start', contentLength: 10 } }))
    send(target, JSON.stringify({ channel: 'other', payload: 1 }))
    send(target, '{not json')
    send(target, { channel: 'update-progress' })
    stop()
    send(target, JSON.stringify({ channel: 'update-progress', payload: 'late' }))
    expect(seen).toEqual([{ event: 'start', contentLength: 10 }])
  })
})

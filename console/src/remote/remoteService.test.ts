import { createServer, type IncomingMessage, type Server } from 'node:http'
import type { AddressInfo } from 'node:net'
import { afterEach, describe, expect, it } from 'vitest'
import type { Bilingual } from '../log/types'
import {
  REMOTE_PATHS,
  RemoteFailure,
  createRemoteService,
  readApiEnvelope,
  remoteTexts,
  type RemoteFetch,
  type RemoteTimers,
} from './remoteService'
import { keyRuleTexts } from './keyRules'

interface Received {
  method: string
  path: string
  headers: IncomingMessage['headers']
  body: string
}

type Answer = { status: number; text: string; headers?: Record<string, string> } | 'hold'

let servers: Server[] = []
afterEach(async () => {
  const closing = servers
  servers = []
  await Promise.all(
    closing.map(
      (s) =>
        new Promise<void>((resolve) => {
          s.closeAllConnections()
          s.close(() => resolve())
        }),
    ),
  )
})

/** The remote service as a real server on 127.0.0.1; `base` ends in the service's leading path. */
async function startRemote(answer: (r: Received) => Answer) {
  const received: Received[] = []
  const server = createServer((req, res) => {
    let body = ''
    req.setEncoding('utf8')
    req.on('data', (chunk: string) => (body += chunk))
    req.on('end', () => {
      const r: Received = { method: req.method ?? '', path: req.url ?? '', headers: req.headers, body }
      received.push(r)
      const a = answer(r)
      if (a === 'hold') return
      res.writeHead(a.status, { 'content-type': 'application/json; charset=utf-8', ...a.headers })
      res.end(a.text)
    })
  })
  servers.push(server)
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', () => resolve()))
  const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
  return { base: `${origin}/checkin`, origin, received }
}

const realFetch: RemoteFetch = (url, init) => fetch(url, init)
const noFetch: RemoteFetch = (url) => {
  throw new Error(`unexpected request to ${url}`)
}

function manualTimers(): RemoteTimers & { fire(): void } {
  let pending: (() => void) | undefined
  return {
    setTimeout(callback: () => void) {
      pending = callback
      return 1
    },
    clearTimeout() {
      pending = undefined
    },
    fire() {
      pending?.()
    },
  }
}

async function until(condition: () => boolean): Promise<void> {
  while (!condition()) await new Promise((resolve) => setImmediate(resolve))
}

const httpFailure = (status: number): Bilingual => ({ zh: `服务器保存失败：HTTP ${status}`, en: `Server save failed: HTTP ${status}` })
const refused: Bilingual = { zh: '服务器保存失败', en: 'Server save failed.' }

async function failureOf(promise: Promise<unknown>): Promise<Bilingual> {
  try {
    await promise
  } catch (error) {
    expect(error).toBeInstanceOf(RemoteFailure)
    return (error as RemoteFailure).texts
  }
  throw new Error('the call did not fail')
}

describe('reading an envelope', () => {
  it.each([
    ['ok true with members', { ok: true, recordCount: 2 }, { ok: true, members: { ok: true, recordCount: 2 } }],
    ['ok false with an error', { ok: false, error: 'no' }, { ok: false, error: 'no', members: { ok: false, error: 'no' } }],
    ['ok as a text', { ok: 'true' }, { ok: false, members: { ok: 'true' } }],
    ['no ok', { recordCount: 1 }, { ok: false, members: { recordCount: 1 } }],
    ['a blank error', { ok: false, error: '  ' }, { ok: false, members: { ok: false, error: '  ' } }],
    ['an error that is no text', { ok: false, error: 7 }, { ok: false, members: { ok: false, error: 7 } }],
  ])('%s', (_name, value, expected) => {
    expect(readApiEnvelope(value)).toEqual(expected)
  })

  it.each([null, [], 'ok', 1, true])('is nothing for %j', (value) => {
    expect(readApiEnvelope(value)).toBeNull()
  })
})

describe('an unset base address', () => {
  it('fails every call at once without a request and sends no events', async () => {
    const service = createRemoteService({ base: '  ', fetch: noFetch, timers: manualTimers() })
    expect(service.configured).toBe(false)
    expect(service.urlOf(REMOTE_PATHS.checkins)).toBeNull()
    expect(await failureOf(service.postEnvelope({ path: REMOTE_PATHS.checkins, body: {}, httpFailure, refused }))).toEqual(
      remoteTexts.notConfigured,
    )
    expect(await failureOf(service.getJson({ path: REMOTE_PATHS.noticeManifest, httpFailure }))).toEqual(remoteTexts.notConfigured)
    expect(() => service.send(REMOTE_PATHS.clientEvents, { event: 'app-start' })).not.toThrow()
  })
})

describe('an envelope call', () => {
  it('posts JSON under the base path with the caller’s headers and gives the reply’s members', async () => {
    const remote = await startRemote(() => ({ status: 200, text: '{"ok":true,"recordCount":3}' }))
    const service = createRemoteService({ base: remote.base + '/', fetch: realFetch, timers: manualTimers() })
    const members = await service.postEnvelope({
      path: REMOTE_PATHS.checkins,
      body: { activityId: 'default', records: [] },
      headers: { 'x-ham-profile-key': 'KEY' },
      httpFailure,
      refused,
    })
    expect(members).toEqual({ ok: true, recordCount: 3 })
    const [sent] = remote.received
    expect(sent).toMatchObject({ method: 'POST', path: '/checkin/api/checkins', body: '{"activityId":"default","records":[]}' })
    expect(sent!.headers['content-type']).toBe('application/json')
    expect(sent!.headers['x-ham-profile-key']).toBe('KEY')
  })

  it('sends no key to a base that is neither https nor this machine, and says which setting to change', async () => {
    let fetched = 0
    const counting: RemoteFetch = async () => {
      fetched += 1
      return { status: 200, text: async () => '{"ok":true}' }
    }
    const headers = { 'x-ham-profile-key': 'K'.repeat(32) }
    for (const base of ['http://corvane.example/checkin', 'http://192.168.31.10:8080/checkin']) {
      const service = createRemoteService({ base, fetch: counting, timers: manualTimers() })
      for (const call of [
        () => service.postEnvelope({ path: REMOTE_PATHS.checkins, body: {}, headers, httpFailure, refused }),
        () => service.getEnvelope({ path: REMOTE_PATHS.checkins, headers, httpFailure, refused }),
      ]) {
        const texts = await failureOf(call())
        expect(texts).toEqual(keyRuleTexts.insecureBase)
        expect(texts.zh).toContain('CORVANE_REMOTE_BASE')
        expect(texts.en).toContain('remoteBase')
      }
    }
    expect(fetched).toBe(0)
    // The registration headers, which hold no key, still go out there.
    const service = createRemoteService({ base: 'http://corvane.example/checkin', fetch: counting, timers: manualTimers() })
    await service.postEnvelope({ path: REMOTE_PATHS.profileRegister, body: {}, headers: { 'x-ham-callsign': 'BG7ABC' }, httpFailure, refused })
    expect(fetched).toBe(1)
  })

  it('refuses a held key that cannot go in a header with the reason, before any request', async () => {
    const remote = await startRemote(() => ({ status: 200, text: '{"ok":true}' }))
    const service = createRemoteService({ base: remote.base, fetch: realFetch, timers: manualTimers() })
    const texts = await failureOf(
      service.postEnvelope({ path: REMOTE_PATHS.checkins, body: {}, headers: { 'x-ham-profile-key': 'abc\ndef' }, httpFailure, refused }),
    )
    expect(texts.en).toContain('Character 4 of the verification key (U+000A) cannot go in a request header')
    expect(remote.received).toEqual([])
  })

  it.each<[string, number, string, Bilingual]>([
    ['a failure status with the service’s error', 500, '{"ok":false,"error":"存储已满"}', { zh: '存储已满', en: '存储已满' }],
    ['a failure status without an error', 503, '{"ok":false}', httpFailure(503)],
    ['a failure status with JSON that is no object', 404, 'null', httpFailure(404)],
    ['a success status refused with an error', 200, '{"ok":false,"error":"呼号未注册"}', { zh: '呼号未注册', en: '呼号未注册' }],
    ['a success status refused without an error', 200, '{"ok":false}', refused],
    ['ok written as a text', 200, '{"ok":"true"}', refused],
    ['a JSON array', 200, '[{"ok":true}]', refused],
  ])('fails on %s', async (_name, status, text, expected) => {
    const remote = await startRemote(() => ({ status, text }))
    const service = createRemoteService({ base: remote.base, fetch: realFetch, timers: manualTimers() })
    expect(await failureOf(service.postEnvelope({ path: REMOTE_PATHS.checkins, body: {}, httpFailure, refused }))).toEqual(expected)
  })

  it.each([200, 502])('fails with the reader’s own text when the body (status %i) is not JSON', async (status) => {
    const remote = await startRemote(() => ({ status, text: '<html>Bad Gateway</html>' }))
    const service = createRemoteService({ base: remote.base, fetch: realFetch, timers: manualTimers() })
    const texts = await failureOf(service.postEnvelope({ path: REMOTE_PATHS.checkins, body: {}, httpFailure, refused }))
    let readerText = ''
    try {
      JSON.parse('<html>Bad Gateway</html>')
    } catch (error) {
      readerText = (error as Error).message
    }
    expect(texts).toEqual({ zh: readerText, en: readerText })
  })

  it('fails with the transport’s text when nothing listens', async () => {
    const remote = await startRemote(() => ({ status: 200, text: '{}' }))
    await new Promise<void>((resolve) => servers.pop()!.close(() => resolve()))
    const service = createRemoteService({ base: remote.base, fetch: realFetch, timers: manualTimers() })
    const texts = await failureOf(service.postEnvelope({ path: REMOTE_PATHS.profileRegister, body: {}, httpFailure, refused }))
    expect(texts.zh).not.toBe('')
    expect(texts).not.toEqual(remoteTexts.timedOut)
  })

  it('gives up after its time-out', async () => {
    const remote = await startRemote(() => 'hold')
    const timers = manualTimers()
    const service = createRemoteService({ base: remote.base, fetch: realFetch, timers })
    const call = service.postEnvelope({ path: REMOTE_PATHS.checkins, body: {}, timeoutMs: 8000, httpFailure, refused })
    await until(() => remote.received.length === 1)
    timers.fire()
    expect(await failureOf(call)).toEqual(remoteTexts.timedOut)
  })
})

describe('an envelope read with GET', () => {
  it('sends the headers given, bypasses caches and resolves to the members', async () => {
    const remote = await startRemote(() => ({ status: 200, text: '{"ok":true,"nets":[],"total":0}' }))
    const service = createRemoteService({ base: remote.base, fetch: realFetch, timers: manualTimers() })
    const members = await service.getEnvelope({ path: `${REMOTE_PATHS.checkins}?limit=50&offset=0`, headers: { 'x-ham-profile-key': 'KEY' }, httpFailure, refused })
    expect(members).toEqual({ ok: true, nets: [], total: 0 })
    expect(remote.received).toHaveLength(1)
    expect(remote.received[0]).toMatchObject({ method: 'GET', path: '/checkin/api/checkins?limit=50&offset=0' })
    expect(remote.received[0]!.headers['x-ham-profile-key']).toBe('KEY')
  })

  it.each<[string, Answer, Bilingual]>([
    ['a refusal with an error', { status: 401, text: '{"ok":false,"error":"unknown key"}' }, { zh: 'unknown key', en: 'unknown key' }],
    ['a failure status without one', { status: 404, text: '{}' }, httpFailure(404)],
    ['ok false', { status: 200, text: '{"ok":false}' }, refused],
  ])('fails on %s', async (_, answer, expected) => {
    const remote = await startRemote(() => answer)
    const service = createRemoteService({ base: remote.base, fetch: realFetch, timers: manualTimers() })
    expect(await failureOf(service.getEnvelope({ path: REMOTE_PATHS.checkins, httpFailure, refused }))).toEqual(expected)
  })
})

describe('a reply outside the success range', () => {
  it('carries its status and Retry-After with the failure', async () => {
    const remote = await startRemote(() => ({ status: 429, text: '{"ok":false,"error":"slow down"}', headers: { 'Retry-After': '7' } }))
    const service = createRemoteService({ base: remote.base, fetch: realFetch, timers: manualTimers() })
    const failure = await service.postEnvelope({ path: REMOTE_PATHS.checkins, body: {}, httpFailure, refused }).catch((e: unknown) => e)
    expect(failure).toBeInstanceOf(RemoteFailure)
    expect((failure as RemoteFailure).reply).toEqual({ status: 429, retryAfter: '7' })
    expect((failure as RemoteFailure).texts).toEqual({ zh: 'slow down', en: 'slow down' })
  })

  it('a refusal inside a success status, or no reply at all, carries none', async () => {
    const remote = await startRemote(() => ({ status: 200, text: '{"ok":false}' }))
    const service = createRemoteService({ base: remote.base, fetch: realFetch, timers: manualTimers() })
    const refusal = await service.postEnvelope({ path: REMOTE_PATHS.checkins, body: {}, httpFailure, refused }).catch((e: unknown) => e)
    expect((refusal as RemoteFailure).reply).toBeNull()
    const unreachable = createRemoteService({ base: 'http://127.0.0.1:9/x', fetch: async () => { throw new TypeError('Failed to fetch') }, timers: manualTimers() })
    const transport = await unreachable.postEnvelope({ path: REMOTE_PATHS.checkins, body: {}, httpFailure, refused }).catch((e: unknown) => e)
    expect((transport as RemoteFailure).reply).toBeNull()
  })
})

describe('a manifest', () => {
  it('is read as JSON from under the base path', async () => {
    const remote = await startRemote(() => ({ status: 200, text: '{"version":"1.4.4"}' }))
    const service = createRemoteService({ base: remote.base, fetch: realFetch, timers: manualTimers() })
    expect(await service.getJson({ path: REMOTE_PATHS.noticeManifest, timeoutMs: 8000, httpFailure })).toEqual({ version: '1.4.4' })
    expect(remote.received[0]).toMatchObject({ method: 'GET', path: '/checkin/desktop-latest.json' })
  })

  it('fails on a status outside success with the caller’s text', async () => {
    const remote = await startRemote(() => ({ status: 404, text: '{"version":"9.9.9"}' }))
    const service = createRemoteService({ base: remote.base, fetch: realFetch, timers: manualTimers() })
    expect(await failureOf(service.getJson({ path: REMOTE_PATHS.noticeManifest, httpFailure }))).toEqual(httpFailure(404))
  })
})

describe('a fire-and-forget event', () => {
  it('is posted as JSON and its failures go unnoticed', async () => {
    const remote = await startRemote(() => ({ status: 500, text: 'not json' }))
    const service = createRemoteService({ base: remote.base, fetch: realFetch, timers: manualTimers() })
    service.send(REMOTE_PATHS.clientEvents, { event: 'app-start' })
    await until(() => remote.received.length === 1)
    expect(remote.received[0]).toMatchObject({ method: 'POST', path: '/checkin/api/client-events', body: '{"event":"app-start"}' })

    const unreachable = createRemoteService({
      base: 'http://127.0.0.1:1/checkin',
      fetch: () => Promise.reject(new Error('refused')),
      timers: manualTimers(),
    })
    expect(() => unreachable.send(REMOTE_PATHS.clientEvents, {})).not.toThrow()
    const throwing = createRemoteService({ base: remote.base, fetch: noFetch, timers: manualTimers() })
    expect(() => throwing.send(REMOTE_PATHS.clientEvents, {})).not.toThrow()
  })
})

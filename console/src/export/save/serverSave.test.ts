import { describe, expect, it } from 'vitest'
import { makeActivity, makeRecord } from '../fixtures.testing'
import type { Bilingual } from '../../log/types'
import { createRemoteService, remoteTexts, type RemoteFetch } from '../../remote/remoteService'
import { postServerSave, serverSaveBody, type ServerSaveBody } from './serverSave'

const records = [
  makeRecord({ serial: 2, callsign: 'BD4BBB', qth: '苏州', operatorName: '李', frequency: '439.460' }),
  makeRecord({ serial: 1, callsign: 'BG4AAA', remarks: '首次' }),
]
const activity = makeActivity({ nextSerial: 3 })

function body(): ServerSaveBody {
  return serverSaveBody({
    activityId: 'default',
    activity,
    records,
    profileStats: { totalProfiles: 13564, loggedProfiles: 2 },
    client: { url: 'http://127.0.0.1:37175/?activity=x', userAgent: 'Mozilla/5.0 TestView', installId: '0d9c1e2f-3a4b-4c5d-8e6f-708192a3b4c5' },
    savedAt: new Date('2024-06-05T12:30:01.250Z'),
  })
}

describe('the server save body', () => {
  it('carries the activity id, the whole header, every record with all its fields in list order, the stats and the client', () => {
    expect(JSON.parse(JSON.stringify(body()))).toEqual({
      activityId: 'default',
      activityConfig: {
        name: '周三晚间台网',
        controlCallsign: 'bg4/xyz',
        controlQth: '江苏南京',
        controlDevice: 'MMDVM 热点',
        controlAntenna: 'GP',
        controlPower: '25W',
        serialStart: 1,
        nextSerial: 3,
      },
      records: JSON.parse(JSON.stringify(records)),
      profileStats: { totalProfiles: 13564, loggedProfiles: 2 },
      client: {
        url: 'http://127.0.0.1:37175/?activity=x',
        userAgent: 'Mozilla/5.0 TestView',
        installId: '0d9c1e2f-3a4b-4c5d-8e6f-708192a3b4c5',
        savedAt: '2024-06-05T12:30:01.250Z',
      },
    })
    expect(body().records.map((r) => r.callsign)).toEqual(['BD4BBB', 'BG4AAA'])
  })

  it('is a copy: a later change of the log does not reach a request being sent', () => {
    const sent = body()
    records[0]!.qth = '无锡'
    expect(sent.records[0]!.qth).toBe('苏州')
    records[0]!.qth = '苏州'
  })
})

type Reply = { status: number; text: string } | { throws: Error }

function remoteAnswering(reply: Reply, base = 'http://127.0.0.1:9/svc') {
  const seen: Array<{ url: string; headers: Record<string, string>; body: string }> = []
  const fetch: RemoteFetch = async (url, init) => {
    seen.push({ url, headers: init.headers, body: init.body ?? '' })
    if ('throws' in reply) throw reply.throws
    return { status: reply.status, text: async () => reply.text }
  }
  const remote = createRemoteService({
    base,
    fetch,
    timers: { setTimeout: (cb, ms) => setTimeout(cb, ms), clearTimeout: (t) => clearTimeout(t as ReturnType<typeof setTimeout>) },
  })
  return { remote, seen }
}

const same = (text: string): Bilingual => ({ zh: text, en: text })
const readerError = (text: string): string => {
  try {
    JSON.parse(text)
  } catch (error) {
    return (error as Error).message
  }
  throw new Error('expected text that is not JSON')
}

describe('the server save request', () => {
  it('posts JSON under the service base with the identification headers', async () => {
    const { remote, seen } = remoteAnswering({ status: 200, text: '{"ok":true}' })
    const headers = { 'x-ham-callsign': 'BG4AAA', 'x-ham-registration-qth': '%E8%8B%8F%E5%B7%9E' }
    await postServerSave(remote, body(), headers)
    expect(seen).toEqual([
      {
        url: 'http://127.0.0.1:9/svc/api/checkins',
        headers: { 'content-type': 'application/json', 'x-ham-callsign': 'BG4AAA', 'x-ham-registration-qth': '%E8%8B%8F%E5%B7%9E' },
        body: JSON.stringify(body()),
      },
    ])
  })

  it.each<[string, Reply, { ok: true; recordCount: number } | { ok: false; error: Bilingual }]>([
    ['stored with a count', { status: 200, text: '{"ok":true,"recordCount":5}' }, { ok: true, recordCount: 5 }],
    ['stored without a count: the number sent', { status: 201, text: '{"ok":true}' }, { ok: true, recordCount: 2 }],
    ['a count that is no count: the number sent', { status: 200, text: '{"ok":true,"recordCount":"7"}' }, { ok: true, recordCount: 2 }],
    ['failure status with an error', { status: 500, text: '{"ok":false,"error":"database locked"}' }, { ok: false, error: same('database locked') }],
    ['failure status without an error', { status: 502, text: '{"ok":false}' }, { ok: false, error: { zh: '服务器保存失败：HTTP 502', en: 'Server save failed: HTTP 502' } }],
    ['success status, ok false with an error', { status: 200, text: '{"ok":false,"error":"key revoked"}' }, { ok: false, error: same('key revoked') }],
    ['success status, ok false without one', { status: 200, text: '{"ok":"yes"}' }, { ok: false, error: { zh: '服务器保存失败', en: 'Server save failed.' } }],
    ['a body that is not JSON', { status: 200, text: '<html>Bad Gateway</html>' }, { ok: false, error: same(readerError('<html>Bad Gateway</html>')) }],
    ['a body that is not JSON with a failure status', { status: 504, text: 'Gateway Timeout' }, { ok: false, error: same(readerError('Gateway Timeout')) }],
    ['no connection', { throws: new TypeError('Failed to fetch') }, { ok: false, error: same('Failed to fetch') }],
  ])('%s', async (_, reply, expected) => {
    const { remote } = remoteAnswering(reply)
    expect(await postServerSave(remote, body(), {})).toMatchObject(expected)
  })

  it.each<[string, string | null, number, Bilingual]>([
    ['with Retry-After in seconds', '3', 3000, { zh: '服务器繁忙，请 3 秒后再保存', en: 'The server is busy; save again in 3 s.' }],
    ['without Retry-After', null, 10_000, { zh: '服务器繁忙，请 10 秒后再保存', en: 'The server is busy; save again in 10 s.' }],
  ])('a 429 %s is a busy service with the wait it asks for', async (_, retryAfter, busyMs, error) => {
    const remote = createRemoteService({
      base: 'http://127.0.0.1:9/svc',
      fetch: async () => ({
        status: 429,
        text: async () => '{"ok":false,"error":"Too many requests."}',
        headers: { get: (name: string) => (name === 'retry-after' ? retryAfter : null) },
      }),
      timers: { setTimeout: (cb, ms) => setTimeout(cb, ms), clearTimeout: (t) => clearTimeout(t as ReturnType<typeof setTimeout>) },
    })
    expect(await postServerSave(remote, body(), {})).toEqual({ ok: false, busyMs, error })
  })

  it('fails at once with its own text when no service address is set', async () => {
    const { remote, seen } = remoteAnswering({ status: 200, text: '{"ok":true}' }, '')
    expect(await postServerSave(remote, body(), {})).toEqual({ ok: false, error: remoteTexts.notConfigured })
    expect(seen).toEqual([])
  })
})

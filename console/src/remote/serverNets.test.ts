import { describe, expect, it } from 'vitest'
import { createRemoteService, RemoteFailure, remoteTexts, type RemoteFetch } from './remoteService'
import { fetchServerNet, listServerNets, normaliseNetPage, normaliseNetSave, serverNetTexts } from './serverNets'

type Seen = { url: string; method: string; headers: Record<string, string> }

function remote(answer: (url: string) => { status: number; body: unknown } | Error, base = 'http://127.0.0.1:9/svc') {
  const seen: Seen[] = []
  const fetch: RemoteFetch = async (url, init) => {
    seen.push({ url, method: init.method, headers: init.headers })
    const a = answer(url)
    if (a instanceof Error) throw a
    return { status: a.status, text: async () => JSON.stringify(a.body) }
  }
  return { service: createRemoteService({ base, fetch, timers: { setTimeout: () => 0, clearTimeout: () => undefined } }), seen }
}

async function failure(promise: Promise<unknown>): Promise<RemoteFailure> {
  const error = await promise.then(
    () => null,
    (e: unknown) => e,
  )
  expect(error).toBeInstanceOf(RemoteFailure)
  return error as RemoteFailure
}

const net = { id: 'a1', activityId: 'default', name: '周三台网', controlCallsign: 'BG7SVC', recordCount: 20, firstSavedAt: '2024-06-05T12:00:00.000Z', lastSavedAt: '2024-06-05T13:00:00.000Z' }

describe('the list of nets on the server', () => {
  it('asks for a page with the key and reads the nets and the total', async () => {
    const { service, seen } = remote(() => ({ status: 200, body: { ok: true, nets: [net], total: 51 } }))
    expect(await listServerNets(service, ' KEY ', 50)).toEqual({ nets: [net], total: 51 })
    expect(seen).toEqual([{ url: 'http://127.0.0.1:9/svc/api/checkins?limit=50&offset=50', method: 'GET', headers: { 'x-ham-profile-key': 'KEY', accept: 'application/json' } }])
  })

  it('leaves out entries it cannot open and reads missing members as empty', () => {
    expect(normaliseNetPage({ nets: [null, { id: '' }, { id: 'b2', recordCount: -3, name: 5 }, 'x'], total: 'many' })).toEqual({
      nets: [{ id: 'b2', activityId: '', name: '', controlCallsign: '', recordCount: 0, firstSavedAt: '', lastSavedAt: '' }],
      total: 1,
    })
    expect(normaliseNetPage({})).toEqual({ nets: [], total: 0 })
  })

  it.each<[string, () => ReturnType<typeof remote>, string]>([
    ['no service address', () => remote(() => ({ status: 200, body: {} }), ''), remoteTexts.notConfigured.en],
    ['an unknown key', () => remote(() => ({ status: 401, body: { ok: false, error: 'unknown key' } })), 'unknown key'],
    ['a refusal without an error', () => remote(() => ({ status: 403, body: {} })), 'The server does not accept this verification key (HTTP 403)'],
    ['a failure status without an error', () => remote(() => ({ status: 502, body: {} })), 'HTTP 502'],
    ['no connection', () => remote(() => new TypeError('Failed to fetch')), 'Failed to fetch'],
  ])('fails with a text on %s', async (_what, make, text) => {
    const { service } = make()
    expect((await failure(listServerNets(service, 'KEY'))).texts.en).toBe(text)
  })

  it('without a key asks nothing', async () => {
    const { service, seen } = remote(() => ({ status: 200, body: { ok: true } }))
    expect((await failure(listServerNets(service, '  '))).texts).toEqual(serverNetTexts.noKey)
    expect(seen).toEqual([])
  })
})

describe('one net from the server', () => {
  const save = { activityId: 'default', activityConfig: { name: '周三台网' }, records: [{ callsign: 'BG4AAA' }], profileStats: {}, client: {} }

  it('is asked for by its id, escaped, with the key', async () => {
    const { service, seen } = remote(() => ({ status: 200, body: { ok: true, id: 'a/1', lastSavedAt: 't', save } }))
    expect(await fetchServerNet(service, 'KEY', 'a/1')).toEqual({ id: 'a/1', activityId: 'default', activityConfig: save.activityConfig, records: save.records, lastSavedAt: 't' })
    expect(seen[0]!.url).toBe('http://127.0.0.1:9/svc/api/checkins/a%2F1')
    expect(seen[0]!.headers['x-ham-profile-key']).toBe('KEY')
  })

  it.each([
    ['no save', {}],
    ['a header that is no object', { save: { ...save, activityConfig: 'x' } }],
    ['records that are no list', { save: { ...save, records: {} } }],
  ])('a reply with %s cannot be read', (_what, members) => {
    expect(normaliseNetSave('a1', members)).toBeNull()
  })

  it('a reply that cannot be read fails with its text; a missing net with the service’s', async () => {
    const bad = remote(() => ({ status: 200, body: { ok: true, save: { records: [] } } }))
    expect((await failure(fetchServerNet(bad.service, 'KEY', 'a1'))).texts).toEqual(serverNetTexts.notSave)
    const gone = remote(() => ({ status: 404, body: { ok: false, error: 'No saved net with this id.' } }))
    expect((await failure(fetchServerNet(gone.service, 'KEY', 'a1'))).texts.en).toBe('No saved net with this id.')
  })
})

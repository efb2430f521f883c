import { describe, expect, it } from 'vitest'
import { activityKey, recordsKey } from '../log/activity'
import { makeRecord } from '../log/fixtures.testing'
import { createMemoryStore } from '../platform/indexedDbStore'
import { createRemoteService, type RemoteFetch } from '../remote/remoteService'
import { createServerNets, type ServerNetsDeps } from './serverNets'

const KEY = 'k'.repeat(32)
const SAVED_ID = '7c9e6679-7425-40de-944b-e07fc1f90ae7'
const NEW_ID = '16fd2706-8baf-433b-82eb-8c7fada847da'

function summary(n: number) {
  return { id: `net-${n}`, activityId: 'default', name: `Net ${n}`, controlCallsign: 'BG7SVC', recordCount: n, firstSavedAt: '', lastSavedAt: '2024-06-05T13:00:00.000Z' }
}

type Answer = { status: number; body: unknown } | Error

function setup(options: { key?: string; base?: string; flush?: boolean; stored?: Record<string, string> } = {}) {
  const answers: Answer[] = []
  const seen: string[] = []
  const fetch: RemoteFetch = async (url) => {
    seen.push(url)
    const a = answers.shift() ?? new TypeError('no answer scripted')
    if (a instanceof Error) throw a
    return { status: a.status, text: async () => JSON.stringify(a.body) }
  }
  const store = createMemoryStore(options.stored ?? {})
  const went: string[] = []
  const deps: ServerNetsDeps = {
    remote: () => createRemoteService({ base: options.base ?? 'http://127.0.0.1:9/svc', fetch, timers: { setTimeout: () => 0, clearTimeout: () => undefined } }),
    key: () => options.key ?? KEY,
    store,
    flushStore: async () => options.flush ?? true,
    defaultName: () => '台网活动 2024-06-05',
    newId: () => NEW_ID,
    currentActivityId: () => null,
    navigate: (path) => went.push(path),
  }
  return { nets: createServerNets(deps), answers, seen, store, went }
}

const page = (from: number, count: number, total: number): Answer => ({
  status: 200,
  body: { ok: true, nets: Array.from({ length: count }, (_, i) => summary(from + i)), total },
})

describe('the nets on the server, listed', () => {
  it('is not offered and asks nothing without a key', async () => {
    const s = setup({ key: '' })
    await s.nets.load()
    expect(s.nets.view.value.available).toBe(false)
    expect(s.seen).toEqual([])
  })

  it('lists the first 50, then the next page below them on "more"', async () => {
    const s = setup()
    s.answers.push(page(1, 50, 60), page(51, 10, 60))
    const loading = s.nets.load()
    expect(s.nets.view.value).toMatchObject({ available: true, loading: true })
    await loading
    expect(s.nets.view.value).toMatchObject({ loading: false, total: 60, error: null })
    expect(s.nets.view.value.nets).toHaveLength(50)
    await s.nets.more()
    expect(s.nets.view.value.nets.map((n) => n.id)).toEqual(Array.from({ length: 60 }, (_, i) => `net-${i + 1}`))
    expect(s.seen.map((u) => new URL(u).search)).toEqual(['?limit=50&offset=0', '?limit=50&offset=50'])
  })

  it.each<[string, { base?: string }, Answer | null, string]>([
    ['no service address', { base: '' }, null, '读取服务器上的记录失败：未设置远程服务地址'],
    ['no connection', {}, new TypeError('Failed to fetch'), '读取服务器上的记录失败：Failed to fetch'],
    ['a key the service does not know (401)', {}, { status: 401, body: { ok: false, error: '验证密钥无效' } }, '读取服务器上的记录失败：验证密钥无效'],
    ['a refused key without a text (403)', {}, { status: 403, body: {} }, '读取服务器上的记录失败：服务器不接受这个验证密钥（HTTP 403）'],
  ])('says what failed on %s', async (_what, options, answer, zh) => {
    const s = setup(options)
    if (answer !== null) s.answers.push(answer)
    await s.nets.load()
    expect(s.nets.view.value).toMatchObject({ available: true, loading: false, nets: [], total: 0 })
    expect(s.nets.view.value.error?.zh).toBe(zh)
  })

  it('an answer to an earlier round that comes late is dropped', async () => {
    const s = setup()
    s.answers.push(page(1, 2, 2), page(7, 1, 1))
    const first = s.nets.load()
    const second = s.nets.load()
    await Promise.all([first, second])
    expect(s.nets.view.value.nets.map((n) => n.id)).toEqual(['net-7'])
  })
})

describe('a net opened from the server', () => {
  const records = [makeRecord({ id: 'r1', serial: 1, callsign: 'BG4AAA' }), makeRecord({ id: 'r2', serial: 2, callsign: 'BD4BBB' })]
  const save = { activityId: SAVED_ID, activityConfig: { name: '周三台网', controlCallsign: 'BG7SVC' }, records, profileStats: {}, client: {} }
  const local = {
    [recordsKey(null)]: JSON.stringify([makeRecord({ id: 'x', callsign: 'BH1XYZ' })]),
    [activityKey(null)]: JSON.stringify({ name: 'here' }),
  }

  it('is kept as a new activity with its header and records, then opened by its address', async () => {
    const s = setup({ stored: local })
    s.answers.push(page(1, 1, 1))
    await s.nets.load()
    s.answers.push({ status: 200, body: { ok: true, id: 'net-1', save } })
    await s.nets.open('net-1')
    expect(s.seen.at(-1)).toBe('http://127.0.0.1:9/svc/api/checkins/net-1')
    expect(s.went).toEqual([`./?activity=${SAVED_ID}`])
    expect(JSON.parse(s.store.get(recordsKey(SAVED_ID))!)).toEqual(records)
    expect(JSON.parse(s.store.get(activityKey(SAVED_ID))!)).toMatchObject({ name: '周三台网', controlCallsign: 'BG7SVC' })
    expect(s.store.get(recordsKey(null))).toBe(local[recordsKey(null)])
    expect(s.nets.view.value).toMatchObject({ opening: null, openError: null })
  })

  it.each<[string, Answer, string]>([
    ['the service is unreachable', new TypeError('Failed to fetch'), '从服务器打开记录失败：Failed to fetch'],
    ['the net is gone', { status: 404, body: { ok: false, error: '没有这个已保存的活动' } }, '从服务器打开记录失败：没有这个已保存的活动'],
    ['the reply is no save', { status: 200, body: { ok: true, save: null } }, '从服务器打开记录失败：服务器返回的记录无法读取'],
  ])('when %s: says so, stores nothing and stays', async (_what, answer, zh) => {
    const s = setup({ stored: local })
    s.answers.push(answer)
    await s.nets.open('net-1')
    expect(s.nets.view.value.openError?.zh).toBe(zh)
    expect(s.store.entries()).toEqual(local)
    expect(s.went).toEqual([])
  })

  it('a store that cannot write it down: says so and stays on this page', async () => {
    const s = setup({ flush: false })
    s.answers.push({ status: 200, body: { ok: true, save } })
    await s.nets.open('net-1')
    expect(s.nets.view.value.openError?.en).toBe('Local storage refused the write; the net from the server was not kept.')
    expect(s.went).toEqual([])
  })
})

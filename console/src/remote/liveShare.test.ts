import QRCode from 'qrcode'
import { describe, expect, it } from 'vitest'
import { createRemoteService, type RemoteFetch } from './remoteService'
import { createLiveShare, liveShareTexts, qrCodePath, readStoredShare, shareBlocker, type LiveShareDeps } from './liveShare'

const TOKEN = 'A'.repeat(20) + 'b-_9'.repeat(7)
const OTHER = 'Z'.repeat(48)
const BASE = 'http://127.0.0.1:9/svc'

type Seen = { url: string; headers: Record<string, string>; body: unknown }
type Answer = { status: number; body: unknown } | Error

function harness(answers: Answer[], opts: { base?: string; key?: string } = {}) {
  const seen: Seen[] = []
  const queue = [...answers]
  const fetch: RemoteFetch = async (url, init) => {
    seen.push({ url, headers: init.headers, body: init.body === undefined ? undefined : JSON.parse(init.body) })
    const a = queue.shift() ?? new Error('no answer left')
    if (a instanceof Error) throw a
    return { status: a.status, text: async () => JSON.stringify(a.body) }
  }
  const remote = createRemoteService({ base: opts.base ?? BASE, fetch, timers: { setTimeout: () => 0, clearTimeout: () => undefined } })
  const data = new Map<string, string>()
  const notices: string[] = []
  let activity = 'net-1'
  let key = opts.key ?? ' KEY '
  const deps: LiveShareDeps = {
    store: { get: (k) => data.get(k) ?? null, set: (k, v) => void data.set(k, v), remove: (k) => void data.delete(k) },
    storeKey: () => `corvane-live-share-v1:${activity}`,
    remote: () => remote,
    key: () => key,
    activityWireId: () => activity,
    installId: () => 'install-1',
    now: () => new Date('2024-06-05T12:00:00.000Z'),
    notify: (m) => void notices.push(m.en),
  }
  const live = createLiveShare(deps)
  live.load()
  return { live, seen, data, notices, moveTo: (id: string) => (activity = id), setKey: (k: string) => (key = k) }
}

const settled = () => new Promise((resolve) => setTimeout(resolve, 0))

describe('sharing the current net', () => {
  it('asks the service with the key, keeps the link with the activity and shows it', async () => {
    const h = harness([{ status: 200, body: { ok: true, token: TOKEN, path: `/live/${TOKEN}` } }])
    await h.live.share()
    expect(h.seen).toEqual([
      { url: `${BASE}/api/live`, headers: { 'x-ham-profile-key': 'KEY', 'content-type': 'application/json' }, body: { activityId: 'net-1', installId: 'install-1' } },
    ])
    const shared = { token: TOKEN, link: `${BASE}/live/${TOKEN}`, sharedAt: '2024-06-05T12:00:00.000Z' }
    expect(h.live.view).toEqual({ shared, busy: false, error: null })
    expect(readStoredShare(h.data.get('corvane-live-share-v1:net-1') ?? null)).toEqual(shared)
    expect(h.notices).toEqual([liveShareTexts.shared.en])
  })

  it('comes back after a restart and is per net', async () => {
    const h = harness([{ status: 200, body: { ok: true, token: TOKEN } }])
    await h.live.share()
    const again = harness([])
    for (const [k, v] of h.data) again.data.set(k, v)
    again.live.load()
    expect(again.live.view.shared?.token).toBe(TOKEN)
    again.moveTo('net-2')
    again.live.load()
    expect(again.live.view.shared).toBeNull()
  })

  it.each<[string, Answer, string]>([
    ['a net not yet saved there', { status: 404, body: { ok: false, error: 'This net is not saved on the server yet. Save it first.' } }, 'Save it first.'],
    ['the limit of five', { status: 409, body: { ok: false, error: 'At most 5 lists can be shared at once.' } }, 'At most 5'],
    ['a failure without a text', { status: 502, body: {} }, 'Sharing failed: HTTP 502'],
    ['a token of another form', { status: 200, body: { ok: true, token: '<img src=x>' } }, liveShareTexts.badReply.en],
    ['no token at all', { status: 200, body: { ok: true } }, liveShareTexts.badReply.en],
    ['no connection', new TypeError('Failed to fetch'), 'Failed to fetch'],
  ])('says why on %s and keeps nothing', async (_what, answer, text) => {
    const h = harness([answer])
    await h.live.share()
    expect(h.live.view.shared).toBeNull()
    expect(h.live.view.busy).toBe(false)
    expect(h.live.view.error?.en).toContain(text)
    expect([...h.data.keys()]).toEqual([])
  })

  it('sends one request while one runs', async () => {
    const h = harness([{ status: 200, body: { ok: true, token: TOKEN } }])
    await Promise.all([h.live.share(), h.live.share()])
    expect(h.seen).toHaveLength(1)
  })
})

describe('stopping', () => {
  async function sharedHarness(more: Answer[]) {
    const h = harness([{ status: 200, body: { ok: true, token: TOKEN } }, ...more])
    await h.live.share()
    h.notices.length = 0
    return h
  }

  it.each<[string, Answer]>([
    ['ends the share there', { status: 200, body: { ok: true } }],
    ['takes a share the service no longer knows as ended', { status: 404, body: { ok: false, error: 'No such share.' } }],
  ])('%s and forgets it here', async (_what, answer) => {
    const h = await sharedHarness([answer])
    await h.live.stop()
    expect(h.seen[1]).toEqual({ url: `${BASE}/api/live/stop`, headers: { 'x-ham-profile-key': 'KEY', 'content-type': 'application/json' }, body: { token: TOKEN } })
    expect(h.live.view.shared).toBeNull()
    expect(h.data.size).toBe(0)
    expect(h.notices).toEqual([liveShareTexts.stopped.en])
  })

  it('keeps the share when the stop does not get through', async () => {
    const h = await sharedHarness([new TypeError('Failed to fetch')])
    await h.live.stop()
    expect(h.live.view.shared?.token).toBe(TOKEN)
    expect(h.live.view.error?.en).toBe('Failed to fetch')
    expect(h.data.size).toBe(1)
  })

  it('asks for the key before it tries to stop without one', async () => {
    const h = await sharedHarness([])
    h.setKey('')
    await h.live.stop()
    expect(h.seen).toHaveLength(1)
    expect(h.live.view.shared?.token).toBe(TOKEN)
    expect(h.live.view.error).toEqual(liveShareTexts.noKeyToStop)
    h.moveTo('net-2')
    h.live.closeForNew()
    expect(h.notices).toEqual([liveShareTexts.noKeyToStop.en])
    expect(h.seen).toHaveLength(1)
  })

  it('New ends the old net share on the service and starts the new net unshared', async () => {
    const h = await sharedHarness([{ status: 200, body: { ok: true } }])
    h.moveTo('net-2')
    h.live.closeForNew()
    expect(h.live.view.shared).toBeNull()
    expect(h.data.size).toBe(0)
    await settled()
    expect(h.seen[1]?.body).toEqual({ token: TOKEN })
    expect(h.notices).toEqual([])
  })

  it('New says so when the old share could not be ended', async () => {
    const h = await sharedHarness([{ status: 503, body: { ok: false, error: 'storage unavailable' } }])
    h.moveTo('net-2')
    h.live.closeForNew()
    await settled()
    await settled()
    expect(h.notices).toEqual(['storage unavailable'])
    expect(h.data.size).toBe(0)
  })
})

describe('what the stored share must be', () => {
  it.each<[string, string | null]>([
    ['nothing', null],
    ['no JSON', '{'],
    ['a token of another form', JSON.stringify({ token: 'short', link: `${BASE}/live/short` })],
    ['a link to another token', JSON.stringify({ token: TOKEN, link: `${BASE}/live/${OTHER}` })],
    ['no link', JSON.stringify({ token: TOKEN })],
  ])('is not used when it is %s', (_what, text) => {
    expect(readStoredShare(text)).toBeNull()
  })
})

describe('what sharing needs', () => {
  it.each<[string, { configured: boolean; key: string; serverSaved: boolean }, string | null]>([
    ['no service', { configured: false, key: 'K', serverSaved: true }, liveShareTexts.noService.en],
    ['no key', { configured: true, key: ' ', serverSaved: true }, liveShareTexts.noKey.en],
    ['no server save yet', { configured: true, key: 'K', serverSaved: false }, liveShareTexts.notSaved.en],
    ['all of them', { configured: true, key: 'K', serverSaved: true }, null],
  ])('with %s', (_what, state, text) => {
    expect(shareBlocker(state)?.en ?? null).toBe(text)
  })
})

describe('the QR code', () => {
  it('draws every dark module of the link, inside a quiet zone', () => {
    const link = `${BASE}/live/${TOKEN}`
    const { size, path } = qrCodePath(link, 2)
    const { modules } = QRCode.create(link, { errorCorrectionLevel: 'M' })
    expect(size).toBe(modules.size + 4)
    const drawn = new Set([...path.matchAll(/M(\d+) (\d+)/g)].map((m) => `${Number(m[1]) - 2},${Number(m[2]) - 2}`))
    for (let y = 0; y < modules.size; y++) {
      for (let x = 0; x < modules.size; x++) expect(drawn.has(`${x},${y}`)).toBe(Boolean(modules.get(y, x)))
    }
  })
})

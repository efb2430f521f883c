// @vitest-environment happy-dom
// The listeners' page script, run on the page's own HTML with a fake clock and a fake service.
import { readFileSync } from 'node:fs'
import path from 'node:path'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

// The tests run from the repository's root.
const here = path.resolve('service/src/api/live_page')
const html = readFileSync(path.join(here, 'live.html'), 'utf8')
const script = readFileSync(path.join(here, 'live.js'), 'utf8')
const TOKEN = 'Ab-_'.repeat(12)

type Answer = { status: number; body?: unknown; etag?: string; retryAfter?: string } | Error
interface Seen {
  url: string
  ifNoneMatch: string | null
  at: number
}

let seen: Seen[] = []
let answer: (n: number) => Answer = () => new Error('no answer')

function list(n: number, updatedAt = '2024-06-05T12:00:00.000Z') {
  const records = Array.from({ length: n }, (_, i) => ({ serial: n - i, callsign: `BG${n - i}AAA`, time: '20:0' + ((n - i) % 10), qth: '广州' }))
  return { ok: true, net: { name: '周五台网', controlCallsign: 'BG7LIV' }, count: n, updatedAt, records }
}

function open(path = `/checkin/live/${TOKEN}`): void {
  window.happyDOM.setURL(`https://nets.example.org${path}`)
  document.body.innerHTML = html.slice(html.indexOf('<body>') + 6, html.indexOf('</body>'))
  // The page's own script, as the browser would run it after the HTML.
  new Function(script)()
}

const text = (id: string): string => document.getElementById(id)?.textContent ?? ''
const callsigns = (): string[] => [...document.querySelectorAll('#rows td.callsign')].map((c) => c.textContent ?? '')
const gaps = (): number[] => seen.slice(1).map((s, i) => s.at - seen[i]!.at)

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2024-06-05T12:00:00.000Z') })
  seen = []
  vi.stubGlobal('fetch', async (url: string, init: { headers: Record<string, string> }) => {
    seen.push({ url, ifNoneMatch: init.headers['If-None-Match'] ?? null, at: Date.now() })
    const a = answer(seen.length)
    if (a instanceof Error) throw a
    const headers = new Headers()
    if (a.etag) headers.set('ETag', a.etag)
    if (a.retryAfter) headers.set('Retry-After', a.retryAfter)
    return new Response(a.status === 304 ? null : JSON.stringify(a.body ?? {}), { status: a.status, headers })
  })
})
afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('the live list page', () => {
  it('asks the list under the same base path and shows it newest first with its count and time', async () => {
    answer = () => ({ status: 200, body: list(3), etag: '"a"' })
    open()
    await vi.advanceTimersByTimeAsync(0)
    expect(seen[0]?.url).toBe(`/checkin/api/live/${TOKEN}`)
    expect(seen[0]?.ifNoneMatch).toBeNull()
    expect(callsigns()).toEqual(['BG3AAA', 'BG2AAA', 'BG1AAA'])
    expect(text('net-name')).toBe('周五台网')
    expect(text('control')).toContain('BG7LIV')
    expect(text('count')).toContain('已签到 3 台')
    expect(text('count')).toContain('3 checked in')
    expect(text('updated')).toMatch(/最后更新 \d\d:\d\d:\d\d/)
    expect(document.getElementById('status')?.hidden).toBe(true)
  })

  it('names its script and style relative to the page, so any base path serves them', () => {
    // A template's content loads nothing.
    const template = document.createElement('template')
    template.innerHTML = html.slice(html.indexOf('<head>') + 6, html.indexOf('</body>'))
    const head = template.content
    const at = `https://nets.example.org/checkin/live/${TOKEN}`
    expect(new URL(head.querySelector('script')!.getAttribute('src')!, at).pathname).toBe('/checkin/live-assets/live.js')
    expect(new URL(head.querySelector('link[rel=stylesheet]')!.getAttribute('href')!, at).pathname).toBe('/checkin/live-assets/live.css')
    expect(head.querySelectorAll('script')).toHaveLength(1)
    expect(head.querySelectorAll('script:not([src]), style, [style], [onload], [onclick]')).toHaveLength(0)
  })

  it('puts operator-typed text in as text', async () => {
    const hostile = '<img src=x onerror="window.__ran=1">'
    answer = () => ({ status: 200, body: { ...list(1), net: { name: hostile, controlCallsign: hostile }, records: [{ serial: 1, callsign: hostile, time: '20:01', qth: hostile }] }, etag: '"a"' })
    open()
    await vi.advanceTimersByTimeAsync(0)
    expect(callsigns()).toEqual([hostile])
    expect(text('net-name')).toBe(hostile)
    expect(document.querySelectorAll('img')).toHaveLength(0)
  })

  it('polls every 3 s with its tag, every 30 s after a minute unchanged, and every 3 s again after a change', async () => {
    let tag = '"a"'
    answer = (n) => (n === 1 || seen.at(-1)?.ifNoneMatch !== tag ? { status: 200, body: list(n), etag: tag } : { status: 304, etag: tag })
    open()
    await vi.advanceTimersByTimeAsync(60_000)
    // at 0, 3, ..., 60 s
    expect(seen).toHaveLength(21)
    expect(gaps().every((g) => g === 3000)).toBe(true)
    expect(seen.slice(1).every((s) => s.ifNoneMatch === '"a"')).toBe(true)
    await vi.advanceTimersByTimeAsync(60_000)
    expect(gaps().slice(-2)).toEqual([30_000, 30_000])
    tag = '"b"'
    const before = seen.length
    await vi.advanceTimersByTimeAsync(30_000)
    expect(callsigns()).toHaveLength(seen.length)
    await vi.advanceTimersByTimeAsync(9_000)
    expect(seen.length - before).toBe(4)
    expect(gaps().slice(-3)).toEqual([3000, 3000, 3000])
  })

  it.each<[string, Answer]>([
    ['the service says the list is gone', { status: 404, body: { ok: false, error: '名单已停止分享 / Sharing has ended' } }],
  ])('says sharing has ended and stops asking when %s', async (_what, gone) => {
    answer = (n) => (n === 1 ? { status: 200, body: list(2), etag: '"a"' } : gone)
    open()
    await vi.advanceTimersByTimeAsync(3000)
    expect(text('status')).toContain('名单已停止分享')
    expect(text('status')).toContain('Sharing has ended')
    expect(document.getElementById('list')?.hidden).toBe(true)
    await vi.advanceTimersByTimeAsync(120_000)
    expect(seen).toHaveLength(2)
  })

  it('says the connection is lost and keeps trying, and shows the list again when it is back', async () => {
    answer = (n) => (n === 2 || n === 3 ? new TypeError('Failed to fetch') : { status: 200, body: list(n), etag: `"${n}"` })
    open()
    await vi.advanceTimersByTimeAsync(3000)
    expect(text('status')).toContain('Connection lost, retrying')
    expect(callsigns()).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(6000)
    expect(callsigns()).toHaveLength(4)
    expect(document.getElementById('status')?.hidden).toBe(true)
  })

  it('waits as long as a refusal asks', async () => {
    answer = (n) => (n === 2 ? { status: 429, retryAfter: '12' } : { status: 200, body: list(1), etag: '"a"' })
    open()
    await vi.advanceTimersByTimeAsync(3000 + 11_999)
    expect(seen).toHaveLength(2)
    await vi.advanceTimersByTimeAsync(1)
    expect(seen).toHaveLength(3)
  })

  it('asks nothing for a link whose token is not of the form', async () => {
    answer = () => ({ status: 200, body: list(1) })
    open('/live/not-a-token')
    await vi.advanceTimersByTimeAsync(10_000)
    expect(seen).toEqual([])
    expect(text('status')).toContain('This link is not valid')
  })
})

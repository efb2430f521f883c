import { describe, expect, it } from 'vitest'
import { createMemoryStore } from '../platform/indexedDbStore'
import { makeRecord } from '../log/fixtures.testing'
import type { CheckinRecord } from '../log/types'
import { netNameKey } from './regulars'
import { REGULARS_FOLDED_KEY, createRegularsPanel } from './regularsPanel'
import type { MonitorCandidate } from './types'

interface StoredNet {
  name: string
  /** YYYY-MM-DD of the net */
  day: string
  callsigns: string[]
}

/** A store holding these nets as New leaves them, each under an id of its own. */
function storeWith(nets: StoredNet[]) {
  const entries: Record<string, string> = {}
  nets.forEach((net, i) => {
    const id = `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`
    const records = net.callsigns.map((callsign, n) => makeRecord({ serial: n + 1, callsign, time: `${net.day}T20:${String(n).padStart(2, '0')}` }))
    entries[`corvane-records-v1:${id}`] = JSON.stringify(records)
    entries[`corvane-activity-config-v1:${id}`] = JSON.stringify({ name: net.name })
  })
  return createMemoryStore(entries)
}

const weekly = (name: string, day: string, callsigns: string[]): StoredNet => ({ name, day, callsigns })

function panel(store = storeWith([]), queued: MonitorCandidate[] = []) {
  return createRegularsPanel({
    store,
    queueCandidate: (candidate) => void queued.push(candidate),
    profile: (callsign) => (callsign === 'BG4AAA' ? ({ qth: '南京', device: 'FT-60R', power: '5W', mode: 'FM' } as never) : undefined),
    now: () => new Date(2026, 11, 24, 20, 5),
  })
}

const listed = (view: { regulars: readonly { callsign: string; visits: number; nets: number }[] }) =>
  view.regulars.map((r) => `${r.callsign} ${r.visits}/${r.nets}`)

describe('net names match once dates and numbers are removed', () => {
  it.each([
    ['周三晚点名 2026-12-17', '周三晚点名 2026-12-10', true],
    ['周三晚点名 2026/12/17', '周三晚点名 2026年12月10日', true],
    ['第 52 期 周三晚点名', '第 51 期 周三晚点名', true],
    ['Net Activity 2026-12-17', 'net activity 2026-12-24', true],
    ['周三晚点名 2026-12-17', '周五晚点名 2026-12-19', false],
  ])('"%s" and "%s": %s', (a, b, same) => {
    expect(netNameKey(a) === netNameKey(b)).toBe(same)
  })
})

describe('the regulars of the current net', () => {
  const nets = [
    weekly('周三晚点名 2026-11-12', '2026-11-12', ['BG4AAA', 'BG4BBB', 'BG4CCC']),
    weekly('周三晚点名 2026-11-19', '2026-11-19', ['BG4AAA', 'B4/BG4BBB', 'BG4DDD']),
    weekly('周三晚点名 2026-11-26', '2026-11-26', ['BG4AAA', 'BG4DDD']),
    weekly('周三晚点名 2026-12-03', '2026-12-03', ['BG4AAA', 'BG4CCC/P']),
    weekly('周五晚点名 2026-12-05', '2026-12-05', ['BG5XXX', 'BG5YYY']),
    weekly('周五晚点名 2026-12-12', '2026-12-12', ['BG5XXX', 'BG5YYY']),
  ]

  it.each([
    ['counts nets of the same name only, most visits first, then the one seen last; a portable form is the same station', '周三晚点名 2026-12-24', ['BG4AAA 4/4', 'BG4CCC 2/4', 'BG4DDD 2/4', 'BG4BBB 2/4']],
    ['falls back to the last 8 nets when no stored net has the name', '周日技术交流', ['BG4AAA 4/6', 'BG5XXX 2/6', 'BG5YYY 2/6', 'BG4CCC 2/6', 'BG4DDD 2/6', 'BG4BBB 2/6']],
  ])('%s', (_rule, name, expected) => {
    expect(listed(panel(storeWith(nets)).view('current', name, []))).toEqual(expected)
  })

  it('counts only the last 8 nets of the name', () => {
    const many = Array.from({ length: 10 }, (_, i) =>
      weekly(`周三晚点名 第${i + 1}期`, `2026-10-${String(i + 10).padStart(2, '0')}`, i < 2 ? ['BG4OLD', 'BG4AAA'] : ['BG4AAA', 'BG4NEW']),
    )
    expect(listed(panel(storeWith(many)).view('current', '周三晚点名 第11期', []))).toEqual(['BG4AAA 8/8', 'BG4NEW 8/8'])
  })

  it('leaves out who is in the current log and follows each check-in', () => {
    const regulars = panel(storeWith(nets))
    const records: CheckinRecord[] = [makeRecord({ callsign: 'BG4BBB/M' })]
    expect(listed(regulars.view('current', '周三晚点名 2026-12-24', records))).toEqual(['BG4AAA 4/4', 'BG4CCC 2/4', 'BG4DDD 2/4'])
    const more = [...records, makeRecord({ callsign: 'BG4AAA' })]
    expect(listed(regulars.view('current', '周三晚点名 2026-12-24', more))).toEqual(['BG4CCC 2/4', 'BG4DDD 2/4'])
    const all = [...more, makeRecord({ callsign: 'BG4DDD' }), makeRecord({ callsign: 'BG4CCC' })]
    expect(regulars.view('current', '周三晚点名 2026-12-24', all)).toEqual({ regulars: [], anyRegulars: true })
  })

  it('does not count the current net itself, and none without stored nets', () => {
    const store = storeWith(nets)
    const currentId = '00000000-0000-4000-8000-000000000003'
    expect(listed(panel(store).view(currentId, '周三晚点名 2026-12-03', []))).toEqual(['BG4AAA 3/3', 'BG4DDD 2/3', 'BG4BBB 2/3'])
    expect(panel().view(null, '周三晚点名', [])).toEqual({ regulars: [], anyRegulars: false })
  })
})

describe('a click and the fold', () => {
  it('queues a regular as a heard station, with what its profile knows', () => {
    const queued: MonitorCandidate[] = []
    const regulars = panel(storeWith([]), queued)
    regulars.queue({ callsign: 'BG4AAA', visits: 5, nets: 8 })
    expect(queued).toEqual([
      expect.objectContaining({ callsign: 'BG4AAA', qth: '南京', device: 'FT-60R', power: '5W', mode: 'FM', time: '2026-12-24T20:05', sourceLabel: '' }),
    ])
  })

  it('remembers being folded across a restart', () => {
    const store = storeWith([])
    const first = panel(store)
    expect(first.folded()).toBe(false)
    first.setFolded(true)
    expect(store.get(REGULARS_FOLDED_KEY)).toBe('true')
    expect(panel(store).folded()).toBe(true)
  })
})

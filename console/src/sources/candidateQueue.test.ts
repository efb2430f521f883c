import { describe, expect, it } from 'vitest'
import { queueCandidate, removeQueued, removeStation } from './candidateQueue'
import { makeCandidate } from './scriptedReader.testing'
import type { MonitorCandidate } from './types'

const calls = (queue: readonly MonitorCandidate[]): string[] => queue.map((c) => c.callsign)

function queueAll(list: MonitorCandidate[]): MonitorCandidate[] {
  let queue: MonitorCandidate[] = []
  for (const candidate of list) queue = queueCandidate(queue, candidate, 'mmdvm').queue
  return queue
}

describe('candidate queue', () => {
  it('drops the oldest card when a fifth one is queued', () => {
    const queue = queueAll(['BG4AAA', 'BG4BBB', 'BG4CCC', 'BG4DDD', 'BG4EEE'].map((callsign) => makeCandidate({ callsign })))
    expect(calls(queue)).toEqual(['BG4BBB', 'BG4CCC', 'BG4DDD', 'BG4EEE'])
  })

  it('moves a station already queued to the end instead of adding a second card', () => {
    const queue = queueAll([
      makeCandidate({ id: 'x1', callsign: 'BG4AAA' }),
      makeCandidate({ id: 'x2', callsign: 'BG4BBB' }),
      makeCandidate({ id: 'x3', callsign: 'BG4AAA', time: '2024-05-01T12:09' }),
    ])
    expect(queue.map((c) => c.id)).toEqual(['x2', 'x3'])
  })

  it('treats the same transmission id as the same card even under another callsign', () => {
    const queue = queueAll([makeCandidate({ id: 'same', callsign: 'BG4AAA' }), makeCandidate({ id: 'same', callsign: 'BG4AAB' })])
    expect(calls(queue)).toEqual(['BG4AAB'])
  })

  it('queues nothing and says nothing for a candidate without callsign', () => {
    const before = [makeCandidate({ callsign: 'BG4AAA' })]
    const result = queueCandidate(before, makeCandidate({ callsign: '' }), 'mmdvm')
    expect(result.notice).toBeNull()
    expect(calls(result.queue)).toEqual(['BG4AAA'])
  })

  it('announces the queued callsign', () => {
    expect(queueCandidate([], makeCandidate({ callsign: 'BG4AAA' }), 'mmdvm').notice).toEqual({
      zh: '已加入备选区 BG4AAA',
      en: 'Queued BG4AAA',
    })
  })

  it.each([
    ['ysf', '', 'BG4ABCFT3D', undefined, 'BG4ABC', 'BG4ABCFT3D'],
    ['mmdvm', 'YSF', 'BG4ABCFT3D', undefined, 'BG4ABC', 'BG4ABCFT3D'],
    ['ysf', '', 'BG4ABCFT3D', 'BG4ABC-FT3D', 'BG4ABC', 'BG4ABC-FT3D'],
    ['mmdvm', 'DMR', 'BG4ABCFT3D', undefined, 'BG4ABCFT3D', undefined],
    ['ysf', '', 'BG4ABC', undefined, 'BG4ABC', undefined],
  ] as const)(
    'from %s with mode %j, %j (shown %j) is queued as %j shown %j',
    (source, mode, callsign, displayCallsign, queued, shown) => {
      const candidate = makeCandidate({ callsign, mode, ...(displayCallsign === undefined ? {} : { displayCallsign }) })
      const [card] = queueCandidate([], candidate, source).queue
      expect(card?.callsign).toBe(queued)
      expect(card?.displayCallsign).toBe(shown)
    },
  )

  it('removes the cards of the same id or callsign, or of the same station', () => {
    const queue = queueAll([
      makeCandidate({ id: 'a', callsign: 'BG4AAA' }),
      makeCandidate({ id: 'b', callsign: 'B4/BG4BBB' }),
      makeCandidate({ id: 'c', callsign: 'BG4CCC' }),
    ])
    expect(calls(removeQueued(queue, makeCandidate({ id: 'c', callsign: 'other' })))).toEqual(['BG4AAA', 'B4/BG4BBB'])
    expect(calls(removeQueued(queue, makeCandidate({ id: 'z', callsign: 'BG4AAA' })))).toEqual(['B4/BG4BBB', 'BG4CCC'])
    expect(calls(removeQueued(queue, makeCandidate({ id: 'z', callsign: 'BG4BBB' })))).toEqual(['BG4AAA', 'B4/BG4BBB', 'BG4CCC'])
    expect(calls(removeStation(queue, 'BG4BBB/P'))).toEqual(['BG4AAA', 'BG4CCC'])
  })
})

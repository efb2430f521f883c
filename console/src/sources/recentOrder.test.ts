import { describe, expect, it } from 'vitest'
import { displayRecent, EMPHASISED_ROWS, isEmphasisedRow, sortForDisplay } from './recentOrder'
import { makeCandidate } from './scriptedReader.testing'

const ids = (list: readonly { id: string }[]): string[] => list.map((c) => c.id)

describe('display order of the recent list', () => {
  it('puts transmitting entries first, then newer times first, equal times in list order', () => {
    const list = [
      makeCandidate({ id: 'a', callsign: 'BG4AAA', time: '2024-05-01T12:00' }),
      makeCandidate({ id: 'b', callsign: 'BG4BBB', time: '2024-05-01T12:05' }),
      makeCandidate({ id: 'c', callsign: 'BG4CCC', time: '2024-05-01T11:00', isSpeaking: true }),
      makeCandidate({ id: 'd', callsign: 'BG4DDD', time: '2024-05-01T12:00' }),
      makeCandidate({ id: 'e', callsign: 'BG4EEE', time: '2024-05-01T12:30', isSpeaking: true }),
    ]
    expect(ids(sortForDisplay(list))).toEqual(['e', 'c', 'b', 'a', 'd'])
    expect(ids(list)).toEqual(['a', 'b', 'c', 'd', 'e'])
  })

  it('leaves out the control station in any of its forms, and keeps everybody when there is none', () => {
    const list = [
      makeCandidate({ id: 'op', callsign: 'BG4OP' }),
      makeCandidate({ id: 'op-portable', callsign: 'B4/BG4OP/P' }),
      makeCandidate({ id: 'other', callsign: 'BG4ABC' }),
    ]
    expect(ids(displayRecent(list, 'bg4op'))).toEqual(['other'])
    expect(ids(displayRecent(list, ''))).toEqual(['op', 'op-portable', 'other'])
  })

  it('shows at most 20 rows and emphasises the first 6', () => {
    const list = Array.from({ length: 25 }, (_, i) =>
      makeCandidate({ id: `n${i}`, callsign: `BG4A${String.fromCharCode(65 + i)}`, time: `2024-05-01T12:${String(i).padStart(2, '0')}` }),
    )
    const shown = displayRecent(list, '')
    expect(shown).toHaveLength(20)
    expect(shown[0]?.id).toBe('n24')
    expect(EMPHASISED_ROWS).toBe(6)
    expect([0, 5, 6, -1].map(isEmphasisedRow)).toEqual([true, true, false, false])
  })
})

import { describe, expect, it } from 'vitest'
import type { CheckinRecord } from '../log/types'
import { storeFromItems } from './profileStore'
import { normaliseProfile, type ProfileField, type StationProfile } from './stationProfile'
import {
  buildCallsignCandidates,
  buildLocalValues,
  callsignCompletions,
  fieldList,
  fieldSuggestions,
  filterKeyed,
  filterList,
  type FieldListContext,
} from './suggestions'

const NOW = '2025-03-01T08:00:00.000Z'

function rec(callsign: string, fields: Partial<CheckinRecord> = {}): CheckinRecord {
  return {
    id: callsign,
    createdAt: NOW,
    serial: 1,
    prefix: '',
    callsign,
    time: '2025-03-01T16:00',
    qth: '',
    device: '',
    antenna: '原装',
    power: 'L',
    mode: '',
    signal: '59',
    remarks: '',
    activityName: '',
    controlCallsign: '',
    controlQth: '',
    controlDevice: '',
    controlAntenna: '',
    updatedAt: NOW,
    ...fields,
  }
}

describe('filter', () => {
  it.each([
    { list: ['车载', '原装', 'GP'], query: '车', out: ['车载'] },
    { list: ['Yaesu FT-991', 'ICOM'], query: 'ft', out: ['Yaesu FT-991'] },
    { list: ['Yaesu FT-991', 'ICOM'], query: 'ｆｔ－', out: ['Yaesu FT-991'] },
    { list: ['RX 59 / TX 59'], query: 'x59/t', out: ['RX 59 / TX 59'] },
    { list: ['GP', 'gp', 'Ｇ Ｐ', '八木'], query: '', out: ['GP', '八木'] },
    { list: ['GP', 'gp', '八木'], query: '   ', out: ['GP', '八木'] },
    { list: ['a1', 'a2', 'a3', 'b'], query: 'a', out: ['a1', 'a2'] },
    { list: ['x'], query: 'y', out: [] },
  ])('$list with $j query gives $out (cap 2)', ({ list, query, out }) => {
    expect(filterList(list, query, 2)).toEqual(out)
  })

  it('takes the first spelling before filtering, so a later spelling never shows', () => {
    expect(filterList(['gp', 'GP'], 'G', 5)).toEqual(['gp'])
  })

  it('gives the same answer over a prepared list', () => {
    const list = ['广州', ' 广 州 ', '佛山', '广东省广州市', 'GuangZhou']
    const prepared = buildLocalValues('qth', list.map((qth) => rec('BA1AA', { qth })), [])
    for (const query of ['', '广', '广州', 'z', 'ZHOU', '佛', '北京']) {
      expect(filterKeyed(prepared, query, 3)).toEqual(filterList(list, query, 3))
    }
  })
})

function contextOf(
  profile: StationProfile | null,
  records: CheckinRecord[],
  profiles: StationProfile[],
  hasCallsign = profile !== null,
): FieldListContext {
  return { hasCallsign, profile, localValues: (field: ProfileField) => buildLocalValues(field, records, profiles) }
}

const station = normaliseProfile(
  { callsign: 'BG7ABC', qth: '广州天河', antenna: 'GP', mode: 'DMR', history: { qth: ['广州天河', '佛山'], antenna: ['GP', '车载'] } },
  NOW,
)
const others = storeFromItems(
  [
    station,
    { callsign: 'BA1AA', qth: '北京', mode: 'C4FM', history: { qth: ['北京', '广州越秀'] } },
    ...Array.from({ length: 30 }, (_, i) => ({ callsign: `BD${i % 10}X${String.fromCharCode(65 + i % 26)}Y`, qth: `城市${i}` })),
  ],
  NOW,
).profiles
const log = [rec('BH4AAA', { qth: '上海', antenna: '八木', mode: 'FM' })]

describe('field list', () => {
  it('with a callsign and no query offers only that station\'s values', () => {
    expect(fieldList('qth', '', contextOf(station, log, others))).toEqual(['广州天河', '佛山'])
  })

  it('with a callsign and a query offers the station\'s matches, then everybody\'s', () => {
    expect(fieldList('qth', '广州', contextOf(station, log, others))).toEqual(['广州天河', '广州越秀'])
  })

  it('with a callsign but no profile offers nothing until something is typed', () => {
    expect(fieldList('qth', '', contextOf(null, log, others, true))).toEqual([])
    expect(fieldList('qth', '上', contextOf(null, log, others, true))).toEqual(['上海'])
  })

  it('without a callsign offers the whole local history, the log first, capped at 24', () => {
    const list = fieldList('qth', '', contextOf(null, log, others, false))
    expect(list).toHaveLength(24)
    expect(list.slice(0, 5)).toEqual(['上海', '广州天河', '佛山', '北京', '广州越秀'])
  })
})

describe('field suggestions', () => {
  it('leaves out the current text and caps the menu at 12', () => {
    const none = contextOf(null, log, others, false)
    const menu = fieldSuggestions('qth', '', none)
    expect(menu).toHaveLength(12)
    expect(fieldSuggestions('qth', ' 佛山 ', contextOf(station, log, others))).toEqual([])
    expect(fieldSuggestions('qth', '广州', contextOf(station, log, others))).toEqual(['广州天河', '广州越秀'])
  })

  it('opens the whole antenna list while the default is in place, built-ins last and without the default', () => {
    expect(fieldSuggestions('antenna', '原装', contextOf(station, log, others))).toEqual(['GP', '车载', '八木'])
    expect(fieldSuggestions('antenna', '原装', contextOf(null, log, others, false))).toEqual(['八木', 'GP', '车载'])
  })

  it('filters the built-in values by the query', () => {
    expect(fieldSuggestions('antenna', '车', contextOf(null, [], [], false))).toEqual(['车载'])
    expect(fieldSuggestions('mode', 'd', contextOf(null, [], [], false))).toEqual(['DMR', 'D-STAR'])
    expect(fieldSuggestions('mode', '', contextOf(station, log, others))).toEqual([
      'DMR', 'FM', 'SSB', 'CW', 'C4FM', 'D-STAR', 'FT8',
    ])
  })

  it('offers no built-in values for the other fields', () => {
    expect(fieldSuggestions('power', '', contextOf(null, [], [], false))).toEqual([])
    expect(fieldSuggestions('signal', '5', contextOf(null, [], [], false))).toEqual([])
  })

  it('does not offer an entry equal to the field text, but does offer another spelling of it', () => {
    expect(fieldSuggestions('mode', 'FM', contextOf(null, [], [], false))).toEqual(['C4FM'])
    expect(fieldSuggestions('mode', 'fm', contextOf(null, [], [], false))).toEqual(['FM', 'C4FM'])
  })
})

describe('callsign completion list', () => {
  const store = buildCallsignCandidates(['BG7ABC', 'BA1AB', 'B4/BH4ABX', 'BA1XAB', 'BG7ABC/P', 'BD1ZZZ'])
  const fromLog = buildCallsignCandidates(['BH4ABX', 'BY1AB'])

  it('without a query gives the log\'s stations first, then the store\'s, distinct', () => {
    expect(callsignCompletions('', fromLog, store)).toEqual(['BH4ABX', 'BY1AB', 'BG7ABC', 'BA1AB', 'BA1XAB', 'BD1ZZZ'])
  })

  it.each([
    ['ab', ['BA1AB', 'BA1XAB', 'BG7ABC', 'BH4ABX', 'BY1AB']],
    ['ba1', ['BA1AB', 'BA1XAB']],
    [' b g ', ['BG7ABC']],
    ['ＢＨ', ['BH4ABX']],
    ['QQ', []],
  ])('with %j gives the prefix matches, then the others, each sorted: %j', (query, out) => {
    expect(callsignCompletions(query, fromLog, store)).toEqual(out)
  })

  it('gives at most 24, prefix matches first, the same as sorting every candidate', () => {
    const letters = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ'
    const callsign = (head: string, i: number): string => `${head}${i % 10}${letters[i % 26]}${letters[(i * 7) % 26]}`
    const fromStore = buildCallsignCandidates(Array.from({ length: 80 }, (_, i) => callsign(i % 3 === 0 ? 'BA' : 'BG', i)))
    const log = buildCallsignCandidates(Array.from({ length: 40 }, (_, i) => callsign(i % 2 === 0 ? 'BA' : 'BD', i + 3)))
    const all = [...new Set([...log.ordered, ...fromStore.ordered])]
    const brute = (query: string): string[] => {
      const hits = all.filter((c) => c.includes(query))
      const starts = hits.filter((c) => c.startsWith(query)).sort((a, b) => a.localeCompare(b))
      const rest = hits.filter((c) => !c.startsWith(query)).sort((a, b) => a.localeCompare(b))
      return [...starts, ...rest].slice(0, 24)
    }
    for (const query of ['B', 'BA', 'A', '1', 'G5', 'Z', 'BA0']) {
      expect(callsignCompletions(query, log, fromStore)).toEqual(brute(query))
    }
    expect(callsignCompletions('BA', log, fromStore)).toHaveLength(24)
  })
})

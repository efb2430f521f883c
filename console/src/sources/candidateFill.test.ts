import { describe, expect, it } from 'vitest'
import { composeCallsign, splitCallsign } from '../log/entry/entryForm'
import type { ProfileFieldValues } from '../profiles/stationProfile'
import { candidateNotes, decideTake, entryCallsignOf, planCandidateFill, type CandidateFillInput } from './candidateFill'
import { makeCandidate } from './scriptedReader.testing'

const profile: ProfileFieldValues = {
  qth: '江苏南京',
  device: 'FT-991A',
  antenna: 'GP',
  power: '50W',
  mode: 'FM',
  signal: '',
}

function input(overrides: Partial<CandidateFillInput> = {}): CandidateFillInput {
  return {
    candidate: makeCandidate({ callsign: 'BG4ABC', sourceLabel: '' }),
    profile: null,
    historyCount: 0,
    language: 'zh',
    ...overrides,
  }
}

describe('taking a candidate: the fields', () => {
  it('starts from the defaults when neither profile nor candidate bring anything', () => {
    expect(planCandidateFill(input({ historyCount: 3, profile: { ...profile, qth: '', device: '', antenna: '', power: '', mode: '' } })).fields).toEqual({
      qth: '',
      device: '',
      mode: '',
      power: 'L',
      signal: '59',
      antenna: '原装',
      remarks: '',
    })
  })

  it('lets the profile overwrite the defaults, then the candidate overwrite the profile', () => {
    const candidate = makeCandidate({ callsign: 'BG4ABC', sourceLabel: '', qth: '上海', device: '', power: '5W', mode: 'DMR' })
    expect(planCandidateFill(input({ candidate, profile, historyCount: 2 })).fields).toEqual({
      qth: '上海',
      device: 'FT-991A',
      antenna: 'GP',
      power: '5W',
      mode: 'DMR',
      signal: '59',
      remarks: '',
    })
  })

  it('announces the callsign as received', () => {
    const candidate = makeCandidate({ callsign: 'BG4ABCFT3D', mode: 'YSF' })
    expect(planCandidateFill(input({ candidate })).notice).toEqual({ zh: '已选取 BG4ABCFT3D', en: 'Selected BG4ABCFT3D' })
  })
})

describe('taking a candidate: the notes', () => {
  const full = makeCandidate({
    callsign: 'BG4ABC',
    sourceLabel: 'HAMBOX 实时',
    relayName: '南京 439.460',
    comment: 'TG46025 / TS2',
    locationSource: 'APRS 最近位置',
  })

  it.each([
    ['zh', '首次参与 / HAMBOX 实时 / 中继 南京 439.460 / TG46025 / TS2 / APRS 最近位置'],
    ['en', 'First check-in / HAMBOX Live / Repeater 南京 439.460 / TG46025 / TS2 / APRS 最近位置'],
  ] as const)('lists every item in order for a first check-in (%s)', (language, notes) => {
    expect(planCandidateFill(input({ candidate: full, language })).fields.remarks).toBe(notes)
  })

  it.each([
    [{ historyCount: 1, profile: null }, '最近通联'],
    [{ historyCount: 0, profile }, '最近通联'],
    [{ historyCount: 0, profile: null }, '首次参与 / 最近通联'],
  ])('puts the first check-in only on a station never heard of (%j)', (known, notes) => {
    const candidate = makeCandidate({ callsign: 'BG4ABC', sourceLabel: '最近通联' })
    expect(candidateNotes(input({ candidate, ...known }))).toBe(notes)
  })

  it('leaves out empty items and a location that did not come from APRS', () => {
    const candidate = makeCandidate({ callsign: 'BG4ABC', sourceLabel: '', relayName: '  ', comment: '', locationSource: '通联位置' })
    expect(candidateNotes(input({ candidate, historyCount: 4 }))).toBe('')
  })
})

describe('taking a candidate: the callsign and the refusal', () => {
  it('puts a prefix and "/" into the prefix field and the rest into the callsign field', () => {
    const callsign = entryCallsignOf(makeCandidate({ callsign: 'B4/BG4ABC' }))
    expect(splitCallsign(callsign)).toEqual({ prefix: 'B4', callsign: 'BG4ABC' })
    expect(composeCallsign('B4', 'BG4ABC')).toBe('B4/BG4ABC')
  })

  it.each([
    ['YSF', 'BG4ABCFT3D', 'BG4ABC'],
    ['ysf', 'BG4ABCGPS', 'BG4ABC'],
    ['DMR', 'BG4ABCFT3D', 'BG4ABCFT3D'],
  ])('a %s candidate %j is entered as %j', (mode, heard, entered) => {
    expect(entryCallsignOf(makeCandidate({ callsign: heard, mode }))).toBe(entered)
  })

  it('refuses a station the log already holds, naming the callsign as received', () => {
    const logged = new Set(['BG4ABC'])
    const count = (callsign: string): number => (logged.has(callsign) ? 1 : 0)
    expect(decideTake(makeCandidate({ callsign: 'BG4ABCFT3D', mode: 'YSF' }), count)).toEqual({
      kind: 'refuse',
      notice: { zh: 'BG4ABCFT3D 本次已记录，不再重复录入', en: 'BG4ABCFT3D is already logged in this activity.' },
    })
    expect(decideTake(makeCandidate({ callsign: 'BG4XYZ' }), count)).toEqual({ kind: 'fill', callsign: 'BG4XYZ' })
  })
})

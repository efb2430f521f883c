import { describe, expect, it } from 'vitest'
import { localMinute } from '../../log/records'
import type { MonitorCandidate } from '../types'
import {
  addBmCandidate,
  bmCandidate,
  bmControlAction,
  deviceIdOf,
  normaliseDevice,
  talkgroupDigits,
  withDevice,
  type BmCandidateInput,
  type ProfileLookup,
} from './brandmeisterRecords'

const NOW = new Date(2025, 4, 14, 20, 30, 15)
const START = Math.floor(new Date(2025, 4, 14, 20, 12, 40).getTime() / 1000)
const noProfile: ProfileLookup = () => undefined

function candidate(record: Record<string, unknown>, over: Partial<BmCandidateInput> = {}): MonitorCandidate | null {
  return bmCandidate({ record, talkgroup: '46001', history: false, recentLength: 3, now: NOW, profile: noProfile, ...over })
}

describe('a BrandMeister record as a candidate', () => {
  const full = {
    SourceCall: 'bg4abc',
    SourceName: 'Wang',
    SourceID: 4600123,
    DestinationID: 46001,
    DestinationName: 'China',
    Start: START,
    Stop: START + 17,
    Event: 'Session-Stop',
    SessionID: 'abc-123',
  }

  it('takes every field of a full live record', () => {
    expect(candidate(full)).toEqual({
      id: 'bm-abc-123',
      callsign: 'BG4ABC',
      time: '2025-05-14T20:12',
      durationSeconds: 17,
      liveStartedAt: 0,
      qth: '',
      grid: '',
      device: '',
      power: '',
      mode: 'DMR',
      comment: 'Wang / China / Session-Stop / ID 4600123',
      relayName: 'BrandMeister TG46001',
      sourceLabel: 'BM实时',
      isSpeaking: false,
      bmSessionId: 'abc-123',
      sourceId: '4600123',
      raw: full,
    })
  })

  it.each([
    ['the session id when there is one', { SessionID: 's1', SourceID: 7, DestinationID: 46001, Start: START }, 'bm-s1'],
    ['DMR id, talkgroup and start without a session', { SourceID: 7, DestinationID: 46001, Start: START }, `bm-7-46001-${START}`],
    ['the callsign when there is no DMR id', { DestinationID: 46001, start: START }, `bm-BG4ABC-46001-${START}`],
    ['the recent list length when there is no start', { SourceID: 7, DestinationID: 46001 }, 'bm-7-46001-3'],
  ])('builds its id from %s', (_title, fields, id) => {
    expect(candidate({ SourceCall: 'BG4ABC', ...fields })?.id).toBe(id)
  })

  it('gives the same id for the same record read twice', () => {
    const record = { SourceCall: 'BG4ABC', SourceID: 7, DestinationID: 46001, Start: START }
    expect(candidate(record, { recentLength: 0 })?.id).toBe(candidate(record, { recentLength: 9 })?.id)
  })

  it.each([
    [{ SourceCall: 'BG4ABC' }, 'BG4ABC'],
    [{ sourceCallsign: 'M.BH7XYZ.R' }, 'BH7XYZ'],
    [{ SourceCall: '', Callsign: 'w1aw' }, 'W1AW'],
    [{ SourceCall: '  ', SourceName: 'BA1AA 张三' }, 'BA1AA'],
    [{ SourceCall: '4600123', name: 'BD7QQ' }, 'BD7QQ'],
    [{ SourceCall: '???', SourceName: 'nobody' }, null],
    [{}, null],
  ])('finds the callsign of %j', (fields, callsign) => {
    expect(candidate({ DestinationID: 46001, ...fields })?.callsign ?? null).toBe(callsign)
  })

  it.each([
    ['both present', { Start: START, Stop: START + 65 }, 65],
    ['stop before start', { Start: START, Stop: 0 }, 0],
    ['no stop', { Start: START }, 0],
    ['lower-case names', { start: START, stop: START + 4 }, 4],
  ])('has a duration: %s', (_title, fields, seconds) => {
    expect(candidate({ SourceCall: 'BG4ABC', ...fields })?.durationSeconds).toBe(seconds)
  })

  it('is now when the record has no start', () => {
    expect(candidate({ SourceCall: 'BG4ABC' })?.time).toBe(localMinute(NOW))
  })

  it.each([
    ['a live start', false, 'Session-Start', 'BM实时', true],
    ['a live stop', false, 'Session-Stop', 'BM实时', false],
    ['a start of the history', true, 'Session-Start', 'BM最近通联', false],
  ])('labels %s', (_title, history, Event, label, speaking) => {
    const c = candidate({ SourceCall: 'BG4ABC', Event }, { history })
    expect([c?.sourceLabel, c?.isSpeaking]).toEqual([label, speaking])
  })

  it('prefills place, radio and power from the profile of exactly that callsign', () => {
    const asked: string[] = []
    const c = candidate({ SourceCall: 'bg4abc/p' }, {
      profile: (callsign) => {
        asked.push(callsign)
        return { qth: '江苏 南京', device: 'MD-380', power: '5W' }
      },
    })
    expect(asked).toEqual(['BG4ABC'])
    expect([c?.qth, c?.device, c?.power]).toEqual(['江苏 南京', 'MD-380', '5W'])
  })
})

function entry(id: string, over: Partial<MonitorCandidate> = {}): MonitorCandidate {
  return {
    id,
    callsign: 'BG4ABC',
    time: '2025-05-14T20:12',
    durationSeconds: 0,
    liveStartedAt: 0,
    qth: '',
    grid: '',
    device: '',
    power: '',
    mode: 'DMR',
    comment: '',
    relayName: 'BrandMeister TG46001',
    sourceLabel: 'BM实时',
    isSpeaking: false,
    bmSessionId: '',
    sourceId: '',
    raw: {},
    ...over,
  }
}

describe('adding a BrandMeister candidate to the recent list', () => {
  const ids = (list: readonly MonitorCandidate[]) => list.map((c) => c.id)

  it('replaces the entry of the same session and puts the new one first', () => {
    const list = [entry('bm-other', { callsign: 'BD7XX' }), entry('bm-s1', { bmSessionId: 's1', isSpeaking: true })]
    const next = addBmCandidate(list, entry('bm-s1', { bmSessionId: 's1', isSpeaking: false }))
    expect(ids(next)).toEqual(['bm-s1', 'bm-other'])
    expect(next[0]?.isSpeaking).toBe(false)
  })

  it.each([
    ['a new session of the same callsign one minute later replaces the older', '2025-05-14T20:13', 'BG4ABC', 'BM实时', ['bm-new']],
    ['one two minutes later is listed beside it', '2025-05-14T20:14', 'BG4ABC', 'BM实时', ['bm-new', 'bm-old']],
    ['another callsign in the same minute is listed beside it', '2025-05-14T20:12', 'BD7XX', 'BM实时', ['bm-new', 'bm-old']],
    ['an entry of the history is also replaced', '2025-05-14T20:12', 'BG4ABC', 'BM最近通联', ['bm-new']],
    ['an entry of another source is not', '2025-05-14T20:12', 'BG4ABC', '最近通联', ['bm-new', 'bm-old']],
  ])('%s', (_title, oldTime, oldCallsign, oldLabel, expected) => {
    const old = entry('bm-old', { bmSessionId: 'a', time: oldTime, callsign: oldCallsign, sourceLabel: oldLabel })
    expect(ids(addBmCandidate([old], entry('bm-new', { bmSessionId: 'b', time: '2025-05-14T20:12' })))).toEqual(expected)
  })

  it('does not treat records without a session id as one session', () => {
    const list = [entry('bm-7-46001-1', { callsign: 'BD7XX' })]
    expect(ids(addBmCandidate(list, entry('bm-8-46001-2', { callsign: 'BA1AA' })))).toEqual(['bm-8-46001-2', 'bm-7-46001-1'])
  })

  it('keeps 20', () => {
    const list = Array.from({ length: 20 }, (_, i) => entry(`bm-${i}`, { callsign: `BG4A${String.fromCharCode(65 + i)}` }))
    const next = addBmCandidate(list, entry('bm-new', { callsign: 'BA1ZZ' }))
    expect(next).toHaveLength(20)
    expect(ids(next).slice(0, 2)).toEqual(['bm-new', 'bm-0'])
    expect(ids(next)).not.toContain('bm-19')
  })
})

describe('what a live record of the control station does to its transmission', () => {
  it.each([
    [{ Event: 'Session-Start' }, 'start'],
    [{ Event: 'Session-Stop' }, 'stop'],
    [{ event: 'session_end' }, 'stop'],
    [{ Status: 'TIME OUT' }, 'stop'],
    [{ Status: 'Terminated' }, 'stop'],
    [{ Event: 'Voice-Update' }, 'start'],
    [{}, 'start'],
  ])('%j is a %s', (raw, action) => {
    expect(bmControlAction(entry('bm-1', { raw }), false)).toBe(action)
  })

  it('is nothing for the history or a record without callsign', () => {
    expect(bmControlAction(entry('bm-1', { raw: { Event: 'Session-Start' }, sourceLabel: 'BM最近通联' }), true)).toBe('none')
    expect(bmControlAction(entry('bm-1', { callsign: '', raw: { Event: 'Session-Start' } }), false)).toBe('none')
  })

  it('is nothing for an entry neither live nor saying it starts', () => {
    expect(bmControlAction(entry('bm-1', { sourceLabel: 'BM网络', raw: { Event: 'Update' } }), false)).toBe('none')
  })
})

describe('device records', () => {
  it.each([
    ['46 001', '46001'],
    [' TG 9990 ', '9990'],
    ['tg', ''],
  ])('a talkgroup typed as %j connects to %j', (typed, digits) => {
    expect(talkgroupDigits(typed)).toBe(digits)
  })

  it('asks for the digits of the source id, else of the record', () => {
    expect(deviceIdOf(entry('a', { sourceId: '46-00123' }))).toBe('4600123')
    expect(deviceIdOf(entry('a', { sourceId: '', raw: { SourceID: 4600124 } }))).toBe('4600124')
    expect(deviceIdOf(entry('a', { sourceId: '' }))).toBe('')
  })

  it('reads only objects, every field as text', () => {
    expect(normaliseDevice(null)).toBeNull()
    expect(normaliseDevice([{ city: 'x' }])).toBeNull()
    expect(normaliseDevice({ city: ' Nanjing ', pep: 25, lat: 0, lng: 118.8, hardware: { x: 1 } })).toEqual({
      city: 'Nanjing',
      country: '',
      hardware: '',
      firmware: '',
      pep: '25',
      website: '',
      lat: '0',
      lng: '118.8',
    })
  })

  it('fills place, radio and power where the entry has none and lengthens the comment', () => {
    const device = normaliseDevice({
      city: 'Nanjing',
      country: 'China',
      hardware: 'MMDVM_HS_Hat',
      firmware: '1.5.2',
      pep: 10,
      website: 'https://bg4abc.example',
      lat: 32.06,
      lng: 118.79,
    })!
    const filled = withDevice(entry('bm-1', { comment: 'Wang / ID 4600123' }), device)
    // the place goes through the QTH normalisation for this callsign
    expect(filled).toMatchObject({
      qth: '南京市',
      device: 'MMDVM_HS_Hat / 1.5.2',
      power: '10W',
      comment: 'Wang / ID 4600123 / https://bg4abc.example / 32.06,118.79',
    })
    const kept = withDevice(entry('bm-1', { qth: '上海', device: 'MD-380', power: '5W' }), device)
    expect([kept.qth, kept.device, kept.power]).toEqual(['上海', 'MD-380', '5W'])
  })

  it('leaves out what the device record does not have', () => {
    const device = normaliseDevice({ hardware: 'Hytera', lat: 32 })!
    expect(withDevice(entry('bm-1', { comment: 'c' }), device)).toMatchObject({ qth: '', device: 'Hytera', power: '', comment: 'c' })
  })
})

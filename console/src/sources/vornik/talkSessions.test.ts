import { describe, expect, it } from 'vitest'
import {
  TalkSessions,
  candidateFromSession,
  isSpeakingEvent,
  readLiveEvent,
  recentFromSessions,
  type ControlIdentity,
  type LiveEvent,
  type TalkSession,
} from './talkSessions'

// Local wall-clock moments, so the expected minute texts hold in every time zone.
const T0 = new Date(2025, 4, 6, 20, 15, 30, 400).getTime()
const MINUTE = 60_000
const NO_CONTROL: ControlIdentity = { controlCallsign: '', controlTxCallsign: '' }

function qso(data: Record<string, unknown>): Record<string, unknown> {
  return { type: 'qso', subType: 'callsign', data }
}

function live(data: Record<string, unknown>): LiveEvent {
  const event = readLiveEvent(qso(data))
  if (event === null) throw new Error('not a live event')
  return event
}

const start = (callsign: string, more: Record<string, unknown> = {}): LiveEvent => live({ callsign, isSpeaking: true, ...more })
const stop = (callsign: string | undefined, more: Record<string, unknown> = {}): LiveEvent =>
  live({ ...(callsign === undefined ? {} : { callsign }), isSpeaking: false, state: 'stop', ...more })

describe('reading a live event', () => {
  it.each([
    ['another type', { type: 'system', subType: 'callsign', data: { callsign: 'BG7AAA' } }],
    ['another subType', { type: 'qso', subType: 'status', data: { callsign: 'BG7AAA' } }],
    ['no data object', { type: 'qso', subType: 'callsign' }],
    ['data that is a list', { type: 'qso', subType: 'callsign', data: ['BG7AAA'] }],
  ])('ignores %s', (_, frame) => {
    expect(readLiveEvent(frame)).toBeNull()
  })

  it('takes the first non-empty member of each group of alternatives', () => {
    expect(
      live({
        callsign: ' ',
        toCallsign: 'm.bg7abc',
        relayName: '',
        serverName: '深圳中继',
        stationName: 'ignored',
        event: 'Start',
        status: 'ignored',
        toGrid: 'OL72bm',
        gridsquare: 'ignored',
        address: '广东省 深圳市',
        uid: 42,
        lat: '22.5',
        lng: 114.05,
      }),
    ).toEqual({
      callsign: 'BG7ABC',
      heard: 'm.bg7abc',
      relayName: '深圳中继',
      isHost: false,
      stateText: 'Start',
      speakingFlag: false,
      grid: 'OL72bm',
      qth: '广东省 深圳市',
      serverUid: '42',
      latitude: 22.5,
      longitude: 114.05,
    })
  })

  it.each([
    [{ isSpeaking: true }, true],
    [{ speaking: true }, true],
    [{ transmitting: true }, true],
    [{ isSpeaking: 'true' }, false],
    [{ isSpeaking: 1 }, false],
    [{ Event: 'TX_BEGIN' }, true],
    [{ event: 'voice start' }, true],
    [{ status: 'Talking' }, true],
    [{ state: 'SPEAKING' }, true],
    [{ state: 'transmit' }, true],
    [{ state: 'stop' }, false],
    [{ state: 'idle' }, false],
    [{}, false],
  ])('%j speaks: %s', (fields, speaks) => {
    expect(isSpeakingEvent(live({ callsign: 'BG7AAA', ...fields }))).toBe(speaks)
  })

  it('reads the host flag only when it is exactly true', () => {
    expect(live({ callsign: 'BG7AAA', isHost: true }).isHost).toBe(true)
    expect(live({ callsign: 'BG7AAA', isHost: 'yes' }).isHost).toBe(false)
  })
})

describe('sessions from live events', () => {
  it('puts a speaking station first, ends the one before it and names the new speaker', () => {
    const talk = new TalkSessions()
    talk.handle(start('BG7AAA'), T0, '中继 A', NO_CONTROL)
    const outcome = talk.handle(start('BG7BBB'), T0 + 5000, '中继 A', NO_CONTROL)
    expect(outcome.status).toEqual({ zh: '实时 BG7BBB', en: 'Live BG7BBB' })
    expect(outcome.rebuild).toBe(true)
    expect(talk.liveSpeaker).toBe('BG7BBB')
    expect(talk.sessions.map((s) => [s.callsign, s.startTime, s.endTime])).toEqual([
      ['BG7BBB', T0 + 5000, undefined],
      ['BG7AAA', T0, T0 + 5000],
    ])
    const [now, before] = recentFromSessions(talk.sessions, T0 + 6000, '中继 A')
    expect([now?.callsign, now?.sourceLabel, now?.isSpeaking]).toEqual(['BG7BBB', '正在通联', true])
    expect([before?.callsign, before?.sourceLabel, before?.comment, before?.isSpeaking]).toEqual(['BG7AAA', '最近发言', '最近发言', false])
  })

  it('keeps one session per callsign: a station talking again replaces its old session', () => {
    const talk = new TalkSessions()
    talk.handle(start('BG7AAA'), T0, '', NO_CONTROL)
    talk.handle(start('BG7BBB'), T0 + 1000, '', NO_CONTROL)
    talk.handle(start('BG7AAA'), T0 + 2000, '', NO_CONTROL)
    expect(talk.sessions.map((s) => [s.callsign, s.startTime])).toEqual([
      ['BG7AAA', T0 + 2000],
      ['BG7BBB', T0 + 1000],
    ])
  })

  it('keeps the 40 newest sessions', () => {
    const talk = new TalkSessions()
    for (let i = 0; i < 45; i += 1) talk.handle(start(`BG7A${String.fromCharCode(65 + (i % 26))}${String.fromCharCode(65 + Math.floor(i / 26))}`), T0 + i * 1000, '', NO_CONTROL)
    expect(talk.sessions).toHaveLength(40)
    expect(talk.sessions[0]?.startTime).toBe(T0 + 44_000)
    expect(talk.sessions[39]?.startTime).toBe(T0 + 5000)
  })

  it('ends the live speaker on a stop event without a callsign and clears the speaker', () => {
    const talk = new TalkSessions()
    talk.handle(start('BG7AAA'), T0, '', NO_CONTROL)
    const outcome = talk.handle(stop(undefined), T0 + 3000, '', NO_CONTROL)
    expect(outcome.rebuild).toBe(true)
    expect(outcome.status).toBeNull()
    expect(talk.sessions[0]?.endTime).toBe(T0 + 3000)
    expect(talk.liveSpeaker).toBe('')
  })

  it('ends only the named station on a stop event, and keeps the speaker when it is someone else', () => {
    const talk = new TalkSessions()
    talk.handle(start('BG7AAA'), T0, '', NO_CONTROL)
    talk.handle(stop('BG7CCC'), T0 + 1000, '', NO_CONTROL)
    expect(talk.sessions[0]?.endTime).toBeUndefined()
    expect(talk.liveSpeaker).toBe('BG7AAA')
    talk.handle(stop('bg7aaa'), T0 + 2000, '', NO_CONTROL)
    expect(talk.sessions[0]?.endTime).toBe(T0 + 2000)
    expect(talk.liveSpeaker).toBe('')
  })

  it('does not move the end of a session that has ended already', () => {
    const talk = new TalkSessions()
    talk.handle(start('BG7AAA'), T0, '', NO_CONTROL)
    talk.handle(stop('BG7AAA'), T0 + 2000, '', NO_CONTROL)
    talk.handle(stop('BG7AAA'), T0 + 9000, '', NO_CONTROL)
    expect(talk.sessions[0]?.endTime).toBe(T0 + 2000)
  })

  it('treats a speaking event without a callsign as the end of the live speaker', () => {
    const talk = new TalkSessions()
    talk.handle(start('BG7AAA'), T0, '', NO_CONTROL)
    talk.handle(live({ isSpeaking: true }), T0 + 1000, '', NO_CONTROL)
    expect(talk.sessions).toHaveLength(1)
    expect(talk.sessions[0]?.endTime).toBe(T0 + 1000)
  })

  it('names the heading from the event and uses the heading for a session whose event names no server', () => {
    const talk = new TalkSessions()
    expect(talk.handle(start('BG7AAA', { relayName: '深圳中继' }), T0, '旧', NO_CONTROL).heading).toBe('深圳中继')
    expect(talk.handle(start('BG7BBB'), T0 + 1000, '旧', NO_CONTROL).heading).toBeNull()
    expect(talk.sessions.map((s) => s.serverName)).toEqual(['旧', '深圳中继'])
  })
})

describe('the control-station triggers of stop events', () => {
  const control: ControlIdentity = { controlCallsign: 'BG7CTL', controlTxCallsign: 'BG7CTL/P' }

  it.each([
    ['the control callsign', true, stop('BG7CTL'), control],
    ['the control callsign with a portable suffix', true, stop('B7/BG7CTL'), control],
    ['the callsign of the control state', true, stop('BG7TXS'), { controlCallsign: 'BG7CTL', controlTxCallsign: 'BG7TXS' }],
    ['another station the device marks as host', true, stop('BG7ZZZ', { isHost: true }), control],
    ['another station', false, stop('BG7ZZZ'), control],
    ['another station with no control callsign set', false, stop('BG7ZZZ'), NO_CONTROL],
  ])('a stop of %s ends the control transmission: %s', (_, ends, event, identity) => {
    const talk = new TalkSessions()
    const outcome = talk.handle(event, T0, '', identity)
    expect(outcome.endControlAt).toBe(ends ? T0 : null)
  })

  it('a stop without a callsign ends the control transmission when the control station was the speaker', () => {
    const talk = new TalkSessions()
    talk.handle(start('BG7CTL'), T0, '', control)
    expect(talk.handle(stop(undefined), T0 + 4000, '', control).endControlAt).toBe(T0 + 4000)
  })

  it('a start event never ends the control transmission by itself', () => {
    const talk = new TalkSessions()
    expect(talk.handle(start('BG7CTL', { isHost: true }), T0, '', control).endControlAt).toBeNull()
  })
})

describe('candidates from sessions', () => {
  const session: TalkSession = {
    callsign: 'BG7ABC',
    grid: 'OL72BM',
    qth: '深圳',
    startTime: T0,
    serverName: '深圳中继',
    serverUid: '42',
    detectedMode: 'M5（ESP32）',
    displayCallsign: 'M.BG7ABC',
    latitude: 22.5,
    isHost: true,
  }

  it('builds an open session as the table says', () => {
    expect(candidateFromSession(session, T0 + 12_700, '标题')).toEqual({
      id: `vornik-live-BG7ABC-${T0}`,
      callsign: 'BG7ABC',
      displayCallsign: 'M.BG7ABC',
      time: '2025-05-06T20:15',
      durationSeconds: 12,
      liveStartedAt: T0,
      qth: '',
      grid: 'OL72BM',
      device: '',
      power: '',
      mode: 'M5（ESP32）',
      comment: '正在发言',
      relayName: '深圳中继',
      sourceLabel: '正在通联',
      isSpeaking: true,
      isHost: true,
      raw: { ...session },
    })
  })

  it('builds an ended session as the table says', () => {
    const ended: TalkSession = { ...session, grid: '', serverName: '', detectedMode: '', displayCallsign: '', isHost: false, endTime: T0 + 65_000 }
    expect(candidateFromSession(ended, T0 + 10 * MINUTE, '标题')).toMatchObject({
      displayCallsign: 'BG7ABC',
      durationSeconds: 65,
      qth: '深圳',
      grid: '',
      mode: 'Vornik',
      comment: '最近发言',
      relayName: '标题',
      sourceLabel: '最近发言',
      isSpeaking: false,
      isHost: false,
      raw: { endTime: T0 + 65_000 },
    })
  })

  it.each([
    ['a place text beside a valid grid is left out', { grid: 'ol72', qth: '深圳' }, ''],
    ['a place text beside a grid that is no locator is kept', { grid: 'ZZ99', qth: '深圳' }, '深圳'],
  ])('%s', (_, fields, qth) => {
    expect(candidateFromSession({ ...session, ...fields }, T0, '').qth).toBe(qth)
  })

  it('shows a talk of less than one second as 1 second', () => {
    const talk = new TalkSessions()
    talk.handle(start('BG7AAA'), T0, '', NO_CONTROL)
    talk.handle(stop('BG7AAA'), T0 + 300, '', NO_CONTROL)
    expect(recentFromSessions(talk.sessions, T0 + 5000, '')[0]?.durationSeconds).toBe(1)
  })
})

describe('the recent list from sessions', () => {
  function ended(callsign: string, startTime: number, endTime: number | null = startTime + 2000): TalkSession {
    const base: TalkSession = {
      callsign,
      grid: '',
      qth: '',
      startTime,
      serverName: '',
      serverUid: '',
      detectedMode: '',
      displayCallsign: callsign,
      isHost: false,
    }
    return endTime === null ? base : { ...base, endTime }
  }

  it('keeps the sessions that ended within the last hour, an open one by its start', () => {
    const now = T0 + 2 * 3_600_000
    const sessions = [
      ended('BG7NEW', now - 10 * MINUTE),
      ended('BG7EDG', now - 3_600_000 - 2000),
      ended('BG7OLD', now - 3_600_000 - 2001),
      ended('BG7OPN', now - 3_600_000 - 1, null),
      ended('BG7LIV', now - 3_600_000, null),
    ]
    expect(recentFromSessions(sessions, now, '').map((c) => c.callsign)).toEqual(['BG7NEW', 'BG7EDG', 'BG7LIV'])
  })

  it('leaves out sessions without a callsign', () => {
    expect(recentFromSessions([ended('', T0), ended('BG7AAA', T0)], T0 + 5000, '').map((c) => c.callsign)).toEqual(['BG7AAA'])
  })

  it('sorts newest first by minute, equal minutes in session order, and keeps the first entry of each callsign', () => {
    const sessions = [
      ended('BG7BBB', T0 + 10_000),
      ended('BG7AAA', T0 + 5000),
      ended('BG7CCC', T0 + 2 * MINUTE),
      ended('BG7BBB', T0 - 5 * MINUTE),
    ]
    expect(recentFromSessions(sessions, T0 + 3 * MINUTE, '').map((c) => [c.callsign, c.liveStartedAt])).toEqual([
      ['BG7CCC', T0 + 2 * MINUTE],
      ['BG7BBB', T0 + 10_000],
      ['BG7AAA', T0 + 5000],
    ])
  })

  it('keeps at most 20 entries', () => {
    const sessions = Array.from({ length: 30 }, (_, i) => ended(`BG7A${String.fromCharCode(65 + i % 26)}${i < 26 ? 'A' : 'B'}`, T0 - i * MINUTE))
    const recent = recentFromSessions(sessions, T0 + MINUTE, '')
    expect(recent).toHaveLength(20)
    expect(recent[19]?.liveStartedAt).toBe(T0 - 19 * MINUTE)
  })
})

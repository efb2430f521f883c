import { describe, expect, it } from 'vitest'
import { sourceLabelDisplay } from './catalog'
import { cardOnAir, placeText, recentTime, stripCallsign, stripDetail } from './panelTexts'
import { makeCandidate } from './scriptedReader.testing'
import type { ControlTxState, MonitorCandidate } from './types'

const candidate = (over: Partial<MonitorCandidate>): MonitorCandidate => makeCandidate({ callsign: 'BG7ABC', ...over })

describe('recent list cells', () => {
  it.each([
    ['2025-05-14T20:01', '2025-05-14 20:01'],
    ['2025-05-14T09:05:33', '2025-05-14 09:05'],
    ['', '-'],
    ['20:01', '-'],
  ])('time %j shows as %j', (time, shown) => {
    expect(recentTime(time)).toBe(shown)
  })

  it.each([
    [{ qth: '广东 广州', grid: 'OL63' }, '广东 广州'],
    [{ qth: '', grid: 'OL63' }, 'OL63'],
    [{ qth: '', grid: '' }, '-'],
    [{ qth: '江苏 南京', locationSource: 'APRS 最近位置' }, '江苏 南京 · APRS 最近位置'],
    [{ qth: '江苏 南京', locationSource: '通联位置' }, '江苏 南京'],
  ])('place of %j is %j', (over, shown) => {
    expect(placeText(candidate(over))).toBe(shown)
  })
})

describe('a queued card on the air', () => {
  const card = candidate({ id: 'vornik-live-BG7ABC-1', callsign: 'BG7ABC', isSpeaking: true })
  it.each([
    ['the recent list shows the station speaking', [candidate({ id: 'x', callsign: 'BG7ABC', isSpeaking: true })], true],
    ['the same transmission is speaking', [candidate({ id: 'vornik-live-BG7ABC-1', callsign: 'BG7ABC', isSpeaking: true })], true],
    ['the station has stopped', [candidate({ id: 'vornik-live-BG7ABC-1', callsign: 'BG7ABC', isSpeaking: false })], false],
    ['another station speaks', [candidate({ id: 'y', callsign: 'BD4XYZ', isSpeaking: true })], false],
    ['the list is empty, whatever the card was queued with', [], false],
  ])('%s', (_what, recent, onAir) => {
    expect(cardOnAir(card, recent)).toBe(onAir)
  })
})

describe('the OP TX strip', () => {
  const state: ControlTxState = {
    callsign: 'BG7OP',
    time: '2025-05-14T20:07',
    source: 'BM实时',
    relayName: 'TG46001',
    mode: 'DMR',
    qth: '',
    isSpeaking: true,
  }

  it.each([
    [state, 'BG7ABC', 'BG7OP'],
    [null, 'BG7ABC', 'BG7ABC'],
    [null, '', '-'],
  ] as const)('shows the heard callsign, else the control callsign, else "-"', (s, control, shown) => {
    expect(stripCallsign(s, control)).toBe(shown)
  })

  it.each([
    ['zh', state, '20:07 BM实时 TG46001 DMR'],
    ['en', state, '20:07 BM Live TG46001 DMR'],
    ['en', { ...state, relayName: '', mode: '', source: 'HAMBOX 实时' }, '20:07 HAMBOX Live'],
  ] as const)('the detail in %s', (language, s, detail) => {
    expect(stripDetail(s, (label) => sourceLabelDisplay(label, language))).toBe(detail)
  })
})

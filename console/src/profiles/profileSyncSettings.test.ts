import { describe, expect, it } from 'vitest'
import { defaultSyncSettings, restoreSyncSettings, serialiseSyncSettings, syncSettingsUnreadable } from './profileSyncSettings'

const KEY = 'k'.repeat(40)

describe('reading the stored settings', () => {
  it.each([
    ['nothing stored', null],
    ['text that is not JSON', '{"enabled": tru'],
    ['a JSON array', '["BG7ABC"]'],
    ['a JSON number', '42'],
    ['JSON null', 'null'],
  ])('gives the defaults for %s', (_what, stored) => {
    expect(restoreSyncSettings(stored)).toEqual(defaultSyncSettings())
  })

  it('turns the callsign into callsign text, trims the other texts and keeps the times as stored', () => {
    const stored = JSON.stringify({
      enabled: true,
      registrationCallsign: ' ｂｇ７abc/p ',
      cracCertificate: ' A1234 ',
      registrationQth: ' 广东 广州 ',
      registrationRepeater: '\tTG46001 ',
      verificationCode: ' c0de ',
      profileKey: `  ${KEY}\n`,
      lastPulledAt: '2025-03-01T08:00:00.000Z',
      lastPushedAt: '',
    })
    expect(restoreSyncSettings(stored)).toEqual({
      enabled: true,
      registrationCallsign: 'BG7ABC/P',
      cracCertificate: 'A1234',
      registrationQth: '广东 广州',
      registrationRepeater: 'TG46001',
      verificationCode: 'c0de',
      profileKey: KEY,
      lastPulledAt: '2025-03-01T08:00:00.000Z',
      lastPushedAt: '',
    })
  })

  it('reads members of another type as empty', () => {
    const stored = JSON.stringify({ enabled: 'yes', registrationCallsign: 7, cracCertificate: null, registrationQth: ['x'], lastPulledAt: 1 })
    expect(restoreSyncSettings(stored)).toEqual(defaultSyncSettings())
  })

  it.each([
    ['on with a callsign and a key', { enabled: true, registrationCallsign: 'BG7ABC', profileKey: KEY }, true],
    ['on with a short key (still a key)', { enabled: true, registrationCallsign: 'BG7ABC', profileKey: 'short' }, true],
    ['on without a key', { enabled: true, registrationCallsign: 'BG7ABC' }, false],
    ['on with a key of blanks', { enabled: true, registrationCallsign: 'BG7ABC', profileKey: '   ' }, false],
    ['on without a callsign', { enabled: true, profileKey: KEY }, false],
    ['on with a callsign of no callsign characters', { enabled: true, registrationCallsign: '——', profileKey: KEY }, false],
    ['"true" as text', { enabled: 'true', registrationCallsign: 'BG7ABC', profileKey: KEY }, false],
    ['off', { enabled: false, registrationCallsign: 'BG7ABC', profileKey: KEY }, false],
  ])('reads the switch %s as %s', (_what, stored, on) => {
    expect(restoreSyncSettings(JSON.stringify(stored)).enabled).toBe(on)
  })

  it.each([
    [null, false],
    ['{}', false],
    ['{"enabled": true}', false],
    ['{"enabled": tru', true],
    ['[]', true],
    ['"text"', true],
    ['null', true],
  ])('calls %s unreadable: %s', (stored, unreadable) => {
    expect(syncSettingsUnreadable(stored)).toBe(unreadable)
  })
})

describe('writing the settings', () => {
  const settings = { ...defaultSyncSettings(), enabled: true, registrationCallsign: 'BG7ABC', profileKey: KEY, lastPulledAt: '2025-03-01T08:00:00.000Z' }

  it('never writes the key held in the settings', () => {
    const text = serialiseSyncSettings(settings)
    expect(text).not.toContain(KEY)
    expect(JSON.parse(text)).toEqual({
      enabled: true,
      registrationCallsign: 'BG7ABC',
      cracCertificate: '',
      registrationQth: '',
      registrationRepeater: '',
      verificationCode: '',
      lastPulledAt: '2025-03-01T08:00:00.000Z',
      lastPushedAt: '',
    })
  })

  it('writes the texts as they are read back: the callsign as callsign text, the rest trimmed', () => {
    const typed = { ...settings, registrationCallsign: 'bg7abc ', cracCertificate: ' A1234 ', registrationQth: '广东 广州 ', registrationRepeater: ' TG', verificationCode: ' c ' }
    expect(JSON.parse(serialiseSyncSettings(typed))).toMatchObject({
      registrationCallsign: 'BG7ABC',
      cracCertificate: 'A1234',
      registrationQth: '广东 广州',
      registrationRepeater: 'TG',
      verificationCode: 'c',
    })
  })

  it('writes back a key an earlier version stored, until it has been moved', () => {
    expect(JSON.parse(serialiseSyncSettings({ ...settings, profileKey: '' }, 'legacy-key')).profileKey).toBe('legacy-key')
  })

  it('reads back what it wrote, the key aside', () => {
    const again = restoreSyncSettings(serialiseSyncSettings(settings, KEY))
    expect(again).toEqual(settings)
    expect(restoreSyncSettings(serialiseSyncSettings(settings))).toEqual({ ...settings, profileKey: '', enabled: false })
  })
})

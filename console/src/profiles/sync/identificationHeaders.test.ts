import { describe, expect, it } from 'vitest'
import { defaultSyncSettings, type ProfileSyncSettings } from '../profileSyncSettings'
import { identificationHeaders } from './identificationHeaders'

const registered: ProfileSyncSettings = {
  ...defaultSyncSettings(),
  registrationCallsign: 'BG7ABC',
  cracCertificate: 'A1234',
  registrationQth: '广东 广州',
  registrationRepeater: 'TG46001/YSF#1',
  verificationCode: 'c0de',
}

describe('identificationHeaders', () => {
  it.each([
    ['a key', 'k'.repeat(40), { 'x-ham-profile-key': 'k'.repeat(40) }],
    ['a key with blanks around it', '  abc  ', { 'x-ham-profile-key': 'abc' }],
  ])('with %s sends only the key', (_label, key, expected) => {
    expect(identificationHeaders(registered, key)).toEqual(expected)
  })

  it.each([
    ['no key', ''],
    ['a key of blanks only', '   '],
  ])('with %s sends the five registration headers, QTH and repeater percent-encoded', (_label, key) => {
    expect(identificationHeaders(registered, key)).toEqual({
      'x-ham-callsign': 'BG7ABC',
      'x-ham-crac-certificate': 'A1234',
      'x-ham-registration-qth': '%E5%B9%BF%E4%B8%9C%20%E5%B9%BF%E5%B7%9E',
      'x-ham-registration-repeater': 'TG46001%2FYSF%231',
      'x-ham-profile-code': 'c0de',
    })
  })

  it('sends empty registration headers when nothing is registered', () => {
    expect(identificationHeaders(defaultSyncSettings(), '')).toEqual({
      'x-ham-callsign': '',
      'x-ham-crac-certificate': '',
      'x-ham-registration-qth': '',
      'x-ham-registration-repeater': '',
      'x-ham-profile-code': '',
    })
  })
})

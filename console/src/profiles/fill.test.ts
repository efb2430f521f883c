import { describe, expect, it } from 'vitest'
import { fill } from './fill'
import { normaliseProfile, type ProfileFieldValues } from './stationProfile'

const profile = normaliseProfile(
  { callsign: 'BG7ABC', qth: '广州', device: 'UV-5R', antenna: 'GP', power: '', mode: 'FM', signal: '57' },
  '2025-03-01T08:00:00.000Z',
)

function defaults(): ProfileFieldValues {
  return { qth: '', device: '', antenna: '原装', power: 'L', mode: '', signal: '59' }
}

describe('fill', () => {
  it('without overwriting fills only empty fields, so the defaults stay', () => {
    const form = defaults()
    expect(fill(form, profile, false)).toEqual(['qth', 'device', 'mode'])
    expect(form).toEqual({ qth: '广州', device: 'UV-5R', antenna: '原装', power: 'L', mode: 'FM', signal: '59' })
  })

  it('with overwriting replaces every field the profile has a value for', () => {
    const form = { ...defaults(), qth: 'typed' }
    expect(fill(form, profile, true)).toEqual(['qth', 'device', 'antenna', 'mode', 'signal'])
    expect(form).toEqual({ qth: '广州', device: 'UV-5R', antenna: 'GP', power: 'L', mode: 'FM', signal: '57' })
  })

  it('fills a default the operator cleared', () => {
    const form = { ...defaults(), antenna: '' }
    fill(form, profile, false)
    expect(form.antenna).toBe('GP')
  })

  it.each([null, undefined])('does nothing without a profile (%s)', (none) => {
    const form = defaults()
    expect(fill(form, none, true)).toEqual([])
    expect(form).toEqual(defaults())
  })

  it.each([
    ['without overwriting', false, { qth: '', device: '', antenna: '原装', power: 'L', mode: '', signal: '59' }],
    ['with overwriting', true, { qth: '', device: '', antenna: '原装', power: 'L', mode: '', signal: '59' }],
  ])('never fills a blank profile value %s', (_title, overwrite, expected) => {
    // a profile object as an older store might hold it, its blanks never normalised away
    const blank = { ...profile, qth: '  ', device: '\u3000', antenna: ' ', power: '\t', mode: ' ', signal: '  ' }
    const form = defaults()
    expect(fill(form, blank, overwrite)).toEqual([])
    expect(form).toEqual(expected)
  })
})

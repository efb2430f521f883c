import { describe, expect, it } from 'vitest'
import {
  PROFILE_FIELDS,
  distinctList,
  fieldValues,
  mergeProfile,
  normaliseProfile,
  valueKey,
  type StationProfile,
} from './stationProfile'

const NOW = '2025-03-01T08:00:00.000Z'
const LATER = '2025-03-01T09:30:00.000Z'

function record(fields: Record<string, string>): Record<string, string> {
  return { callsign: 'BG7ABC', time: '2025-03-01T16:05', ...fields }
}

describe('value key', () => {
  it.each([
    ['GP', 'gp'],
    ['ＧＰ', 'gp'],
    ['Ft 8', 'ft8'],
    ['\u3000车 载\t', '车载'],
    ['ｒｘ　５９ / TX 59', 'rx59/tx59'],
    ['', ''],
  ])('%j has the key %j', (text, key) => {
    expect(valueKey(text)).toBe(key)
  })

  it.each([
    ['GP', 'gp'],
    ['ＧＰ', 'Gp'],
    ['八 木', '八木'],
    ['C4FM', 'c4fm'],
  ])('%j and %j are one value', (a, b) => {
    expect(valueKey(a)).toBe(valueKey(b))
  })

  it('keeps texts apart that differ in more than case, width and blanks', () => {
    expect(valueKey('FM')).not.toBe(valueKey('F-M'))
    expect(valueKey('车载')).not.toBe(valueKey('车'))
  })
})

describe('distinct list', () => {
  it.each([
    { items: [' GP ', 'gp', 'ＧＰ', 'Yagi'], max: 24, out: ['GP', 'Yagi'] },
    { items: [undefined, null, '', '   ', 'a'], max: 24, out: ['a'] },
    { items: ['x1', 'x2', 'x3', 'x4'], max: 2, out: ['x1', 'x2'] },
    { items: ['车 载', '车载', '车载 '], max: 24, out: ['车 载'] },
    { items: [5, 'FM', {}, ['x']], max: 24, out: ['5', 'FM'] },
  ])('$items with at most $max gives $out', ({ items, max, out }) => {
    expect(distinctList(items, max)).toEqual(out)
  })
})

describe('normalise profile', () => {
  it('turns a check-in record into a profile with the record time as last check-in', () => {
    const p = normaliseProfile(
      record({ callsign: 'bg7abc', qth: ' 广州 ', device: '', antenna: '原装', remarks: 'hi', updatedAt: '' }),
      NOW,
    )
    expect(p).toEqual<StationProfile>({
      callsign: 'BG7ABC',
      qth: ' 广州 ',
      device: '',
      antenna: '原装',
      power: '',
      mode: '',
      signal: '',
      remarks: 'hi',
      checkinCount: 0,
      lastCheckinAt: '2025-03-01T16:05',
      updatedAt: NOW,
      history: { qth: ['广州'], device: [], antenna: ['原装'], power: [], mode: [], signal: [] },
    })
  })

  it('takes the value from the history when the value is empty and caps the history at 24', () => {
    const many = Array.from({ length: 30 }, (_, i) => `QTH ${i}`)
    const p = normaliseProfile({ callsign: 'BA1AA', qth: '', history: { qth: ['  first ', ...many] } }, NOW)
    expect(p.qth).toBe('first')
    expect(p.history.qth).toHaveLength(24)
    expect(p.history.qth[0]).toBe('first')
  })

  it.each([
    [{ checkinCount: 3 }, 3],
    [{ checkinCount: '4' }, 4],
    [{ count: 7 }, 7],
    [{ checkinCount: 0, count: 9 }, 0],
    [{ checkinCount: -2 }, 0],
    [{ checkinCount: 'many' }, 0],
    [{}, 0],
  ])('reads the count of %j as %i', (extra, count) => {
    expect(normaliseProfile({ callsign: 'BA1AA', ...extra }, NOW).checkinCount).toBe(count)
  })

  it('gives an empty callsign to items without a usable one', () => {
    expect(normaliseProfile({ callsign: '--' }, NOW).callsign).toBe('')
    expect(normaliseProfile(null, NOW).callsign).toBe('')
    expect(normaliseProfile('BG7ABC', NOW).callsign).toBe('')
  })

  it('ignores history members that are not lists', () => {
    const p = normaliseProfile({ callsign: 'BA1AA', qth: 'X', history: { qth: 'Y', device: 3 } }, NOW)
    expect(p.history.qth).toEqual(['X'])
    expect(p.history.device).toEqual([])
  })

  it('is unchanged by a second normalisation', () => {
    const once = normaliseProfile({ callsign: 'b4/bg7abc', qth: ' a ', history: { qth: ['A', 'b'] }, count: '2' }, NOW)
    expect(normaliseProfile(once, LATER)).toEqual(once)
  })
})

describe('merge precedence', () => {
  const stored = normaliseProfile(
    {
      callsign: 'BG7ABC',
      qth: '深圳',
      device: 'UV-5R',
      antenna: 'GP',
      remarks: 'old note',
      checkinCount: 2,
      lastCheckinAt: '2025-02-01T10:00',
      history: { qth: ['深圳', '东莞'], antenna: ['GP', '八木'] },
    },
    NOW,
  )

  it('lets a check-in record win: its values become current and lead the histories', () => {
    const merged = mergeProfile(stored, record({ qth: '广州', device: '', antenna: 'gp', remarks: '' }), 'incoming', true, LATER)
    expect(merged).toMatchObject({
      callsign: 'BG7ABC',
      qth: '广州',
      device: 'UV-5R',
      antenna: 'gp',
      remarks: 'old note',
      checkinCount: 3,
      lastCheckinAt: '2025-03-01T16:05',
      updatedAt: LATER,
    })
    expect(merged?.history.qth).toEqual(['广州', '深圳', '东莞'])
    // The record's spelling replaces the stored one of the same value.
    expect(merged?.history.antenna).toEqual(['gp', '八木'])
  })

  it('never lets a base profile displace local values', () => {
    const base = {
      callsign: 'BG7ABC',
      qth: '广东省广州市',
      device: 'FT-991',
      power: '50W',
      signal: 'RX 59 / TX 59',
      remarks: 'base',
      lastCheckinAt: '2024年01月02日 03:04:05',
      history: { qth: ['广东省广州市', '深圳', '佛山'], power: ['50W'] },
    }
    const merged = mergeProfile(stored, base, 'stored', false, LATER)
    expect(merged).toMatchObject({
      qth: '深圳',
      device: 'UV-5R',
      power: '50W',
      signal: 'RX 59 / TX 59',
      remarks: 'old note',
      checkinCount: 2,
      lastCheckinAt: '2025-02-01T10:00',
    })
    expect(merged?.history.qth).toEqual(['深圳', '东莞', '广东省广州市', '佛山'])
    expect(merged?.history.device).toEqual(['UV-5R', 'FT-991'])
  })

  it.each([
    ['incoming', 5, false, 5],
    ['incoming', 1, true, 3],
    ['stored', 0, false, 2],
    ['stored', 9, true, 10],
  ] as const)('with %s preferred, incoming count %i and new check-in %s the count is %i', (pref, count, flag, expected) => {
    expect(mergeProfile(stored, { callsign: 'BG7ABC', checkinCount: count }, pref, flag, LATER)?.checkinCount).toBe(expected)
  })

  it('drops the oldest entry when a 25th distinct value arrives', () => {
    let p: StationProfile | null = null
    for (let i = 1; i <= 25; i++) p = mergeProfile(p, record({ antenna: `Ant ${i}` }), 'incoming', true, LATER)
    expect(p?.history.antenna).toHaveLength(24)
    expect(p?.history.antenna[0]).toBe('Ant 25')
    expect(p?.history.antenna).not.toContain('Ant 1')
    expect(p?.history.antenna).toContain('Ant 2')
    expect(p?.checkinCount).toBe(25)
  })

  it('gives no result without any callsign and uses the stored one when the item has none', () => {
    expect(mergeProfile(null, { qth: 'x' }, 'incoming', true, LATER)).toBeNull()
    expect(mergeProfile(stored, { qth: 'x' }, 'incoming', false, LATER)?.callsign).toBe('BG7ABC')
  })

  it('keeps the stored history object when a merge adds nothing, and a fresh one otherwise', () => {
    const same = mergeProfile(stored, { callsign: 'BG7ABC', qth: '深圳' }, 'stored', false, LATER)
    expect(same?.history).toBe(stored.history)
    const changed = mergeProfile(stored, { callsign: 'BG7ABC', qth: '佛山' }, 'stored', false, LATER)
    expect(changed?.history).not.toBe(stored.history)
    expect(stored.history.qth).toEqual(['深圳', '东莞'])
  })

  it('puts the stored value first even where it does not head its own history', () => {
    const old = normaliseProfile({ callsign: 'BA1AA', qth: 'old' }, NOW)
    const odd = mergeProfile(old, { callsign: 'BA1AA', qth: '', history: { qth: ['new'] } }, 'incoming', false, NOW)
    expect(odd).toMatchObject({ qth: 'old', history: { qth: ['new', 'old'] } })
    expect(mergeProfile(odd, { callsign: 'BA1AA', qth: 'x' }, 'stored', false, LATER)?.history.qth).toEqual(['old', 'new', 'x'])
    expect(mergeProfile(odd, { callsign: 'BA1AA', qth: 'new' }, 'stored', false, LATER)?.history.qth).toEqual(['old', 'new'])
  })

  it('fills every profile field', () => {
    const values = Object.fromEntries(PROFILE_FIELDS.map((f) => [f, `${f}-v`]))
    const merged = mergeProfile(null, { callsign: 'BA1AA', ...values }, 'incoming', false, LATER)
    for (const f of PROFILE_FIELDS) {
      expect(merged?.[f]).toBe(`${f}-v`)
      expect(merged?.history[f]).toEqual([`${f}-v`])
    }
  })
})

describe('field values of a profile', () => {
  it('puts the value first, then the history, distinct, capped', () => {
    const p = normaliseProfile({ callsign: 'BA1AA', qth: 'A', history: { qth: ['B', 'a', 'C'] } }, NOW)
    expect(fieldValues(p, 'qth', 16)).toEqual(['A', 'B', 'C'])
    expect(fieldValues(p, 'qth', 2)).toEqual(['A', 'B'])
    expect(fieldValues(null, 'qth', 16)).toEqual([])
  })
})

describe('a value of blanks only counts as empty', () => {
  const stored = normaliseProfile({ callsign: 'BG7ABC', qth: '深圳', device: 'UV-5R', history: { qth: ['深圳', '东莞'] } }, NOW)

  it.each([
    ['a check-in record with a blank QTH keeps the stored QTH', () => mergeProfile(stored, record({ qth: '   ' }), 'incoming', true, LATER), 'qth', '深圳'],
    ['a record of full-width blanks and tabs keeps the stored device', () => mergeProfile(stored, record({ device: '\u3000\t' }), 'incoming', false, LATER), 'device', 'UV-5R'],
    ['a stored blank gives way to an incoming value when stored values are preferred', () => mergeProfile({ ...stored, device: '  ' }, { callsign: 'BG7ABC', device: 'FT-60R' }, 'stored', false, LATER), 'device', 'FT-60R'],
    ['a stored blank falls back to the first history entry', () => mergeProfile({ ...stored, qth: ' ' }, { callsign: 'BG7ABC' }, 'stored', false, LATER), 'qth', '深圳'],
    ['a new station logged with a blank antenna has no antenna', () => mergeProfile(null, record({ callsign: 'BG7NEW', antenna: '  ' }), 'incoming', true, LATER), 'antenna', ''],
    ['a stored profile read back with a blank value takes its history instead', () => normaliseProfile({ callsign: 'BG7ABC', qth: '  ', history: { qth: ['东莞'] } }, NOW), 'qth', '东莞'],
    ['a stored profile with only a blank value has none', () => normaliseProfile({ callsign: 'BG7ABC', mode: ' ' }, NOW), 'mode', ''],
  ] as const)('%s', (_title, make, field, value) => {
    const profile = make()
    expect(profile?.[field]).toBe(value)
    expect(profile?.history[field].every((entry) => entry.trim() !== '')).toBe(true)
  })
})

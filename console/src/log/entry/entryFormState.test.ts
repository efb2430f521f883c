import { describe, expect, it, vi } from 'vitest'
import { ref, shallowRef } from 'vue'
import { fill } from '../../profiles/fill'
import { buildLookupIndex, entryProfile, historyCount, loggedNow, type LookupIndex } from '../../profiles/lookupIndex'
import { normaliseProfile } from '../../profiles/stationProfile'
import { addRecord, sameStationCount, type RecordFields } from '../records'
import type { Bilingual, CheckinRecord } from '../types'
import { FIRST_CHECKIN_NOTE, defaultEntryFields } from './entryForm'
import { createEntryFormState } from './entryFormState'

const NOW = '2025-03-01T12:00:00.000Z'
const header = { name: 'net', controlCallsign: 'BY1OP', controlQth: '', controlDevice: '', controlAntenna: '', nextSerial: null as number | null }

function setup(profiles: Record<string, unknown>[] = []) {
  const records = shallowRef<CheckinRecord[]>([])
  const stored = profiles.map((p) => normaliseProfile(p, NOW))
  const index = shallowRef<LookupIndex>(buildLookupIndex(stored, [], NOW))
  const version = ref(0)
  const notices: Bilingual[] = []
  const dropped: string[] = []
  let ids = 0
  const add = vi.fn((fields: RecordFields) => {
    const r = addRecord(records.value, fields, header, new Date(2025, 2, 1, 20, 5), () => `id-${++ids}`)
    records.value = r.records
    header.nextSerial = r.nextSerial
    index.value = buildLookupIndex(stored, r.records, NOW)
    version.value++
  })
  const form = createEntryFormState({
    records,
    addRecord: add,
    sameStationCount: (c) => sameStationCount(records.value, c),
    notify: (m) => notices.push(m),
    dropQueuedStation: (c) => dropped.push(c),
    profiles: {
      version,
      entryProfile: (e) => entryProfile(index.value, e, NOW),
      loggedNow: (e) => loggedNow(records.value, e),
      historyCount: (e, p) => historyCount(records.value, e, p),
      fill: (fields, p, overwrite) => void fill(fields, p, overwrite),
    },
  })
  return { form, records, notices, dropped, add }
}

/** Types text one character at a time, as the callsign field hands it over. */
function type(form: { fields: { callsign: string } }, text: string): void {
  for (const ch of text) form.fields.callsign += ch
}

const beijing = { callsign: 'BA1ABC', qth: '北京 海淀', device: 'FT-991A', mode: 'DMR', checkinCount: 3 }

describe('the Enter-key add', () => {
  it('adds an unknown station with the defaults and the first-check-in note, then resets', () => {
    header.nextSerial = null
    const { form, records, notices } = setup()
    type(form, 'BG7XYZ')
    expect(form.fields.remarks).toBe(FIRST_CHECKIN_NOTE)
    expect(form.indicator.value).toEqual({ zh: '首次参与', en: 'First check-in' })
    expect(form.submit().kind).toBe('add')
    expect(records.value).toHaveLength(1)
    expect(records.value[0]).toMatchObject({
      serial: 1, callsign: 'BG7XYZ', antenna: '原装', power: 'L', signal: '59', mode: '', remarks: FIRST_CHECKIN_NOTE, qth: '',
    })
    expect(notices).toEqual([{ zh: '已加入点名记录', en: 'Record added.' }])
    expect({ ...form.fields }).toEqual(defaultEntryFields())
    expect(form.indicator.value).toBeNull()
  })

  it('refuses an empty callsign and a prefix alone, leaving the form as it was', () => {
    header.nextSerial = null
    const { form, add, notices } = setup()
    form.fields.qth = 'Q'
    form.submit()
    form.fields.prefix = '4'
    form.submit()
    expect(add).not.toHaveBeenCalled()
    expect(notices).toEqual([
      { zh: '请先填写呼号', en: 'Enter a callsign first.' },
      { zh: '请先填写呼号', en: 'Enter a callsign first.' },
    ])
    expect(form.fields.qth).toBe('Q')
    expect(form.fields.prefix).toBe('4')
  })

  it('refuses the same station under a district prefix, drops its queued cards and keeps the form', () => {
    header.nextSerial = null
    const { form, records, notices, dropped } = setup()
    type(form, 'BA1ABC')
    form.submit()
    form.fields.prefix = '4'
    type(form, 'BA1ABC')
    expect(form.loggedNow.value).toBe(true)
    expect(form.indicator.value).toEqual({ zh: '本次已记录 · 历史 x1', en: 'Logged now · History x1' })
    expect(form.submit().kind).toBe('duplicate')
    expect(records.value).toHaveLength(1)
    expect(dropped).toEqual(['B4/BA1ABC'])
    expect(notices.at(-1)).toEqual({ zh: 'B4/BA1ABC 本次已记录，不再重复录入', en: 'B4/BA1ABC is already logged in this activity.' })
    expect(form.fields.callsign).toBe('BA1ABC')
    expect(form.fields.prefix).toBe('4')
  })

  it('adds with the district rule applied even before the prefix field loses the focus', () => {
    header.nextSerial = null
    const { form, records } = setup()
    form.fields.prefix = '4'
    type(form, 'BA1ABC')
    form.submit()
    expect(records.value[0]).toMatchObject({ prefix: '4', callsign: 'B4/BA1ABC' })
  })
})

describe('the fill from the profile store', () => {
  it('fills the empty QTH, device and mode of a known station and leaves a typed QTH', () => {
    const { form } = setup([beijing])
    form.fields.qth = '天津'
    type(form, 'BA1ABC')
    expect(form.fields).toMatchObject({ qth: '天津', device: 'FT-991A', mode: 'DMR', antenna: '原装', power: 'L', signal: '59', remarks: '' })
    expect(form.indicator.value).toEqual({ zh: '历史 x3', en: 'History x3' })
  })

  it('keeps what an intermediate known station filled when the longer callsign is typed', () => {
    const { form } = setup([{ callsign: 'BA1AB', qth: '石家庄' }, { callsign: 'BA1ABC', qth: '北京', device: 'X' }])
    type(form, 'BA1ABC')
    expect(form.fields.qth).toBe('石家庄')
    expect(form.fields.device).toBe('X')
  })

  it('finds a station stored under its plain callsign when typed with a district prefix', () => {
    const { form } = setup([beijing])
    form.fields.prefix = '4'
    type(form, 'BA1ABC')
    expect(form.profile.value?.callsign).toBe('B4/BA1ABC')
    expect(form.fields.qth).toBe('北京 海淀')
  })

  it('puts no note on a station the store knows, and removes the note when it becomes known', () => {
    const { form } = setup([beijing])
    type(form, 'BA1AB')
    expect(form.fields.remarks).toBe(FIRST_CHECKIN_NOTE)
    type(form, 'C')
    expect(form.fields.remarks).toBe('')
    form.fields.callsign = ''
    expect(form.fields.remarks).toBe('')
  })

  it('fills over the typed values only when asked to overwrite', () => {
    const { form } = setup([beijing])
    form.fields.qth = '天津'
    type(form, 'BA1ABC')
    form.fillFromProfile(true)
    expect(form.fields.qth).toBe('北京 海淀')
  })

  it('splits a full callsign into the two fields', () => {
    const { form } = setup([beijing])
    form.setCallsign('b4/ba1abc')
    expect(form.fields.prefix).toBe('B4')
    expect(form.fields.callsign).toBe('BA1ABC')
    expect(form.composed.value).toBe('B4/BA1ABC')
  })
})

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { arrayDocumentText } from '../platform/arrayDocument'
import type { RecordFields } from '../log/records'
import type { CheckinRecord } from '../log/types'
import { createMemoryStore } from '../platform/indexedDbStore'
import type { KeyValueStore } from '../platform/keyValueStore'
import { BASE_LIBRARY_URL, type TextReply } from './baseLibrary'
import { createProfileService, type ProfileService } from './profileService'
import { loggedRecord } from './records.testing'
import { PROFILES_KEY } from './profileStore'
import { PROFILE_SYNC_KEY } from './profileSyncSettings'

const START = new Date('2025-03-01T08:00:00.000Z')

const library = {
  generatedAt: '2025-01-01T00:00:00.000Z',
  sourceStats: [],
  quality: { fieldCoverage: { qth: 3, device: 1, power: 0, mode: 0, signal: 3 }, rejectedCallsigns: [] },
  count: 3,
  profiles: [
    { callsign: 'BA1AA', qth: '北京市', device: 'IC-705', signal: 'RX 59 / TX 59', history: { qth: ['北京市', '天津市'] } },
    { callsign: 'BD4XYZ', qth: '江苏省南京市', signal: 'RX 59 / TX 59', history: { qth: ['江苏省南京市'] } },
    { callsign: 'BG7ABC', qth: '广东省广州市', signal: 'RX 59 / TX 59', history: { qth: ['广东省广州市', '广东省佛山市'] } },
  ],
}

const record = (callsign: string, fields: Partial<RecordFields> = {}): CheckinRecord => loggedRecord(callsign, fields, START)

interface Harness {
  kv: KeyValueStore & { entries(): Record<string, string> }
  service: ProfileService
  requests: string[]
  reply: (url: string) => Promise<TextReply>
}

function harness(
  initial: Record<string, string> = {},
  reply: (url: string) => Promise<TextReply> = async () => ({ status: 200, text: JSON.stringify(library) }),
): Harness {
  const kv = createMemoryStore(initial)
  const requests: string[] = []
  const h: Harness = {
    kv,
    requests,
    reply,
    service: createProfileService({
      store: kv,
      clock: { now: () => new Date() },
      fetchText: (url) => {
        requests.push(url)
        return h.reply(url)
      },
    }),
  }
  return h
}

beforeEach(() => {
  vi.useFakeTimers()
  vi.setSystemTime(START)
})
afterEach(() => {
  vi.useRealTimers()
})

const storedProfiles = (kv: { entries(): Record<string, string> }): Array<Record<string, unknown>> =>
  JSON.parse(kv.entries()[PROFILES_KEY] ?? 'null')

describe('start-up', () => {
  it('switches the callsign database on, loads the base library from the web root and reports its size', async () => {
    const { kv, service, requests } = harness()
    service.restore()
    const done = service.mergeBaseLibrary()
    expect(service.syncStatus()).toEqual({ zh: '本地测试基础库加载中', en: 'Loading local test library' })
    expect(service.syncSettings().enabled).toBe(true)
    expect(await done).toEqual({ kind: 'loaded', count: 3 })
    expect(requests).toEqual([BASE_LIBRARY_URL])
    expect(service.syncStatus()).toEqual({ zh: '本地测试基础库 3 条', en: 'Local test library: 3 profiles' })
    expect(service.profiles().map((p) => p.callsign)).toEqual(['BA1AA', 'BD4XYZ', 'BG7ABC'])
    vi.advanceTimersByTime(140)
    expect(JSON.parse(kv.entries()[PROFILE_SYNC_KEY] ?? '{}')).toMatchObject({ enabled: true, lastPulledAt: START.toISOString() })
  })

  it.each([
    ['a failing status', async () => ({ status: 404, text: 'not found' }), { zh: '本地基础库加载失败：HTTP 404', en: 'Local base library failed: HTTP 404' }],
    ['a body that is not JSON', async () => ({ status: 200, text: '{"profiles": [' }), null],
    ['a network failure', async () => { throw new Error('connection refused') }, { zh: 'connection refused', en: 'connection refused' }],
  ])('keeps the store as read after %s and says so in the status line', async (_what, reply, message) => {
    const stored = JSON.stringify([{ callsign: 'BH1OWN', qth: 'mine', checkinCount: 2 }])
    const { kv, service } = harness({ [PROFILES_KEY]: stored }, reply)
    service.restore()
    const result = await service.mergeBaseLibrary()
    expect(result.kind).toBe('failed')
    if (result.kind === 'failed') {
      if (message) expect(result.message).toEqual(message)
      else expect(result.message.en).toMatch(/JSON/)
    }
    expect(service.syncStatus()).toEqual({ zh: '本地测试基础库加载失败', en: 'Failed to load local test library' })
    expect(service.profiles().map((p) => p.callsign)).toEqual(['BH1OWN'])
    vi.advanceTimersByTime(1000)
    expect(JSON.parse(kv.entries()[PROFILE_SYNC_KEY] ?? '{}')).toMatchObject({ enabled: true, lastPulledAt: '' })
    expect(kv.entries()[PROFILES_KEY]).toBe(stored)
  })

  it('starts empty from an unreadable stored store and then merges the base library', async () => {
    const { service } = harness({ [PROFILES_KEY]: '[{"callsign": "BA1', [PROFILE_SYNC_KEY]: 'nope' })
    service.restore()
    expect(service.profiles()).toEqual([])
    await service.mergeBaseLibrary()
    expect(service.profiles()).toHaveLength(3)
  })

  it.each([
    ['not JSON', '[{"callsign": "BA1', '{"enabled": tru'],
    ['JSON of the wrong kind', '{"callsign": "BA1AA"}', '["BG7ABC"]'],
  ])('keeps stored texts that are %s under keys of their own before they are written over', async (_what, profiles, settings) => {
    const { kv, service } = harness({ [PROFILES_KEY]: profiles, [PROFILE_SYNC_KEY]: settings })
    service.restore()
    await service.mergeBaseLibrary()
    vi.advanceTimersByTime(140)
    const entries = kv.entries()
    expect(entries[`${PROFILES_KEY}:unreadable-${START.toISOString()}`]).toBe(profiles)
    expect(entries[`${PROFILE_SYNC_KEY}:unreadable-${START.toISOString()}`]).toBe(settings)
    expect(storedProfiles(kv)).toHaveLength(3)
  })

  it('keeps nothing aside when nothing was stored or the texts were readable', () => {
    const { kv, service } = harness({ [PROFILES_KEY]: '[]', [PROFILE_SYNC_KEY]: '{}' })
    service.restore()
    expect(Object.keys(kv.entries()).sort()).toEqual([PROFILES_KEY, PROFILE_SYNC_KEY].sort())
    const empty = harness()
    empty.service.restore()
    expect(Object.keys(empty.kv.entries())).toEqual([])
  })

  it('reads a library without a profiles list as empty', async () => {
    const { service } = harness({}, async () => ({ status: 200, text: '{"count": 0}' }))
    service.restore()
    expect(await service.mergeBaseLibrary()).toEqual({ kind: 'loaded', count: 0 })
    expect(service.syncStatus()?.en).toBe('Local test library: 0 profiles')
  })

  it('keeps a record added while the library is on its way, with the local values preferred', async () => {
    let release: (reply: TextReply) => void = () => {}
    const { service } = harness({}, () => new Promise((resolve) => (release = resolve)))
    service.restore()
    const done = service.mergeBaseLibrary()
    service.addRecord(record('BG7ABC', { qth: '深圳' }), true)
    release({ status: 200, text: JSON.stringify(library) })
    await done
    const p = service.indexGet('BG7ABC')
    expect(p).toMatchObject({ qth: '深圳', checkinCount: 1 })
    expect(p?.history.qth).toEqual(['深圳', '广东省广州市', '广东省佛山市'])
  })

  it('loads nothing in a sync cycle while the switch is off', async () => {
    const { service, requests } = harness()
    service.restore()
    expect(await service.loadBaseLibrary()).toEqual({ kind: 'off' })
    expect(requests).toEqual([])
  })

  it('keeps a stored registration when it turns the switch on', async () => {
    const settings = { enabled: false, registrationCallsign: 'bg7abc', cracCertificate: ' 1234 ', registrationQth: 'X', registrationRepeater: 'Y', verificationCode: '', profileKey: 'k'.repeat(40), lastPulledAt: '', lastPushedAt: '' }
    const { kv, service } = harness({ [PROFILE_SYNC_KEY]: JSON.stringify(settings) })
    service.restore()
    expect(service.syncSettings().enabled).toBe(false)
    await service.mergeBaseLibrary()
    vi.advanceTimersByTime(140)
    expect(JSON.parse(kv.entries()[PROFILE_SYNC_KEY] ?? '{}')).toEqual({
      ...settings,
      enabled: true,
      registrationCallsign: 'BG7ABC',
      cracCertificate: '1234',
      lastPulledAt: START.toISOString(),
    })
  })
})

describe('persistence', () => {
  it('writes the store 140 ms after the last change, once for a burst', async () => {
    const { kv, service } = harness()
    service.restore()
    const writes: string[] = []
    const set = kv.set.bind(kv)
    kv.set = (key, value) => {
      if (key === PROFILES_KEY) writes.push(value)
      set(key, value)
    }
    const setJsonArray = kv.setJsonArray?.bind(kv)
    kv.setJsonArray = (key, elements) => {
      if (key === PROFILES_KEY) writes.push(arrayDocumentText(elements))
      setJsonArray?.(key, elements)
    }
    service.addRecord(record('BA1AA'), true)
    vi.advanceTimersByTime(100)
    service.addRecord(record('BA2BB'), true)
    vi.advanceTimersByTime(139)
    expect(writes).toEqual([])
    vi.advanceTimersByTime(1)
    expect(writes).toHaveLength(1)
    expect(JSON.parse(writes[0] ?? '[]').map((p: { callsign: string }) => p.callsign)).toEqual(['BA1AA', 'BA2BB'])
  })

  it('keeps every profile over a restart', async () => {
    const first = harness()
    first.service.restore()
    await first.service.mergeBaseLibrary()
    first.service.addRecord(record('BH1NEW', { qth: '新地方' }), true)
    vi.advanceTimersByTime(140)
    const before = first.service.profiles()

    const second = harness(first.kv.entries())
    second.service.restore()
    expect(second.service.profiles()).toEqual(before)
    expect(storedProfiles(second.kv)).toHaveLength(4)
  })
})

describe('shared-profile settings', () => {
  const storedSettings = (kv: { entries(): Record<string, string> }): Record<string, unknown> =>
    JSON.parse(kv.entries()[PROFILE_SYNC_KEY] ?? 'null')

  it('writes the settings 140 ms after the last change, once for a burst, never with a key', () => {
    const { kv, service } = harness()
    service.restore()
    const writes: string[] = []
    const set = kv.set.bind(kv)
    kv.set = (key, value) => {
      if (key === PROFILE_SYNC_KEY) writes.push(value)
      set(key, value)
    }
    service.updateSyncSettings({ registrationCallsign: 'BG7ABC' })
    vi.advanceTimersByTime(100)
    service.updateSyncSettings({ registrationQth: '广州' })
    vi.advanceTimersByTime(139)
    expect(writes).toEqual([])
    vi.advanceTimersByTime(1)
    expect(writes).toHaveLength(1)
    expect(JSON.parse(writes[0] ?? '{}')).toMatchObject({ registrationCallsign: 'BG7ABC', registrationQth: '广州' })
    expect(writes[0]).not.toContain('profileKey')
  })

  it('writes a pending change of the settings on flush', () => {
    const { kv, service } = harness()
    service.restore()
    service.updateSyncSettings({ cracCertificate: '123456' })
    service.flush()
    expect(storedSettings(kv)).toMatchObject({ cracCertificate: '123456' })
  })

  it('keeps a key an earlier version stored in the record until it has been moved, then writes the record without it', () => {
    const legacy = { enabled: true, registrationCallsign: 'BG7ABC', profileKey: ` ${'k'.repeat(40)} ` }
    const { kv, service } = harness({ [PROFILE_SYNC_KEY]: JSON.stringify(legacy) })
    service.restore()
    expect(service.legacyProfileKey()).toBe('k'.repeat(40))
    expect(service.syncSettings().profileKey).toBe('')
    expect(service.syncSettings().enabled).toBe(true)
    // Writes before the move carry it along: a crash now must not lose it.
    service.updateSyncSettings({ registrationQth: '广州' })
    vi.advanceTimersByTime(140)
    expect(storedSettings(kv)).toMatchObject({ registrationQth: '广州', profileKey: 'k'.repeat(40) })
    service.dropLegacyProfileKey()
    expect(service.legacyProfileKey()).toBe('')
    vi.advanceTimersByTime(140)
    expect(storedSettings(kv)).toMatchObject({ registrationQth: '广州', registrationCallsign: 'BG7ABC' })
    expect(storedSettings(kv)).not.toHaveProperty('profileKey')
  })

  it.each([
    ['loaded', async () => ({ status: 200, text: JSON.stringify(library) })],
    ['failed', async () => ({ status: 500, text: '' })],
  ])('tells when the start-up merge has ended (%s)', async (_how, reply) => {
    const { service } = harness({}, reply)
    service.restore()
    let settled = false
    void service.baseLibraryMerged().then(() => (settled = true))
    await Promise.resolve()
    expect(settled).toBe(false)
    await service.mergeBaseLibrary()
    await Promise.resolve()
    expect(settled).toBe(true)
  })
})

describe('records and queries', () => {
  it('asks for a sync after every add and edit, and counts only adds', () => {
    const { service } = harness()
    service.restore()
    const requested = vi.fn()
    service.onSyncRequest(requested)
    const r = record('BG7ABC', { qth: '广州' })
    service.addRecord(r, true)
    service.addRecord({ ...r, qth: '佛山' }, false)
    expect(requested).toHaveBeenCalledTimes(2)
    expect(service.indexGet('BG7ABC')).toMatchObject({ qth: '佛山', checkinCount: 1 })
  })

  it('follows the log it is given: logged now, history count and the overlay', () => {
    const { service } = harness()
    service.restore()
    const r = record('B4/BG7ABC', { qth: '青岛' })
    service.addRecord(r, true)
    const entry = { composed: 'BG7ABC', callsign: 'BG7ABC' }
    expect(service.loggedNow(entry)).toBe(false)
    service.setRecords([r])
    expect(service.loggedNow(entry)).toBe(true)
    const profile = service.entryProfile(entry)
    expect(profile).toMatchObject({ callsign: 'BG7ABC', qth: '青岛', checkinCount: 1 })
    expect(service.historyCount(entry, profile)).toBe(1)
    service.setRecords([])
    expect(service.historyCount(entry, service.entryProfile(entry))).toBe(1)
    expect(service.loggedNow(entry)).toBe(false)
  })

  it('offers suggestions and completions from a profile merged a moment ago', async () => {
    const { service } = harness()
    service.restore()
    await service.mergeBaseLibrary()
    const none = { composed: '', callsign: '' }
    expect(service.fieldSuggestions('qth', '南京', none)).toEqual(['江苏省南京市'])
    expect(service.callsignCompletions('bg')).toEqual(['BG7ABC'])
    const told = vi.fn()
    service.subscribe(told)
    service.addRecord(record('BG7ABD', { qth: '南京江宁' }), true)
    // In the turn of the add, a menu already shown keeps its list; right after, it is told to ask again.
    expect(service.fieldSuggestions('qth', '南京', none)).toEqual(['江苏省南京市'])
    told.mockClear()
    vi.advanceTimersByTime(0)
    expect(told).toHaveBeenCalled()
    expect(service.fieldSuggestions('qth', '南京', none)).toEqual(['江苏省南京市', '南京江宁'])
    expect(service.callsignCompletions('bg')).toEqual(['BG7ABC', 'BG7ABD'])
    const station = { composed: 'BG7ABC', callsign: 'BG7ABC' }
    expect(service.fieldSuggestions('qth', '', station)).toEqual(['广东省广州市', '广东省佛山市'])
  })

  it('builds a list never shown before from the store as it is, even in the turn of an add', async () => {
    const { service } = harness()
    service.restore()
    await service.mergeBaseLibrary()
    service.addRecord(record('BG7ABD', { device: '自制 QRP-7' }), true)
    expect(service.fieldSuggestions('device', 'QRP', { composed: '', callsign: '' })).toEqual(['自制 QRP-7'])
  })

  it('tells subscribers about changes of the store, the log and the status line', async () => {
    const { service } = harness()
    const seen = vi.fn()
    service.subscribe(seen)
    const steps: Array<[string, () => unknown]> = [
      ['restore', () => service.restore()],
      ['a new log', () => service.setRecords([record('BA1AA')])],
      ['an added record', () => service.addRecord(record('BA9ZZ'), true)],
      ['merged profiles', () => service.mergeProfiles([{ callsign: 'BD1XX' }])],
      ['a status text', () => service.setSyncStatus({ zh: '同步中', en: 'Syncing' })],
    ]
    for (const [what, step] of steps) {
      const at = service.version
      seen.mockClear()
      step()
      expect({ what, rose: service.version > at, told: seen.mock.calls.length > 0 }).toEqual({ what, rose: true, told: true })
    }
  })

  it('reads the log for menus in the order it holds the records, and for the index in serial order', () => {
    const { service } = harness()
    service.restore()
    const later = { ...record('BA1AA', { qth: 'later' }), serial: 2 }
    const earlier = { ...record('BA1AA', { qth: 'earlier' }), serial: 1 }
    const other = { ...record('BD2BB', { qth: 'other' }), serial: 3 }
    service.setRecords([later, other, earlier])
    const none = { composed: '', callsign: '' }
    expect(service.fieldSuggestions('qth', '', none)).toEqual(['later', 'other', 'earlier'])
    expect(service.callsignCompletions('')).toEqual(['BA1AA', 'BD2BB'])
    expect(service.indexGet('BA1AA')?.history.qth).toEqual(['later', 'earlier'])
  })

  it('reports statistics of the whole store', async () => {
    const { service } = harness()
    service.restore()
    await service.mergeBaseLibrary()
    expect(service.stats()).toEqual({ entries: 9, callsigns: 3, qths: 5, devices: 1, capturedAt: START.toISOString() })
  })
})

describe('a callsign corrected in the edit dialog', () => {
  interface Case {
    /** Profiles stored before the net (each with its count). */
    stored?: Array<{ callsign: string; checkinCount: number }>
    library?: boolean
    logged: string[]
    /** The record at this place of `logged` is corrected to `to`. */
    correct: { at: number; to: string }
    counts: Record<string, number | null>
    completing: string
    offered: string[]
    notOffered: string[]
  }

  it.each<[string, Case]>([
    ['a mistyped callsign known nowhere leaves the store and the completions; the check-in counts for the corrected station', {
      library: true, logged: ['BG7ABD'], correct: { at: 0, to: 'BG7ABC' },
      counts: { BG7ABD: null, BG7ABC: 1 }, completing: 'BG7AB', offered: ['BG7ABC'], notOffered: ['BG7ABD'],
    }],
    ['a mistyped callsign that the base library knows drops back to no check-ins and stays known', {
      library: true, logged: ['BD4XYZ'], correct: { at: 0, to: 'BG7ABC' },
      counts: { BD4XYZ: 0, BG7ABC: 1 }, completing: 'BD4', offered: ['BD4XYZ'], notOffered: [],
    }],
    ['a station with earlier check-ins loses only this one', {
      stored: [{ callsign: 'BG7ABD', checkinCount: 2 }], logged: ['BG7ABD'], correct: { at: 0, to: 'BA1AA' },
      counts: { BG7ABD: 2, BA1AA: 1 }, completing: 'BG7', offered: ['BG7ABD'], notOffered: [],
    }],
    ['a second record still holding the mistyped callsign keeps it offered', {
      logged: ['BG7ABD', 'BG7ABD'], correct: { at: 1, to: 'BG7ABC' },
      counts: { BG7ABD: 1, BG7ABC: 1 }, completing: 'BG7AB', offered: ['BG7ABD', 'BG7ABC'], notOffered: [],
    }],
    ['an edit to the same station under a district prefix moves no check-in', {
      logged: ['BG7ABC'], correct: { at: 0, to: 'B3/BG7ABC' },
      counts: { BG7ABC: 1, 'B3/BG7ABC': 0 }, completing: 'BG7', offered: ['BG7ABC'], notOffered: [],
    }],
  ])('%s', async (_title, c) => {
    const initial: Record<string, string> = c.stored
      ? { [PROFILES_KEY]: JSON.stringify(c.stored.map((p) => ({ ...p, qth: '旧址' }))) }
      : {}
    const { service, kv } = harness(initial)
    service.restore()
    if (c.library) await service.mergeBaseLibrary()
    const log = c.logged.map((callsign) => record(callsign, { qth: '广州' }))
    for (const r of log) service.addRecord(r, true)
    service.setRecords([...log])

    const former = log[c.correct.at]!
    const corrected = { ...former, callsign: c.correct.to }
    const after = log.map((r) => (r === former ? corrected : r))
    service.setRecords(after)
    service.recordEdited(former.callsign, corrected)

    for (const [callsign, count] of Object.entries(c.counts)) {
      const profile = service.profiles().find((p) => p.callsign === callsign)
      expect(profile?.checkinCount ?? null, callsign).toBe(count)
    }
    const completions = service.callsignCompletions(c.completing)
    for (const callsign of c.offered) expect(completions).toContain(callsign)
    for (const callsign of c.notOffered) expect(completions).not.toContain(callsign)

    await vi.advanceTimersByTimeAsync(200)
    const written = storedProfiles(kv).map((p) => p.callsign)
    expect(written).toEqual(service.profiles().map((p) => p.callsign))
  })

  it('finds the stations that follow a removed one by their callsign', () => {
    const { service } = harness()
    service.restore()
    const log = ['BG7AAA', 'BG7ABD', 'BG7CCC'].map((callsign) => record(callsign))
    for (const r of log) service.addRecord(r, true)
    service.recordEdited('BG7ABD', { ...log[1]!, callsign: 'BG7BBB' })
    expect(service.profiles().map((p) => p.callsign)).toEqual(['BG7AAA', 'BG7CCC', 'BG7BBB'])
    service.addRecord(record('BG7CCC', { qth: '佛山' }), true)
    expect(service.profiles().map((p) => [p.callsign, p.checkinCount])).toEqual([['BG7AAA', 1], ['BG7CCC', 2], ['BG7BBB', 1]])
    expect(service.profiles().find((p) => p.callsign === 'BG7CCC')?.qth).toBe('佛山')
  })
})

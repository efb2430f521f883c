import { describe, expect, it } from 'vitest'
import { createMemoryStore } from '../platform/indexedDbStore'
import {
  buildUsagePayload,
  durationSeconds,
  fallbackInstallId,
  INSTALL_ID_KEY,
  installId,
  usageAllowed,
  usageEdition,
  usageExtras,
  usageRegistered,
  type UsageContext,
} from './usageEvents'

const ID = '5f0c6a2e-8d3b-4c1a-9e7f-0b1c2d3e4f5a'

function context(over: Partial<UsageContext> = {}): UsageContext {
  return {
    href: () => 'http://127.0.0.1:37175/',
    platform: () => 'Windows',
    language: () => 'zh',
    installId: () => ID,
    recordCount: () => 3,
    registered: () => false,
    source: () => 'vornik',
    elapsedMs: () => 12_400,
    ...over,
  }
}

const COMMON = ['event', 'client', 'recordCount', 'registered', 'source', 'durationSeconds']

describe('usage payload', () => {
  it('has the common members in order, the client object in order, then nothing else', () => {
    const payload = buildUsagePayload(context(), 'app-start')
    expect(Object.keys(payload)).toEqual(COMMON)
    expect(Object.keys(payload.client)).toEqual(['appVersion', 'build', 'platform', 'edition', 'language', 'installId'])
    expect(payload).toEqual({
      event: 'app-start',
      client: { appVersion: 'V1.04.03', build: 'production', platform: 'Windows', edition: 'local-web', language: 'zh', installId: ID },
      recordCount: 3,
      registered: false,
      source: 'vornik',
      durationSeconds: 12,
    })
  })

  it.each([
    ['new-activity', usageExtras.newActivity(), [...COMMON, 'action'], { action: 'new-activity' }],
    [
      'monitor-source-change',
      usageExtras.sourceChange('bm', 'vornik'),
      [...COMMON, 'action', 'previousSource', 'proxyEnabled'],
      { source: 'bm', previousSource: 'vornik', action: 'source-change', proxyEnabled: false },
    ],
    ['sync-toggle', usageExtras.syncToggle(true), [...COMMON, 'enabled'], { enabled: true }],
    [
      'excel-export-local',
      usageExtras.localExport('excel', true),
      [...COMMON, 'localFile', 'silent', 'format'],
      { localFile: true, silent: true, format: 'excel' },
    ],
    [
      'adif-export-local',
      usageExtras.localExport('adif', false),
      [...COMMON, 'localFile', 'silent', 'format'],
      { localFile: true, silent: false, format: 'adif' },
    ],
  ])('%s: extras follow the common members; a common name replaces the value in place', (event, extras, keys, values) => {
    const payload = buildUsagePayload(context(), event, extras)
    expect(Object.keys(payload)).toEqual(keys)
    expect(payload).toMatchObject({ event, ...values })
  })

  it('takes the registered state of this moment for every event', () => {
    let registered = false
    const ctx = context({ registered: () => registered })
    expect(buildUsagePayload(ctx, 'new-activity', usageExtras.newActivity()).registered).toBe(false)
    registered = true
    expect(buildUsagePayload(ctx, 'new-activity', usageExtras.newActivity()).registered).toBe(true)
  })

  it('never carries callsigns, the activity name or id, or the file name, whoever passes them', () => {
    const payload = buildUsagePayload(context(), 'excel-export-local', {
      localFile: true,
      activityId: 'aa11bb22-4f5a-4c1a-9e7f-5f0c6a2e8d3b',
      filename: 'BG7ABC周三台网.xlsx',
      activityName: 'BG7ABC周三台网',
      controlCallsign: 'BG7ABC',
      profileCallsign: 'BG7ABC',
      format: 'excel',
    })
    expect(Object.keys(payload)).toEqual([...COMMON, 'localFile', 'format'])
    expect(JSON.stringify(payload)).not.toContain('BG7ABC')
    expect(JSON.stringify(payload)).not.toContain('aa11bb22')
  })
})

describe('registered', () => {
  const KEY = 'k'.repeat(32)
  it.each([
    [true, 'BG7ABC', KEY, true],
    [true, 'bg7abc', ` ${KEY} `, true],
    [false, 'BG7ABC', KEY, false],
    [true, '', KEY, false],
    [true, ' -/ ', KEY, false],
    [true, 'BG7ABC', 'k'.repeat(31), false],
    [true, 'BG7ABC', ` ${'k'.repeat(31)} `, false],
  ])('switch %s, callsign %j, key %j: %s', (enabled, callsign, key, registered) => {
    expect(usageRegistered(enabled, callsign, key)).toBe(registered)
  })
})

describe('edition from the page address', () => {
  it.each([
    ['file:///C:/Corvane/index.html', 'desktop'],
    ['http://127.0.0.1:37175/', 'local-web'],
    ['http://localhost:8080/checkin', 'local-web'],
    ['http://[::1]:37175/', 'local-web'],
    ['http://radio-room.local/', 'local-web'],
    ['https://example.org/checkin', 'public-web'],
    ['https://example.org/checkin/?activity=x', 'public-web'],
    ['https://example.org/checkins', 'desktop-web'],
    ['https://example.org/', 'desktop-web'],
    ['not an address', 'desktop-web'],
  ])('%s is %s', (href, edition) => {
    expect(usageEdition(href)).toBe(edition)
  })
})

describe('durationSeconds', () => {
  it.each([
    [0, 0],
    [-5000, 0],
    [499, 0],
    [500, 1],
    [61_499, 61],
    [Number.NaN, 0],
  ])('%d ms is %d s', (ms, seconds) => {
    expect(durationSeconds(ms)).toBe(seconds)
  })
})

describe('permission', () => {
  it.each([
    [null, true],
    ['true', true],
    ['false', false],
    ['False', true],
    ['0', true],
    ['', true],
  ])('stored %j allows reporting: %s', (stored, allowed) => {
    expect(usageAllowed(stored)).toBe(allowed)
  })
})

describe('install id', () => {
  const sources = { uuid: () => ID, nowMs: () => 1_700_000_000_000, random: () => 0.5 }

  it('is created and stored on first use, then read back unchanged', () => {
    const store = createMemoryStore()
    let made = 0
    const counting = { ...sources, uuid: () => (made++, ID) }
    expect(installId(store, counting)).toBe(ID)
    expect(store.get(INSTALL_ID_KEY)).toBe(ID)
    expect(installId(store, { ...counting, uuid: () => 'another' })).toBe(ID)
    expect(made).toBe(1)
  })

  it('keeps an id stored by an earlier run', () => {
    const store = createMemoryStore({ [INSTALL_ID_KEY]: 'ham-lx2k3-abcdefgh' })
    expect(installId(store, sources)).toBe('ham-lx2k3-abcdefgh')
  })

  it('is a fresh one when the key holds nothing', () => {
    const store = createMemoryStore({ [INSTALL_ID_KEY]: '' })
    expect(installId(store, sources)).toBe(ID)
  })

  it('is "ham-", the time in base 36 and 8 base-36 characters where the view has no UUID source', () => {
    const store = createMemoryStore()
    const id = installId(store, { uuid: null, nowMs: () => 1_700_000_000_000, random: Math.random })
    expect(id).toMatch(/^ham-[0-9a-z]+-[0-9a-z]{8}$/)
    expect(id.split('-')[1]).toBe((1_700_000_000_000).toString(36))
    expect(store.get(INSTALL_ID_KEY)).toBe(id)
  })

  it('fallback ids use the whole base-36 range', () => {
    expect(fallbackInstallId(0, () => 0)).toBe('ham-0-00000000')
    expect(fallbackInstallId(35, () => 0.999999)).toBe('ham-z-zzzzzzzz')
  })

})

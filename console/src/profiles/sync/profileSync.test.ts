import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { LocalFileReply, LocalFileRequest } from '../../export/localFile'
import type { Bilingual } from '../../log/types'
import { createMemoryStore } from '../../platform/indexedDbStore'
import { createProfileKeyStore } from '../../platform/profileKeyStore'
import { createRemoteService, type RemoteRequestInit } from '../../remote/remoteService'
import type { TextReply } from '../baseLibrary'
import { createProfileService, type ProfileService } from '../profileService'
import { PROFILE_SYNC_KEY } from '../profileSyncSettings'
import { loggedRecord } from '../records.testing'
import { keyFileText } from './keyFile'
import { createProfileSync, type ProfileSync } from './profileSync'

const START = new Date('2025-03-01T08:00:00.000Z')
const KEY = 'a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8'
const library = {
  count: 3,
  profiles: [
    { callsign: 'BA1AA', qth: '北京市' },
    { callsign: 'BD4XYZ', qth: '江苏省南京市' },
    { callsign: 'BG7ABC', qth: '广东省广州市' },
  ],
}

const texts = {
  syncing: { zh: '同步中', en: 'Syncing' },
  synced: { zh: '呼号数据库已同步', en: 'Callsign DB synced.' },
  result: { zh: '共享 3 条，新增 0 条', en: 'Shared 3, added 0' },
  syncFailed: { zh: '共享库同步失败', en: 'Shared library sync failed' },
  enabled: { zh: '已启用呼号数据库', en: 'Callsign DB enabled' },
  imported: { zh: '验证密钥已导入', en: 'Verification key imported.' },
  importFailed: { zh: '验证密钥导入失败', en: 'Failed to import verification key' },
  incomplete: { zh: '密钥文件内容不完整', en: 'The key file is incomplete.' },
  incompleteForm: { zh: '请完整填写注册资料', en: 'Please complete the registration form.' },
  submitting: { zh: '提交审核中', en: 'Submitting for review' },
  submitFailed: { zh: '注册申请提交失败', en: 'Registration submission failed.' },
  approved: { zh: '已审核，请导入验证密钥后同步', en: 'Approved. Import the verification key, then sync.' },
  submitted: { zh: '已提交，等待作者审核', en: 'Submitted. Waiting for author review.' },
  noKey: { zh: '请先导入作者发放的验证密钥', en: 'Import the verification key from the author first.' },
}

interface Harness {
  kv: ReturnType<typeof createMemoryStore>
  profiles: ProfileService
  sync: ProfileSync
  notices: Bilingual[]
  statuses: Array<Bilingual | null>
  libraryFetches: number
  libraryReply: () => Promise<TextReply>
  remoteRequests: Array<{ url: string; init: RemoteRequestInit }>
  remoteReply: () => Promise<{ status: number; text: string }>
  saves: LocalFileRequest[]
  saveReply: LocalFileReply
  reports: Array<[string, Record<string, unknown>]>
  secret: { value: string | null; calls: string[] } | null
  control: string
}

/** The sync over a real profile store; `secret` null: no window, else the window's secret store. */
function harness(opts: { stored?: Record<string, string>; secret?: string | null | 'none'; keyFile?: string } = {}): Harness {
  const kv = createMemoryStore(opts.stored ?? {})
  const secret = opts.secret === 'none' || opts.secret === undefined ? null : { value: opts.secret, calls: [] as string[] }
  const h = {} as Harness
  Object.assign(h, {
    kv,
    notices: [],
    statuses: [],
    libraryFetches: 0,
    libraryReply: async () => ({ status: 200, text: JSON.stringify(library) }),
    remoteRequests: [],
    remoteReply: async () => ({ status: 200, text: '{"ok":true,"status":"pending"}' }),
    saves: [],
    saveReply: { kind: 'saved', path: '/home/op/Downloads/key.json' },
    reports: [],
    secret,
    control: '',
  })
  h.profiles = createProfileService({
    store: kv,
    clock: { now: () => new Date() },
    fetchText: () => {
      h.libraryFetches++
      return h.libraryReply()
    },
  })
  const commands =
    secret === null
      ? null
      : {
          async invoke(command: string, args?: unknown) {
            secret.calls.push(command)
            if (command === 'secret.get') return { value: secret.value }
            if (command === 'secret.set') {
              secret.value = (args as { value: string }).value
              return opts.keyFile === undefined ? { stored: true } : { stored: true, file: opts.keyFile }
            }
            secret.value = null
            return { deleted: true }
          },
        }
  const timers = { setTimeout: (callback: () => void, ms: number) => setTimeout(callback, ms), clearTimeout: (handle: unknown) => clearTimeout(handle as number) }
  h.sync = createProfileSync({
    profiles: h.profiles,
    keyStore: createProfileKeyStore(commands),
    remote: () =>
      createRemoteService({
        base: 'http://127.0.0.1:9/svc',
        timers,
        fetch: async (url, init) => {
          h.remoteRequests.push({ url, init })
          const reply = await h.remoteReply()
          return { status: reply.status, text: async () => reply.text }
        },
      }),
    controlCallsign: () => h.control,
    notify: (message) => h.notices.push(message),
    saveFile: async (request) => {
      h.saves.push(request)
      return h.saveReply
    },
    now: () => new Date(),
    timers,
    report: (event, extras) => h.reports.push([event, extras]),
  })
  // Every status the line shows, once per change.
  const seen = (): void => {
    const status = h.profiles.syncStatus()
    if (JSON.stringify(h.statuses.at(-1)) !== JSON.stringify(status)) h.statuses.push(status)
  }
  h.profiles.subscribe(seen)
  h.sync.subscribe(seen)
  return h
}

/** Restore and the start-up merge, as the console does them when it opens. */
async function started(h: Harness): Promise<Harness> {
  h.profiles.restore()
  await h.sync.restoreKey()
  await h.profiles.mergeBaseLibrary()
  h.sync.startSchedule()
  return h
}

/** Imports a key file and lets the cycle that follows, and what it says, come to an end. */
async function imported(h: Harness, read: () => Promise<string>): Promise<boolean> {
  const ok = await h.sync.importKey(read)
  await vi.waitFor(() => expect(h.sync.busy).toBe(false))
  await vi.advanceTimersByTimeAsync(0)
  return ok
}

const storedSettings = (h: Harness): Record<string, unknown> => JSON.parse(h.kv.entries()[PROFILE_SYNC_KEY] ?? 'null')
const keyFile = (members: Record<string, unknown>) => async () => JSON.stringify(members)

beforeEach(() => {
  vi.useFakeTimers()
  vi.setSystemTime(START)
})
afterEach(() => {
  vi.useRealTimers()
})

describe('a sync cycle', () => {
  it('with notices shows Syncing, reloads the base library and reports its size', async () => {
    const h = await started(harness())
    h.statuses.splice(0, h.statuses.length, h.profiles.syncStatus())
    const cycle = h.sync.syncNow()
    expect(h.sync.busy).toBe(true)
    expect(h.profiles.syncStatus()).toEqual(texts.syncing)
    await cycle
    expect(h.sync.busy).toBe(false)
    expect(h.libraryFetches).toBe(2)
    // The library load names its size on its own, and the cycle then gives its result.
    expect(h.statuses.slice(1)).toEqual([texts.syncing, { zh: '本地测试基础库 3 条', en: 'Local test library: 3 profiles' }, texts.result])
    expect(h.notices).toEqual([texts.synced])
  })

  it('silent, only sets the status line', async () => {
    const h = await started(harness())
    await h.sync.syncCycle(false)
    expect(h.profiles.syncStatus()).toEqual(texts.result)
    expect(h.notices).toEqual([])
  })

  it.each([
    ['with notices', true, [{ zh: '本地基础库加载失败：HTTP 503', en: 'Local base library failed: HTTP 503' }]],
    ['silent', false, []],
  ])('that fails says so in the status line, %s', async (_how, withNotices, notices) => {
    const h = await started(harness())
    const before = h.profiles.profiles()
    h.libraryReply = async () => ({ status: 503, text: '' })
    await h.sync.syncCycle(withNotices)
    expect(h.profiles.syncStatus()).toEqual(texts.syncFailed)
    expect(h.notices).toEqual(notices)
    expect(h.profiles.profiles()).toBe(before)
    expect(h.sync.busy).toBe(false)
  })

  it('does nothing while the switch is off or another cycle runs', async () => {
    const h = await started(harness())
    h.sync.setEnabled(false)
    await h.sync.syncNow()
    await h.sync.syncCycle(false)
    expect(h.libraryFetches).toBe(1)
    expect(h.notices).toEqual([])
    // Turning it on starts a cycle; Sync meanwhile finds it busy.
    h.sync.setEnabled(true)
    expect(h.sync.busy).toBe(true)
    await h.sync.syncNow()
    await vi.waitFor(() => expect(h.sync.busy).toBe(false))
    expect(h.libraryFetches).toBe(2)
    expect(h.notices).toEqual([texts.synced])
  })

  it('waits for the start-up merge before it loads the library', async () => {
    const h = harness()
    h.profiles.restore()
    let release: (reply: TextReply) => void = () => undefined
    h.libraryReply = () => new Promise((resolve) => (release = resolve))
    const merge = h.profiles.mergeBaseLibrary()
    const cycle = h.sync.syncNow()
    await vi.advanceTimersByTimeAsync(10)
    expect(h.libraryFetches).toBe(1)
    expect(h.sync.busy).toBe(true)
    h.libraryReply = async () => ({ status: 200, text: JSON.stringify(library) })
    release({ status: 200, text: JSON.stringify(library) })
    await merge
    await cycle
    expect(h.libraryFetches).toBe(2)
    expect(h.profiles.syncStatus()).toEqual(texts.result)
  })
})

describe('the schedule', () => {
  it('runs a silent cycle 1800 ms after an add while the switch is on', async () => {
    const h = await started(harness())
    h.profiles.addRecord(loggedRecord('BH1NEW'), true)
    await vi.advanceTimersByTimeAsync(1799)
    expect(h.libraryFetches).toBe(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(h.libraryFetches).toBe(2)
    expect(h.profiles.syncStatus()).toEqual(texts.result)
    expect(h.notices).toEqual([])
  })

  it('runs one cycle for ten adds within 1800 ms of each other', async () => {
    const h = await started(harness())
    for (let i = 0; i < 10; i++) {
      h.profiles.addRecord(loggedRecord(`BH1N${String.fromCharCode(65 + i)}`), true)
      await vi.advanceTimersByTimeAsync(1000)
    }
    await vi.advanceTimersByTimeAsync(5000)
    expect(h.libraryFetches).toBe(2)
  })

  it('runs every 600 s, and neither after adds nor on the clock once the switch is off', async () => {
    const h = await started(harness())
    await vi.advanceTimersByTimeAsync(600_000)
    expect(h.libraryFetches).toBe(2)
    h.sync.setEnabled(false)
    h.profiles.addRecord(loggedRecord('BH1NEW'), true)
    await vi.advanceTimersByTimeAsync(1_200_000)
    expect(h.libraryFetches).toBe(2)
  })
})

describe('the switch', () => {
  it('turned on by the operator is written, reported and runs a cycle with notices', async () => {
    const h = await started(harness())
    h.sync.setEnabled(false)
    h.sync.setEnabled(true)
    await vi.advanceTimersByTimeAsync(140)
    expect(h.reports).toEqual([
      ['sync-toggle', { enabled: false }],
      ['sync-toggle', { enabled: true }],
    ])
    expect(storedSettings(h).enabled).toBe(true)
    expect(h.libraryFetches).toBe(2)
    expect(h.notices).toEqual([texts.synced])
  })

  it('turned off is written and keeps the store as it is', async () => {
    const h = await started(harness())
    const before = h.profiles.profiles()
    h.sync.setEnabled(false)
    await vi.advanceTimersByTimeAsync(140)
    expect(storedSettings(h).enabled).toBe(false)
    expect(h.profiles.profiles()).toBe(before)
    expect(h.profiles.indexGet('BA1AA')?.qth).toBe('北京市')
  })
})

describe('registration', () => {
  const fill = (h: Harness, form: Partial<Record<'registrationCallsign' | 'cracCertificate' | 'registrationQth' | 'registrationRepeater', string>> = {}) =>
    h.sync.editRegistration({ registrationCallsign: 'BG7ABC', cracCertificate: 'A1234', registrationQth: '广州', registrationRepeater: 'TG46001', ...form })

  it('refuses a three-character certificate number without a request', async () => {
    const h = await started(harness())
    fill(h, { cracCertificate: '123' })
    expect(await h.sync.register()).toBe(false)
    expect(h.remoteRequests).toEqual([])
    expect(h.profiles.syncStatus()).toEqual(texts.incompleteForm)
    expect(h.notices).toEqual([])
  })

  it('uses the control callsign when no registration callsign is given, and keeps it as the registration callsign', async () => {
    const h = await started(harness())
    h.control = 'bd4ctl'
    fill(h, { registrationCallsign: '' })
    expect(await h.sync.register()).toBe(true)
    expect(JSON.parse(h.remoteRequests[0]?.init.body ?? '{}').callsign).toBe('BD4CTL')
    expect(h.profiles.syncSettings().registrationCallsign).toBe('BD4CTL')
    await vi.advanceTimersByTimeAsync(140)
    expect(storedSettings(h).registrationCallsign).toBe('BD4CTL')
  })

  it.each([
    ['approved', '{"ok":true,"status":"approved"}', texts.approved],
    ['waiting for review', '{"ok":true,"status":"pending"}', texts.submitted],
  ])('%s shows the same text in the status line and the notice', async (_what, reply, text) => {
    const h = await started(harness())
    h.remoteReply = async () => ({ status: 200, text: reply })
    fill(h)
    h.statuses.splice(0, h.statuses.length, h.profiles.syncStatus())
    const done = h.sync.register()
    expect(h.sync.busy).toBe(true)
    await done
    expect(h.statuses.slice(1)).toEqual([texts.submitting, text])
    expect(h.notices).toEqual([text])
    expect(h.sync.busy).toBe(false)
  })

  it.each([
    ['a refusal with an error', 200, '{"ok":false,"error":"duplicate callsign"}', { zh: 'duplicate callsign', en: 'duplicate callsign' }],
    ['a refusal without one', 200, '{"ok":false}', texts.submitFailed],
    ['a server failure', 500, 'Internal Server Error', null],
  ])('%s shows the failure in the status line and the notice', async (_what, status, reply, notice) => {
    const h = await started(harness())
    h.remoteReply = async () => ({ status, text: reply })
    fill(h)
    await h.sync.register()
    expect(h.profiles.syncStatus()).toEqual(texts.submitFailed)
    expect(h.notices).toHaveLength(1)
    if (notice !== null) expect(h.notices[0]).toEqual(notice)
    else expect(h.notices[0]?.en).toMatch(/JSON/)
    expect(h.sync.busy).toBe(false)
  })

  it('keeps a sync cycle from starting while it runs, and is not started twice', async () => {
    const h = await started(harness())
    let answer: (reply: { status: number; text: string }) => void = () => undefined
    h.remoteReply = () => new Promise((resolve) => (answer = resolve))
    fill(h)
    const done = h.sync.register()
    await vi.advanceTimersByTimeAsync(0)
    await h.sync.syncNow()
    expect(await h.sync.register()).toBe(false)
    answer({ status: 200, text: '{"ok":true}' })
    await done
    expect(h.libraryFetches).toBe(1)
    expect(h.remoteRequests).toHaveLength(1)
  })
})

describe('importing a key file', () => {
  it('takes the file\'s registration, holds the key, says so and runs a cycle with notices', async () => {
    const h = await started(harness({ secret: null }))
    h.sync.editRegistration({ registrationCallsign: 'OLD', cracCertificate: 'OLD1', registrationQth: 'old', registrationRepeater: 'old' })
    h.profiles.updateSyncSettings({ verificationCode: 'c0de', enabled: false })
    h.statuses.splice(0, h.statuses.length, h.profiles.syncStatus())
    expect(await imported(h, keyFile({ registrationCallsign: 'bg7abc', profileKey: KEY, certificate: 'A1234', registrationQth: '广州' }))).toBe(true)
    expect(h.profiles.syncSettings()).toMatchObject({
      enabled: true,
      registrationCallsign: 'BG7ABC',
      cracCertificate: 'A1234',
      registrationQth: '广州',
      registrationRepeater: '',
      verificationCode: '',
    })
    expect(h.sync.key()).toBe(KEY)
    expect(h.sync.hasKey).toBe(true)
    expect(h.sync.canSync).toBe(true)
    expect(h.secret?.value).toBe(KEY)
    expect(h.statuses.slice(1)).toEqual([texts.enabled, texts.syncing, { zh: '本地测试基础库 3 条', en: 'Local test library: 3 profiles' }, texts.result])
    expect(h.notices).toEqual([texts.imported, texts.synced])
    expect(h.libraryFetches).toBe(2)
  })

  it('is done (the dialog may close) while the cycle it started still loads the library', async () => {
    const h = await started(harness({ secret: null }))
    let release: (reply: TextReply) => void = () => undefined
    h.libraryReply = () => new Promise((resolve) => (release = resolve))
    expect(await h.sync.importKey(keyFile({ callsign: 'BG7ABC', key: KEY }))).toBe(true)
    expect(h.sync.busy).toBe(true)
    expect(h.notices).toEqual([texts.imported])
    release({ status: 200, text: JSON.stringify(library) })
    await vi.waitFor(() => expect(h.sync.busy).toBe(false))
    expect(h.notices).toEqual([texts.imported, texts.synced])
  })

  it('never writes the key into the stored settings', async () => {
    const h = await started(harness({ secret: null }))
    await imported(h, keyFile({ callsign: 'BG7ABC', key: KEY }))
    await vi.advanceTimersByTimeAsync(1000)
    h.profiles.flush()
    for (const value of Object.values(h.kv.entries())) expect(value).not.toContain(KEY)
    expect(storedSettings(h)).toMatchObject({ enabled: true, registrationCallsign: 'BG7ABC' })
  })

  it.each([
    ['not JSON', async () => '{"callsign": "BG7ABC", "key": ', null],
    ['without a key', keyFile({ callsign: 'BG7ABC' }), texts.incomplete],
    ['without a callsign', keyFile({ key: KEY }), texts.incomplete],
    ['unreadable', async () => Promise.reject(new Error('NotReadableError: the file could not be read')), { zh: 'NotReadableError: the file could not be read', en: 'NotReadableError: the file could not be read' }],
  ])('that is %s fails and leaves the settings as they were', async (_what, read, notice) => {
    const h = await started(harness({ secret: null }))
    h.sync.editRegistration({ registrationCallsign: 'BG7OLD', cracCertificate: 'A9999', registrationQth: '深圳', registrationRepeater: 'R1' })
    const before = h.profiles.syncSettings()
    expect(await imported(h, read)).toBe(false)
    expect(h.profiles.syncSettings()).toEqual(before)
    expect(h.sync.hasKey).toBe(false)
    expect(h.secret?.value).toBeNull()
    expect(h.profiles.syncStatus()).toEqual(texts.importFailed)
    expect(h.notices).toHaveLength(1)
    if (notice !== null) expect(h.notices[0]).toEqual(notice)
    else expect(h.notices[0]?.en).toMatch(/JSON/)
  })

  it('accepts a key of 20 characters, with which Sync and Enable Sync stay off', async () => {
    const h = await started(harness({ secret: null }))
    expect(await imported(h, keyFile({ callsign: 'BG7ABC', key: 'k'.repeat(20) }))).toBe(true)
    expect(h.sync.hasKey).toBe(true)
    expect(h.sync.canSync).toBe(false)
    expect(h.sync.enableSync()).toBe(false)
  })

  it('without a secret store holds the key for this run and says once that it will not be remembered', async () => {
    const h = await started(harness({ secret: 'none' }))
    await imported(h, keyFile({ callsign: 'BG7ABC', key: KEY }))
    expect(h.sync.key()).toBe(KEY)
    const status = h.profiles.syncStatus()
    expect(status?.zh).toBe('共享 3 条，新增 0 条；无系统密钥库，验证密钥重启后不保留')
    expect(status?.en).toBe('Shared 3, added 0; No secret store: the key is not remembered after a restart')
    await imported(h, keyFile({ callsign: 'BG7ABC', key: KEY }))
    expect(h.profiles.syncStatus()).toEqual(texts.result)
  })

  it('without a secret store but with the key kept in a file says once where it is kept', async () => {
    const file = '/home/op/.local/share/corvane/profile-key'
    const h = await started(harness({ secret: null, keyFile: file }))
    await imported(h, keyFile({ callsign: 'BG7ABC', key: KEY }))
    const status = h.profiles.syncStatus()
    expect(status?.zh).toBe(`共享 3 条，新增 0 条；无系统密钥库，验证密钥保存在仅本用户可读的文件：${file}`)
    expect(status?.en).toBe(`Shared 3, added 0; No secret store: the key is kept in a file only you can read: ${file}`)
    await imported(h, keyFile({ callsign: 'BG7ABC', key: KEY }))
    expect(h.profiles.syncStatus()).toEqual(texts.result)
  })

  it('with a secret store says nothing of the kind', async () => {
    const h = await started(harness({ secret: null }))
    await imported(h, keyFile({ callsign: 'BG7ABC', key: KEY }))
    expect(h.profiles.syncStatus()).toEqual(texts.result)
  })
})

describe('exporting the key', () => {
  it('without a key says to import one first and writes nothing', async () => {
    const h = await started(harness({ secret: null }))
    await h.sync.exportKey()
    expect(h.saves).toEqual([])
    expect(h.notices).toEqual([texts.noKey])
  })

  it('hands the key file to the host with the save dialog, and tells where it went', async () => {
    const h = await started(harness({ secret: null }))
    await imported(h, keyFile({ callsign: 'BG7ABC', key: KEY, qth: '广州' }))
    h.notices.length = 0
    const at = new Date()
    await h.sync.exportKey()
    expect(h.saves).toHaveLength(1)
    const [request] = h.saves
    // Private: the host writes the key file readable by the operator only.
    expect(request).toMatchObject({ filename: 'HAM-callsign-db-key-BG7ABC.json', type: 'application/json;charset=utf-8', picker: true, private: true })
    expect(new TextDecoder().decode(request?.bytes)).toBe(keyFileText('BG7ABC', KEY, at))
    expect(h.notices).toEqual([{ zh: '验证密钥已保存：/home/op/Downloads/key.json', en: 'Verification key saved: /home/op/Downloads/key.json' }])
  })

  it.each<[string, LocalFileReply, Bilingual[]]>([
    ['saved without a path', { kind: 'saved', path: null }, [{ zh: '验证密钥已导出，请妥善保存', en: 'Verification key exported. Keep it safe.' }]],
    ['cancelled', { kind: 'cancelled' }, []],
    ['failed with the host\'s text', { kind: 'failed', error: 'cannot write file' }, [{ zh: 'cannot write file', en: 'cannot write file' }]],
    ['failed without a text', { kind: 'failed', error: null }, [{ zh: '本地文件保存失败', en: 'Local file save failed.' }]],
  ])('reports a save that was %s', async (_what, reply, notices) => {
    const h = await started(harness({ secret: null }))
    await imported(h, keyFile({ callsign: 'BG7ABC', key: KEY }))
    h.notices.length = 0
    h.saveReply = reply
    await h.sync.exportKey()
    expect(h.notices).toEqual(notices)
  })

  it('gives a file that imports back to the callsign and key, emptying certificate, QTH and repeater', async () => {
    const h = await started(harness({ secret: null }))
    await imported(h, keyFile({ callsign: 'BG7ABC', key: KEY, cracCertificate: 'A1234', qth: '广州', repeater: 'TG46001' }))
    await h.sync.exportKey()
    const exported = new TextDecoder().decode(h.saves[0]?.bytes)
    const other = await started(harness({ secret: null }))
    expect(await imported(other, async () => exported)).toBe(true)
    expect(other.sync.key()).toBe(KEY)
    expect(other.profiles.syncSettings()).toMatchObject({ registrationCallsign: 'BG7ABC', cracCertificate: '', registrationQth: '', registrationRepeater: '' })
  })
})

describe('the key over a restart', () => {
  it('comes back from the secret store', async () => {
    const h = await started(harness({ secret: KEY }))
    expect(h.sync.key()).toBe(KEY)
    expect(h.sync.hasKey).toBe(true)
  })

  it('written into the record by an earlier version is moved into the secret store and dropped from the record', async () => {
    const stored = { [PROFILE_SYNC_KEY]: JSON.stringify({ enabled: true, registrationCallsign: 'BG7ABC', profileKey: KEY }) }
    const h = await started(harness({ stored, secret: null }))
    expect(h.sync.key()).toBe(KEY)
    expect(h.secret?.value).toBe(KEY)
    await vi.advanceTimersByTimeAsync(140)
    expect(h.kv.entries()[PROFILE_SYNC_KEY]).not.toContain(KEY)
    expect(storedSettings(h)).toMatchObject({ registrationCallsign: 'BG7ABC' })
  })

  it('written into the record by an earlier version stays there while there is no secret store to take it', async () => {
    const stored = { [PROFILE_SYNC_KEY]: JSON.stringify({ enabled: true, registrationCallsign: 'BG7ABC', profileKey: KEY }) }
    const h = await started(harness({ stored, secret: 'none' }))
    expect(h.sync.key()).toBe(KEY)
    await vi.advanceTimersByTimeAsync(140)
    expect(storedSettings(h).profileKey).toBe(KEY)
  })
})

describe('identification headers', () => {
  it('carry only the key once one is held, else the registration data', async () => {
    const h = await started(harness({ secret: null }))
    h.sync.editRegistration({ registrationCallsign: 'BG7ABC', cracCertificate: 'A1234', registrationQth: '广州', registrationRepeater: 'TG46001' })
    expect(h.sync.identificationHeaders()).toEqual({
      'x-ham-callsign': 'BG7ABC',
      'x-ham-crac-certificate': 'A1234',
      'x-ham-registration-qth': '%E5%B9%BF%E5%B7%9E',
      'x-ham-registration-repeater': 'TG46001',
      'x-ham-profile-code': '',
    })
    await imported(h, keyFile({ callsign: 'BG7ABC', key: KEY }))
    expect(h.sync.identificationHeaders()).toEqual({ 'x-ham-profile-key': KEY })
  })
})

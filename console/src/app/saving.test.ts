import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import type { ChooseOutcome, RewriteOutcome, WorkbookBytes } from '../export/save/keptWorkbook'
import { loadExcelJs } from '../export/workbook'
import type { RecordFields } from '../log/records'
import type { Bilingual } from '../log/types'
import { createMemoryStore } from '../platform/indexedDbStore'
import { defaultSyncSettings, type ProfileSyncSettings } from '../profiles/profileSyncSettings'
import { createRemoteService } from '../remote/remoteService'
import { createConsoleState } from './consoleState'
import { createSaving } from './saving'

const fields: RecordFields = {
  prefix: '', callsign: 'BG4ABC', qth: '苏州', device: '手台', antenna: '', power: '', mode: '', signal: '59', remarks: '',
}

interface Posted {
  headers: Record<string, string>
  body: { activityId: string; activityConfig: { name: string }; records: Array<{ callsign: string }> }
}

function harness(options: { base?: string } = {}) {
  const store = createMemoryStore({})
  const notices: Bilingual[] = []
  let n = 0
  const state = createConsoleState({
    store,
    notify: (m) => notices.push(m),
    language: () => 'zh',
    location: { href: 'http://127.0.0.1:37175/', replace: () => undefined },
    newId: () => `00000000-0000-4000-8000-${String(++n).padStart(12, '0')}`,
  })
  const posted: Posted[] = []
  const remote = createRemoteService({
    base: options.base ?? 'http://127.0.0.1:9',
    timers: { setTimeout: (cb, ms) => setTimeout(cb, ms), clearTimeout: (t) => clearTimeout(t as ReturnType<typeof setTimeout>) },
    fetch: async (_url, init) => {
      posted.push({ headers: init.headers, body: JSON.parse(init.body ?? '{}') as Posted['body'] })
      return { status: 200, text: async () => '{"ok":true}' }
    },
  })
  const chosen: WorkbookBytes[] = []
  const rewrites: string[] = []
  // A key held, unless a test takes it away.
  let key = 'k'.repeat(32)
  let settings: ProfileSyncSettings = defaultSyncSettings()
  const saving = createSaving({
    state,
    profiles: { stats: () => ({ totalProfiles: 1 }), syncSettings: () => settings },
    profileKey: () => key,
    remote: () => remote,
    keeper: {
      async choose(workbook): Promise<ChooseOutcome> {
        chosen.push(workbook)
        const rewrite = async (): Promise<RewriteOutcome> => {
          rewrites.push(workbook.filename)
          return { kind: 'written', path: workbook.filename }
        }
        return { kind: 'written', path: workbook.filename, file: { rewrite } }
      },
    },
    saveFile: async () => ({ kind: 'failed', error: 'not expected' }),
    client: () => ({ url: 'http://127.0.0.1:37175/', userAgent: 'test', installId: 'f3a1c2d4-5b6e-4f70-8a91-b2c3d4e5f607' }),
    language: () => 'zh',
    now: () => new Date('2024-06-05T12:00:00Z'),
    notify: (m) => notices.push(m),
    report: () => undefined,
    timers: { setTimeout: (cb, ms) => setTimeout(cb, ms), clearTimeout: (t) => clearTimeout(t as ReturnType<typeof setTimeout>) },
  })
  return {
    state,
    saving,
    posted,
    chosen,
    rewrites,
    notices,
    setKey: (k: string) => (key = k),
    setSettings: (s: Partial<ProfileSyncSettings>) => (settings = { ...settings, ...s }),
  }
}

beforeAll(() => loadExcelJs(), 60_000)
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
})
afterEach(() => {
  vi.useRealTimers()
})

describe('Save joined to the console', () => {
  it('every check-in and header edit is followed by a save 900 ms later, with the log and header of that moment', async () => {
    const h = harness()
    await h.saving.controller.save()
    h.posted.length = 0
    h.state.addRecord(fields)
    await vi.advanceTimersByTimeAsync(899)
    expect(h.posted).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    await vi.waitFor(() => expect(h.posted).toHaveLength(1))
    expect(h.posted[0]!.body.records.map((r) => r.callsign)).toEqual(['BG4ABC'])
    await vi.waitFor(() => expect(h.saving.controls.view.value.saving).toBe(false))

    h.state.activity.name = '周五台网'
    await vi.advanceTimersByTimeAsync(900)
    await vi.waitFor(() => expect(h.posted).toHaveLength(2))
    expect(h.posted[1]!.body).toMatchObject({ activityId: 'default', activityConfig: { name: '周五台网' } })
  })

  it('identifies with the key when one is held, else with the registration data', async () => {
    const h = harness()
    h.setKey('')
    h.setSettings({ registrationCallsign: 'bg4abc', cracCertificate: '1234', registrationQth: '苏州', registrationRepeater: '', verificationCode: '' })
    await h.saving.exportHooks.serverSaveAfterExcel?.()
    h.setKey('k'.repeat(32))
    await h.saving.exportHooks.serverSaveAfterExcel?.()
    expect(h.posted.map((p) => p.headers)).toEqual([
      {
        'content-type': 'application/json',
        'x-ham-callsign': 'BG4ABC',
        'x-ham-crac-certificate': '1234',
        'x-ham-registration-qth': '%E8%8B%8F%E5%B7%9E',
        'x-ham-registration-repeater': '',
        'x-ham-profile-code': '',
      },
      { 'content-type': 'application/json', 'x-ham-profile-key': 'k'.repeat(32) },
    ])
  })

  it('the server save after a manual Excel export turns Auto Save on, and the band sees it', async () => {
    const h = harness()
    expect(h.saving.controls.view.value.autoSave).toBe(false)
    await h.saving.exportHooks.serverSaveAfterExcel?.()
    expect(h.saving.controls.view.value).toMatchObject({ autoSave: true, serverSaved: true, fileKept: false })
    expect(h.notices).toEqual([])
  })

  it('New forgets the save state and cancels a pending auto-save; the next Save asks for a file again', async () => {
    const h = harness()
    await h.saving.controller.save()
    h.posted.length = 0
    h.state.addRecord(fields)
    h.state.newActivity()
    await vi.advanceTimersByTimeAsync(5000)
    expect(h.posted).toEqual([])
    expect(h.saving.controls.view.value).toEqual({ autoSave: false, saving: false, serverSaved: false, fileKept: false })
    await h.saving.controller.save()
    expect(h.chosen).toHaveLength(2)
    expect(h.posted[0]!.body.activityId).toBe(h.state.activityId.value)
  })

  it.each([
    ['no service is configured', { base: '' }, 'k'.repeat(32), {}],
    ['there is no key and no registration', {}, '', {}],
    ['there is no key and the registration is blank', {}, '  ', { registrationCallsign: ' ', cracCertificate: ' ' }],
  ])('when %s: the server step is skipped, the workbook is kept and auto-saved, nothing shows an error', async (_, options, key, settings) => {
    const h = harness(options)
    h.setKey(key)
    h.setSettings(settings)
    await h.saving.controls.setAutoSave(true)
    await vi.waitFor(() => expect(h.chosen).toHaveLength(1))
    await vi.waitFor(() => expect(h.saving.controls.view.value.saving).toBe(false))
    for (let i = 0; i < 3; i++) {
      h.state.addRecord({ ...fields, callsign: `BG4AB${i}` })
      await vi.advanceTimersByTimeAsync(900)
      await vi.waitFor(() => expect(h.saving.controls.view.value.saving).toBe(false))
    }
    expect(h.posted).toEqual([])
    expect(h.rewrites).toHaveLength(3)
    expect(h.notices).toEqual([{ zh: '本地 Excel 已保存', en: 'Local Excel saved.' }])
    expect(h.saving.controls.view.value).toEqual({ autoSave: true, saving: false, serverSaved: false, fileKept: true })
  })

  it.each([
    ['a key', 'k'.repeat(32), {}],
    ['only a registration callsign', '', { registrationCallsign: 'bg4abc' }],
  ])('with %s the server step is tried', async (_, key, settings) => {
    const h = harness()
    h.setKey(key)
    h.setSettings(settings)
    await h.saving.controller.save()
    expect(h.posted).toHaveLength(1)
  })
})

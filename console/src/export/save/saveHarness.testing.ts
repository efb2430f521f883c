// Test-only: a save controller over a scripted remote service, a scripted file keeper and a
// scripted host endpoint, recording every request, file write and notice.
import { makeActivity, makeRecord } from '../fixtures.testing'
import type { ActivityInfo, Bilingual, CheckinRecord } from '../../log/types'
import { createRemoteService } from '../../remote/remoteService'
import type { LocalFileReply, LocalFileRequest } from '../localFile'
import type { ChooseOutcome, KeptWorkbook, RewriteOutcome, WorkbookBytes, WorkbookKeeper } from './keptWorkbook'
import { createSaveController, type SaveController, type SaveControllerDeps } from './saveController'

export const REMOTE_BASE = 'http://127.0.0.1:9/corvane'

/** What the service does with the next request. */
export type ServiceAnswer =
  | { status: number; text: string; headers?: Record<string, string> }
  | { transport: string }
  /** Never answers; the request ends only when the caller gives up. */
  | 'hang'

export const okReply = (members: Record<string, unknown> = {}): ServiceAnswer => ({
  status: 200,
  text: JSON.stringify({ ok: true, ...members }),
})

export interface SentRequest {
  url: string
  headers: Record<string, string>
  body: Record<string, unknown>
}

export interface FileWrite {
  how: 'chosen' | 'rewritten' | 'host'
  filename: string
  bytes: Uint8Array
}

export interface SaveHarness {
  controller: SaveController
  /** Every request the remote service received. */
  sent: SentRequest[]
  /** Every file write, in order. */
  files: FileWrite[]
  notices: Bilingual[]
  usage: Array<{ event: string; extras: Record<string, unknown> }>
  /** Answers in turn; when empty, `defaultAnswer`. */
  answers: ServiceAnswer[]
  defaultAnswer: ServiceAnswer
  /** What the save dialog does next: choose a file, be cancelled, or fail. */
  dialog: 'choose' | 'cancel' | { fail: string | null }
  /** What a rewrite of a kept file does next. */
  rewrite: 'write' | 'lost' | { fail: string | null }
  /** The host endpoint's answer where no file is kept. */
  hostReply: LocalFileReply
  records: CheckinRecord[]
  activity: ActivityInfo
  headers: Record<string, string>
  /** false: no service configured, or nothing to identify the operator with. */
  serverReady: boolean
  lastNotice(): Bilingual | undefined
}

export interface HarnessOptions {
  /** false: the platform keeps no file (every save goes through the host's endpoint). */
  keeper?: boolean
  base?: string
  overrides?: Partial<SaveControllerDeps>
}

export function saveHarness(options: HarnessOptions = {}): SaveHarness {
  const h: SaveHarness = {
    controller: null as unknown as SaveController,
    sent: [],
    files: [],
    notices: [],
    usage: [],
    answers: [],
    defaultAnswer: okReply(),
    dialog: 'choose',
    rewrite: 'write',
    hostReply: { kind: 'saved', path: '/home/op/Downloads/Corvane/net.xlsx' },
    records: [makeRecord({ serial: 1, callsign: 'BG4AAA' }), makeRecord({ serial: 2, callsign: 'BD4BBB' })],
    activity: makeActivity({ name: '周三晚间台网' }),
    headers: { 'x-ham-profile-key': 'k'.repeat(32) },
    serverReady: true,
    lastNotice: () => h.notices[h.notices.length - 1],
  }

  const remote = createRemoteService({
    base: options.base ?? REMOTE_BASE,
    timers: { setTimeout: (cb, ms) => setTimeout(cb, ms), clearTimeout: (t) => clearTimeout(t as ReturnType<typeof setTimeout>) },
    fetch: async (url, init) => {
      h.sent.push({ url, headers: { ...init.headers }, body: JSON.parse(init.body ?? 'null') as Record<string, unknown> })
      const answer = h.answers.shift() ?? h.defaultAnswer
      if (answer === 'hang') {
        return new Promise((_, reject) => {
          init.signal?.addEventListener('abort', () => reject(new DOMException('The operation was aborted.', 'AbortError')))
        })
      }
      if ('transport' in answer) throw new TypeError(answer.transport)
      const headers = Object.fromEntries(Object.entries(answer.headers ?? {}).map(([k, v]) => [k.toLowerCase(), v]))
      return { status: answer.status, text: async () => answer.text, headers: { get: (name: string) => headers[name.toLowerCase()] ?? null } }
    },
  })

  const kept = (filename: string): KeptWorkbook => ({
    async rewrite(bytes): Promise<RewriteOutcome> {
      const next = h.rewrite
      if (next === 'lost') return { kind: 'lost' }
      if (next !== 'write') return { kind: 'failed', error: next.fail }
      h.files.push({ how: 'rewritten', filename, bytes })
      return { kind: 'written', path: `/chosen/${filename}` }
    },
  })
  const keeper: WorkbookKeeper = {
    async choose(workbook: WorkbookBytes): Promise<ChooseOutcome> {
      const next = h.dialog
      if (next === 'cancel') return { kind: 'cancelled' }
      if (next !== 'choose') return { kind: 'failed', error: next.fail }
      h.files.push({ how: 'chosen', filename: workbook.filename, bytes: workbook.bytes })
      return { kind: 'written', path: `/chosen/${workbook.filename}`, file: kept(workbook.filename) }
    },
  }
  const saveFile = async (request: LocalFileRequest): Promise<LocalFileReply> => {
    if (h.hostReply.kind === 'saved') h.files.push({ how: 'host', filename: request.filename, bytes: request.bytes })
    return h.hostReply
  }

  h.controller = createSaveController({
    records: () => h.records,
    activity: () => h.activity,
    activityWireId: () => 'default',
    profileStats: () => ({ totalProfiles: 2 }),
    client: () => ({ url: 'http://127.0.0.1:37175/', userAgent: 'TestView/1.0', installId: 'f3a1c2d4-5b6e-4f70-8a91-b2c3d4e5f607' }),
    language: () => 'zh',
    now: () => new Date('2024-06-05T12:30:00.000Z'),
    remote: () => remote,
    headers: () => h.headers,
    serverReady: () => h.serverReady,
    keeper: options.keeper === false ? null : keeper,
    saveFile,
    notify: (message) => h.notices.push(message),
    report: (event, extras) => h.usage.push({ event, extras }),
    timers: { setTimeout: (cb, ms) => setTimeout(cb, ms), clearTimeout: (t) => clearTimeout(t as ReturnType<typeof setTimeout>) },
    ...options.overrides,
  })
  return h
}

/** The saves that reached the service and the files written, as short names for comparing. */
export function trail(h: SaveHarness): { server: number; files: string[] } {
  return { server: h.sent.length, files: h.files.map((f) => f.how) }
}

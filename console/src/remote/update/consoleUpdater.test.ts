// The update state with a fake command channel and fake host events, from check to restart.
import { describe, expect, it, vi } from 'vitest'
import { HOST_EVENT, onHostEvent } from '../../platform/hostCommands'
import { createMemoryStore } from '../../platform/indexedDbStore'
import { BACKUP_KEY } from './backup'
import { checksAtStart, createConsoleUpdater } from './consoleUpdater'
import { updateTexts, type UpdateState } from './updateState'

const UPDATE = { handle: 'u-1', currentVersion: '1.4.3', version: '1.5.0', date: '2025-03-01', notes: '', installable: true, reason: '' }
const RESTART_FAILED = '已安装，重启失败。请关闭软件并重新启动，以使用新版本。'
const FAILED = '更新失败，当前版本可继续使用。请重试或从官网下载。'

type Command = (args: unknown) => Promise<unknown>

function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (error: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

interface SetupOptions {
  store?: ReturnType<typeof createMemoryStore> & { flush?: () => Promise<boolean> }
  /** Documents the page holds back for its delayed write, handed to the store by writePending. */
  pending?: Record<string, string>
}

function setup(commands: Partial<Record<string, Command>>, opts: SetupOptions = {}) {
  const target = new EventTarget()
  const emit = (payload: unknown) =>
    target.dispatchEvent(new CustomEvent(HOST_EVENT, { detail: JSON.stringify({ channel: 'update-progress', payload }) }))
  const calls: Array<[string, unknown]> = []
  const store = opts.store ?? createMemoryStore({ 'corvane-records-v1': '[{"serial":1}]', 'corvane-activity-config-v1': '{}' })
  const statuses: string[] = []
  let lastStatus: string | undefined
  const states: UpdateState[] = []
  const flushPending = vi.fn(async () => undefined)
  const updater = createConsoleUpdater({
    host: {
      invoke: async (command, args) => {
        calls.push([command, args])
        const run = commands[command]
        if (run === undefined) throw new Error(`unknown command ${command}`)
        return run(args ?? null)
      },
    },
    subscribe: (channel, handler) => onHostEvent(target, channel, handler),
    remote: () => ({ getJson: async () => { throw new Error('the window never reads the notice manifest') } }),
    allowedHosts: () => [],
    store,
    now: () => new Date('2025-03-01T08:30:00.000Z'),
    writePending: () => {
      for (const [key, text] of Object.entries(opts.pending ?? {})) store.set(key, text)
    },
    flushPending,
    onChange: (state) => {
      states.push({ ...state })
      // the Chinese half: the texts as the operator reads them in the default language
      const status = state.status?.zh ?? ''
      if (lastStatus !== status) statuses.push(status)
      lastStatus = status
    },
  })
  return { updater, emit, calls, store, statuses, states, flushPending }
}

async function offered(commands: Partial<Record<string, Command>>, opts?: Parameters<typeof setup>[1]) {
  const s = setup({ 'update.check': async () => UPDATE, ...commands }, opts)
  await s.updater.check(false)
  s.statuses.length = 0
  s.states.length = 0
  return s
}

describe('checking in the window', () => {
  it.each([
    [false, UPDATE, ['']],
    [true, UPDATE, ['正在检查更新…', '']],
    [false, null, ['']],
    [true, null, ['正在检查更新…', '当前已是最新版本']],
  ])('manual %s, reply %j: status texts %j', async (manual, reply, texts) => {
    const { updater, statuses } = setup({ 'update.check': async () => reply })
    await updater.check(manual)
    expect(statuses).toEqual(texts)
    expect(updater.state.available).toEqual(reply === null ? null : { version: '1.5.0', handle: 'u-1', installable: true, reason: '' })
  })

  it.each([
    [false, ''],
    [true, '暂时无法检查更新，请稍后重试'],
  ])('a failure keeps the update found before; manual %s says %j', async (manual, text) => {
    let fail = false
    const { updater } = setup({
      'update.check': async () => {
        if (fail) throw new Error('network down')
        return UPDATE
      },
    })
    await updater.check(false)
    fail = true
    await updater.check(manual)
    expect(updater.state.available?.version).toBe('1.5.0')
    expect(updater.state.status?.zh ?? '').toBe(text)
  })

  it('an unreadable reply fails the check like an error', async () => {
    const { updater } = setup({ 'update.check': async () => ({ version: '1.5.0' }) })
    await updater.check(true)
    expect(updater.state).toMatchObject({ available: null, status: updateTexts.checkFailed })
  })

  it('the last check to finish sets the result', async () => {
    const first = deferred<unknown>()
    const second = deferred<unknown>()
    const replies = [first.promise, second.promise]
    const { updater } = setup({ 'update.check': () => replies.shift()! })
    const a = updater.check(true)
    const b = updater.check(true)
    second.resolve(null)
    await b
    first.resolve(UPDATE)
    await a
    expect(updater.state.available?.version).toBe('1.5.0')
  })

  it('a system install is shown but never offered for install', async () => {
    const { updater, calls } = setup({ 'update.check': async () => ({ ...UPDATE, installable: false, reason: 'system-install' }) })
    await updater.check(false)
    expect(updater.state.available).toMatchObject({ installable: false, reason: 'system-install' })
    updater.openConfirm()
    await updater.install()
    expect(updater.state.confirming).toBe(false)
    expect(calls.map(([command]) => command)).toEqual(['update.check'])
  })
})

describe('installing', () => {
  it('backs up, downloads with progress texts, stores pending writes and restarts', async () => {
    let backupAtDownload: string | null = null
    const s = await offered({
      'update.downloadAndInstall': async () => {
        backupAtDownload = s.store.get(BACKUP_KEY)
        s.emit({ event: 'start', contentLength: 3670016 })
        for (let i = 0; i < 3; i++) s.emit({ event: 'progress', chunkLength: 1048576 })
        s.emit({ event: 'progress', chunkLength: 524288 })
        s.emit({ event: 'finish' })
        return { installed: true }
      },
      'update.restart': async () => {
        expect(s.flushPending).toHaveBeenCalledTimes(1)
        return null
      },
    })
    s.updater.openConfirm()
    expect(s.updater.state.confirming).toBe(true)
    s.states.length = 0
    await s.updater.install()
    expect(s.statuses).toEqual(['正在下载更新…', '已下载 1.0 MB', '已下载 2.0 MB', '已下载 3.0 MB', '已下载 3.5 MB', '下载完成，正在校验并安装…'])
    expect(JSON.parse(backupAtDownload ?? 'null')).toEqual({
      at: '2025-03-01T08:30:00.000Z',
      data: { 'corvane-records-v1': '[{"serial":1}]', 'corvane-activity-config-v1': '{}' },
    })
    expect(s.calls.map(([command, args]) => [command, args])).toEqual([
      ['update.check', null],
      ['update.downloadAndInstall', { handle: 'u-1' }],
      ['update.restart', null],
    ])
    // the dialog closes and the buttons go off in the same step
    expect(s.states[0]).toMatchObject({ confirming: false, installing: true, status: null })
    expect(s.updater.state).toMatchObject({ confirming: false, installing: false })
  })

  it('the backup holds a check-in still waiting for its delayed write', async () => {
    let backup: unknown = null
    const pending = { 'corvane-records-v1': '[{"serial":1},{"serial":2}]' }
    const s = await offered(
      {
        'update.downloadAndInstall': async () => {
          backup = JSON.parse(s.store.get(BACKUP_KEY) ?? 'null')
          return { installed: true }
        },
        'update.restart': async () => null,
      },
      { pending },
    )
    await s.updater.install()
    expect(backup).toMatchObject({ data: { 'corvane-records-v1': '[{"serial":1},{"serial":2}]' } })
  })

  it('shows one decimal of the MB counted so far', async () => {
    const s = await offered({
      'update.downloadAndInstall': async () => {
        s.emit({ event: 'start', contentLength: null })
        s.emit({ event: 'progress', chunkLength: 104858 })
        s.emit({ event: 'progress', chunkLength: 1 })
        return { installed: true }
      },
      'update.restart': async () => null,
    })
    await s.updater.install()
    expect(s.statuses).toEqual(['正在下载更新…', '已下载 0.1 MB'])
  })

  it.each([
    ['the download fails', { 'update.downloadAndInstall': async () => { throw new Error(' signature does not match ') } }, 'signature does not match'],
    ['the updater does not say it installed', { 'update.downloadAndInstall': async () => ({ installed: false }) }, /./],
  ])('ends with the failure text and the reason when %s, and can be tried again', async (_what, commands, reason) => {
    const s = await offered(commands)
    await s.updater.install()
    expect(s.updater.state).toMatchObject({ status: { zh: FAILED }, installing: false, available: { version: '1.5.0' } })
    if (typeof reason === 'string') expect(s.updater.state.failureReason).toBe(reason)
    else expect(s.updater.state.failureReason).toMatch(reason)
    // a new attempt starts without the old reason
    const attempt = s.updater.install()
    const reasonDuring = s.updater.state.failureReason
    await attempt
    expect(reasonDuring).toBe('')
    expect(s.calls.filter(([command]) => command === 'update.downloadAndInstall')).toHaveLength(2)
    await s.updater.check(true)
    expect(s.updater.state.failureReason).toBe('')
  })

  it('does not restart when the pending writes could not be stored, and says the new version is installed', async () => {
    const s = await offered({ 'update.downloadAndInstall': async () => ({ installed: true }), 'update.restart': async () => null })
    s.flushPending.mockRejectedValueOnce(new Error('store full'))
    await s.updater.install()
    expect(s.updater.state).toMatchObject({ status: { zh: RESTART_FAILED }, failureReason: 'store full', installed: true, installing: false })
    expect(s.calls.map(([command]) => command)).not.toContain('update.restart')
  })

  it('after the folders are swapped a failed restart says so, and nothing is installed twice', async () => {
    const s = await offered({ 'update.downloadAndInstall': async () => ({ installed: true }), 'update.restart': async () => { throw new Error('exec failed') } })
    await s.updater.install()
    expect(s.updater.state).toMatchObject({ status: { zh: RESTART_FAILED }, failureReason: 'exec failed', installed: true, installing: false })
    expect(s.updater.state.status?.zh.startsWith('已安装，重启失败')).toBe(true)
    // The old program still runs on the new tree: another install would replace the new version with itself.
    s.updater.openConfirm()
    expect(s.updater.state.confirming).toBe(false)
    await s.updater.install()
    expect(s.calls.filter(([command]) => command === 'update.downloadAndInstall')).toHaveLength(1)
  })

  it('a backup that cannot be stored ends the attempt before anything is downloaded', async () => {
    const base = createMemoryStore({ 'corvane-records-v1': '[]' })
    const store = Object.assign(base, { flush: async () => false })
    const s = await offered({ 'update.downloadAndInstall': async () => ({ installed: true }) }, { store })
    await s.updater.install()
    expect(s.updater.state).toMatchObject({ status: { zh: FAILED }, installing: false })
    expect(s.calls.map(([command]) => command)).toEqual(['update.check'])
  })

  it('refuses a second install while one runs, and keeps its buttons from acting', async () => {
    const download = deferred<unknown>()
    const s = await offered({ 'update.downloadAndInstall': () => download.promise, 'update.restart': async () => null })
    const running = s.updater.install()
    await vi.waitFor(() => expect(s.calls.map(([command]) => command)).toContain('update.downloadAndInstall'))
    expect(s.updater.state.installing).toBe(true)
    await s.updater.install()
    s.updater.openConfirm()
    s.updater.dismiss()
    expect(s.updater.state).toMatchObject({ confirming: false, available: { version: '1.5.0' } })
    download.resolve({ installed: true })
    await running
    expect(s.calls.filter(([command]) => command === 'update.downloadAndInstall')).toHaveLength(1)
  })
})

describe('"稍后"', () => {
  it('forgets the update until a later check finds it again', async () => {
    const s = await offered({})
    s.updater.openConfirm()
    s.updater.dismiss()
    expect(s.updater.state).toMatchObject({ available: null, confirming: false })
    await s.updater.install()
    expect(s.calls.map(([command]) => command)).toEqual(['update.check'])
    await s.updater.check(false)
    expect(s.updater.state.available?.version).toBe('1.5.0')
  })
})

describe('outside the window', () => {
  it('reads the notice manifest, and nothing can be installed', async () => {
    const states: UpdateState[] = []
    const updater = createConsoleUpdater({
      host: null,
      subscribe: () => () => undefined,
      remote: () => ({
        getJson: async () => ({ version: '1.5.0', displayVersion: 'V1.05.00', downloadPage: 'https://downloads.example.org/' }),
      }),
      allowedHosts: () => ['downloads.example.org'],
      store: createMemoryStore(),
      now: () => new Date(),
      writePending: () => undefined,
      flushPending: async () => undefined,
      onChange: (state) => states.push({ ...state }),
    })
    await updater.check(true)
    expect(updater.state.available).toEqual({ version: 'V1.05.00', handle: null, installable: false, reason: '' })
    updater.openConfirm()
    expect(updater.state.confirming).toBe(false)
  })
})

describe('the healthy start after the console has loaded', () => {
  it('tells the window and keeps the rollback it reports until closed', async () => {
    const s = setup({ 'update.started': async () => ({ rolledBack: { version: '1.4.4', previousVersion: '1.4.3' }, trial: 'none' }) })
    await s.updater.started()
    expect(s.calls).toEqual([['update.started', null]])
    expect(s.updater.state.rolledBack).toEqual({ version: '1.4.4', previousVersion: '1.4.3' })
    s.updater.closeNotice()
    expect(s.updater.state.rolledBack).toBeNull()
  })

  it.each([
    ['nothing to report', async () => ({ rolledBack: null, trial: 'confirmed' })],
    ['a host without the command', async () => { throw new Error('unknown command update.started') }],
  ])('leaves the state as it was with %s', async (_what, started) => {
    const s = setup({ 'update.started': started })
    await s.updater.started()
    expect(s.updater.state).toMatchObject({ rolledBack: null, status: null, available: null })
    expect(s.states).toEqual([])
  })

  it('asks nothing outside the window', async () => {
    const asked: unknown[] = []
    const updater = createConsoleUpdater({
      host: null,
      subscribe: () => () => undefined,
      remote: () => ({ getJson: async (call) => { asked.push(call); return null } }),
      allowedHosts: () => [],
      store: createMemoryStore(),
      now: () => new Date(),
      writePending: () => undefined,
      flushPending: async () => undefined,
      onChange: () => undefined,
    })
    await updater.started()
    expect(asked).toEqual([])
    expect(updater.state.rolledBack).toBeNull()
  })
})

describe('the automatic check at start', () => {
  it.each([
    ['http://127.0.0.1:37175/', true],
    ['http://127.0.0.1:37175/?activity=abc', true],
    ['file:///opt/corvane/dist/index.html', true],
    ['http://localhost:37175/', false],
    ['http://127.0.0.2:37175/', false],
    ['http://[::1]:37175/', false],
    ['not an address', false],
  ])('%s: %s', (href, runs) => {
    expect(checksAtStart(href)).toBe(runs)
  })
})

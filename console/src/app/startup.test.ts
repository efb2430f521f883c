import { describe, expect, it, vi } from 'vitest'
import { createMemoryStore } from '../platform/indexedDbStore'
import { createConsoleState } from './consoleState'
import { consoleStartupSteps, runStartup, type StartupStep } from './startup'

describe('start-up order', () => {
  it('runs the steps in order, each after the one before has finished', async () => {
    const seen: string[] = []
    const steps: StartupStep[] = [
      {
        name: 'a',
        run: async () => {
          await new Promise((r) => setTimeout(r, 5))
          seen.push('a')
        },
      },
      { name: 'b', run: () => void seen.push('b') },
      { name: 'c', run: () => void seen.push('c') },
    ]
    const reports = await runStartup(steps)
    expect(seen).toEqual(['a', 'b', 'c'])
    expect(reports.map((r) => [r.name, r.ok])).toEqual([['a', true], ['b', true], ['c', true]])
  })

  it('goes on after a failing step and reports it', async () => {
    const onError = vi.fn()
    const seen: string[] = []
    const reports = await runStartup(
      [
        { name: 'broken', run: () => { throw new Error('boom') } },
        { name: 'rejected', run: () => Promise.reject(new Error('late boom')) },
        { name: 'after', run: () => void seen.push('after') },
      ],
      { onError },
    )
    expect(seen).toEqual(['after'])
    expect(reports.map((r) => [r.name, r.ok])).toEqual([['broken', false], ['rejected', false], ['after', true]])
    expect(onError.mock.calls.map(([name]) => name)).toEqual(['broken', 'rejected'])
  })

  it('does not wait for a background step, and reports its failure later', async () => {
    let release: () => void = () => {}
    const onError = vi.fn()
    const seen: string[] = []
    const reports = await runStartup(
      [
        {
          name: 'merge',
          background: true,
          run: async () => {
            await new Promise<void>((r) => (release = r))
            throw new Error('merge failed')
          },
        },
        { name: 'next', run: () => void seen.push('next') },
      ],
      { onError },
    )
    expect(seen).toEqual(['next'])
    expect(reports.map((r) => [r.name, r.background])).toEqual([['merge', true], ['next', false]])
    expect(onError).not.toHaveBeenCalled()
    release()
    await vi.waitFor(() => expect(onError).toHaveBeenCalledWith('merge', expect.any(Error)))
  })

  it('restores the header and the log, then starts the clock', async () => {
    const store = createMemoryStore({
      'corvane-activity-config-v1': JSON.stringify({ name: '周三台网', serialStart: 5 }),
      'corvane-records-v1': JSON.stringify([{ id: 'a' }, { id: 'b', serial: 5 }]),
    })
    const state = createConsoleState({
      store,
      notify: () => {},
      language: () => 'zh',
      location: { href: 'http://127.0.0.1:37175/', replace: () => {} },
    })
    const seen: string[] = []
    state.onLogChanged((change) => seen.push(change))
    const reports = await runStartup(consoleStartupSteps({ state, shell: { startClock: () => void seen.push('clock') } }))
    expect(reports.every((r) => r.ok)).toBe(true)
    expect([...new Set(seen)]).toEqual(['header', 'log', 'clock'])
    expect(state.activity.name).toBe('周三台网')
    expect(state.records.value.map((r) => r.serial)).toEqual([6, 5])
    state.dispose()
  })

  it('restores the monitor settings after the profiles, without waiting for the base library, and starts the source after the clock', async () => {
    const state = createConsoleState({
      store: createMemoryStore({}),
      notify: () => {},
      language: () => 'zh',
      location: { href: 'http://127.0.0.1:37175/', replace: () => {} },
    })
    const seen: string[] = []
    state.onLogChanged((change) => seen.push(change))
    const reports = await runStartup(
      consoleStartupSteps({
        state,
        shell: { startClock: () => void seen.push('clock') },
        profiles: {
          restore: () => void seen.push('profiles'),
          // a merge that never ends must not hold back the monitor
          mergeBaseLibrary: () => new Promise(() => {}),
        },
        monitor: {
          restore: () => void seen.push('monitor-settings'),
          start: () => void seen.push('monitor-source'),
        },
      }),
    )
    expect(reports.every((r) => r.ok)).toBe(true)
    expect([...new Set(seen)]).toEqual(['log', 'profiles', 'monitor-settings', 'clock', 'monitor-source'])
    state.dispose()
  })

  it.each([
    ['answers', () => Promise.resolve()],
    ['fails', () => Promise.reject(new Error('no host'))],
  ])('starts the monitor source only after the host %s about the installation', async (_title, answer) => {
    const state = createConsoleState({
      store: createMemoryStore(),
      notify: () => {},
      language: () => 'zh',
      location: { href: 'http://127.0.0.1:37175/', replace: () => {} },
    })
    const seen: string[] = []
    let answerHost = (): void => undefined
    const asked = new Promise<void>((resolve) => (answerHost = resolve))
    const done = runStartup(
      consoleStartupSteps({
        state,
        monitor: { restore: () => void seen.push('monitor-settings'), start: () => void seen.push('monitor-start') },
        readInstallation: async () => {
          seen.push('installation-asked')
          await asked
          seen.push('installation-answered')
          await answer()
        },
      }),
    )
    await vi.waitFor(() => expect(seen).toContain('monitor-settings'))
    expect(seen).not.toContain('monitor-start')
    answerHost()
    await done
    expect(seen).toEqual(['installation-asked', 'monitor-settings', 'installation-answered', 'monitor-start'])
    state.dispose()
  })
})

describe('the update check at start-up', () => {
  it('runs once the host has told the installation, and nothing waits for it', async () => {
    const state = createConsoleState({
      store: createMemoryStore(),
      notify: () => {},
      language: () => 'zh',
      location: { href: 'http://127.0.0.1:37175/', replace: () => {} },
    })
    const seen: string[] = []
    let answerHost = (): void => undefined
    const done = runStartup(
      consoleStartupSteps({
        state,
        shell: { startClock: () => void seen.push('clock') },
        monitor: { restore: () => void seen.push('monitor-settings'), start: () => void seen.push('monitor-start') },
        readInstallation: () => new Promise<void>((resolve) => (answerHost = resolve)).then(() => void seen.push('installation')),
        // a check that never ends must not hold anything back
        checkForUpdates: () => {
          seen.push('update-check')
          return new Promise(() => {})
        },
      }),
    )
    await vi.waitFor(() => expect(seen).toContain('clock'))
    expect(seen).not.toContain('update-check')
    answerHost()
    const reports = await done
    expect(seen.filter((event) => event !== 'monitor-start')).toEqual(['monitor-settings', 'clock', 'installation', 'update-check'])
    expect(seen).toContain('monitor-start')
    expect(reports[0]).toEqual({ name: 'check-for-updates', ok: true, background: true })
    state.dispose()
  })
})

describe('the YSF reflector directory at start-up', () => {
  it('loads after the monitor settings, once the host has answered, and is waited for before the timers and the source', async () => {
    const state = createConsoleState({
      store: createMemoryStore(),
      notify: () => {},
      language: () => 'zh',
      location: { href: 'http://127.0.0.1:37175/', replace: () => {} },
    })
    const seen: string[] = []
    let answerHost = (): void => undefined
    let finishDirectory = (): void => undefined
    const done = runStartup(
      consoleStartupSteps({
        state,
        shell: { startClock: () => void seen.push('clock') },
        monitor: {
          restore: () => void seen.push('monitor-settings'),
          start: () => void seen.push('monitor-start'),
          setNetworkTargets: (source, targets) => void seen.push(`targets ${source} ${targets.map((t) => t.value).join(',')}`),
        },
        readInstallation: () => new Promise<void>((resolve) => (answerHost = resolve)),
        loadYsfDirectory: async () => {
          seen.push('directory-asked')
          await new Promise<void>((resolve) => (finishDirectory = resolve))
          return [{ value: 'YSF-18829', label: 'YSF-18829 · CN' }]
        },
      }),
    )
    await vi.waitFor(() => expect(seen).toContain('monitor-settings'))
    expect(seen).not.toContain('directory-asked')
    answerHost()
    await vi.waitFor(() => expect(seen).toContain('directory-asked'))
    expect(seen).not.toContain('clock')
    finishDirectory()
    await done
    expect(seen).toEqual(['monitor-settings', 'directory-asked', 'targets ysf YSF-18829', 'clock', 'monitor-start'])
    state.dispose()
  })
})

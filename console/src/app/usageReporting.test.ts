import { afterEach, describe, expect, it, vi } from 'vitest'
import { createMemoryStore } from '../platform/indexedDbStore'
import { INSTALL_ID_KEY, TELEMETRY_KEY } from '../remote/usageEvents'
import { createConsoleState } from './consoleState'
import { consoleStartupSteps, runStartup } from './startup'
import { createConsoleUsage, reportUsage, setUsageReporter, type ConsoleUsageDeps, type UsageReporter } from './usageReporting'

describe('reportUsage', () => {
  afterEach(() => setUsageReporter(null))

  it('goes nowhere before a reporter is set', () => {
    expect(() => reportUsage('new-activity', { action: 'new-activity' })).not.toThrow()
  })

  it('hands event and extras to the reporter that is set', () => {
    const seen: Array<[string, Record<string, unknown> | undefined]> = []
    setUsageReporter({ report: (event, extras) => seen.push([event, extras]) })
    reportUsage('sync-toggle', { enabled: true })
    reportUsage('app-active')
    expect(seen).toEqual([
      ['sync-toggle', { enabled: true }],
      ['app-active', undefined],
    ])
  })

  it('swallows a failing reporter so the caller goes on', () => {
    const failing: UsageReporter = {
      report() {
        throw new Error('boom')
      },
    }
    setUsageReporter(failing)
    expect(() => reportUsage('app-active')).not.toThrow()
  })
})

describe('the console usage reporting', () => {
  const ID = '0f8e7d6c-5b4a-4c3d-8e2f-1a0b9c8d7e6f'

  /** One page load on `store`: the reporter it makes and what it posts. */
  function pageLoad(store = createMemoryStore(), over: Partial<ConsoleUsageDeps> = {}) {
    const posts: Array<{ url: string; body: Record<string, unknown> }> = []
    const usage = createConsoleUsage({
      store,
      timers: { setInterval: () => 0, clearInterval: () => undefined },
      href: () => 'http://127.0.0.1:37175/?activity=x',
      platform: () => 'Linux x86_64',
      language: () => 'en',
      recordCount: () => 2,
      registered: () => false,
      source: () => 'mmdvm',
      elapsedMs: () => 3000,
      remoteBase: () => 'http://127.0.0.1:9/svc',
      fetch: (url, init) => {
        posts.push({ url, body: JSON.parse(init.body) as Record<string, unknown> })
        return Promise.resolve()
      },
      beacon: null,
      uuid: () => ID,
      nowMs: () => 1_700_000_000_000,
      random: () => 0,
      ...over,
    })
    return { store, posts, usage }
  }

  afterEach(() => setUsageReporter(null))

  it('posts what features report to the remote service, with the stored install id', () => {
    const { store, posts } = pageLoad()
    reportUsage('new-activity', { action: 'new-activity' })
    expect(posts).toEqual([
      {
        url: 'http://127.0.0.1:9/svc/api/client-events',
        body: {
          event: 'new-activity',
          client: { appVersion: 'V1.04.03', build: 'production', platform: 'Linux x86_64', edition: 'local-web', language: 'en', installId: ID },
          recordCount: 2,
          registered: false,
          source: 'mmdvm',
          durationSeconds: 3,
          action: 'new-activity',
        },
      },
    ])
    expect(store.get(INSTALL_ID_KEY)).toBe(ID)
  })

  it('keeps the install id of an earlier page load; a view without UUIDs makes a "ham-" one', () => {
    const first = pageLoad(createMemoryStore(), { uuid: null })
    reportUsage('app-start')
    const made = first.store.get(INSTALL_ID_KEY)
    expect(made).toBe(`ham-${(1_700_000_000_000).toString(36)}-00000000`)

    const second = pageLoad(first.store, { uuid: () => ID })
    reportUsage('app-start')
    expect(second.posts.map((p) => p.body.client)).toMatchObject([{ installId: made }])
  })

  it('sends nothing and makes no install id while the stored permission is "false"', () => {
    const { store, posts, usage } = pageLoad(createMemoryStore({ [TELEMETRY_KEY]: 'false' }))
    usage.start()
    reportUsage('monitor-source-change', { source: 'bm' })
    expect(posts).toEqual([])
    expect(store.get(INSTALL_ID_KEY)).toBeNull()
  })

  it('sends nothing while the remote service is not configured', () => {
    const { posts } = pageLoad(createMemoryStore(), { remoteBase: () => '' })
    reportUsage('app-start')
    expect(posts).toEqual([])
  })
})

describe('usage at start-up', () => {
  it.each([
    ['answers', () => Promise.resolve()],
    ['fails', () => Promise.reject(new Error('no host'))],
  ])('starts after the clock, once the host %s about the remote service, before the monitor source', async (_title, answer) => {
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
        monitor: { restore: () => undefined, start: () => void seen.push('monitor-start') },
        readInstallation: async () => {
          await new Promise<void>((resolve) => (answerHost = resolve))
          seen.push('installation-answered')
          await answer()
        },
        usage: { start: () => void seen.push('usage-start') },
      }),
    )
    await vi.waitFor(() => expect(seen).toContain('clock'))
    expect(seen).not.toContain('usage-start')
    answerHost()
    const reports = await done
    expect(reports.every((r) => r.ok)).toBe(true)
    expect(seen).toEqual(['clock', 'installation-answered', 'usage-start', 'monitor-start'])
    state.dispose()
  })
})

// The console against the real corvane-service instead of a fake: YSF rows read by the service from
// a reflector's dashboard (served on loopback) and passed through the host to the monitor panel.
import type { Page } from 'playwright-core'
import { afterEach, describe, expect, it } from 'vitest'
import { openConsole, type Console } from './entryPage'
import { FakeReflectorDashboard } from './fakes/reflectorDashboard'
import { SERVICE_BASE, startService, type ServiceHandle } from './remoteServiceProcess'
import { fillHeader } from './shellPage'

let open: Console | null = null
let service: ServiceHandle | null = null
let dashboard: FakeReflectorDashboard | null = null
afterEach(async () => {
  await open?.close()
  open = null
  await service?.stop()
  service = null
  await dashboard?.stop()
  dashboard = null
})

// The first verified reflector's dashboard host, as the console's built-in table names it.
const REFLECTOR_HOST = 'ysf18829.cn-link.example'

async function recentCallsigns(page: Page): Promise<string[]> {
  return page.$$eval('[data-testid=recent-list] .recent-row .callsign', (cells) => cells.map((c) => (c.textContent ?? '').trim()))
}

describe('YSF rows through the service', () => {
  it('lists the stations of a reflector dashboard that the service reads, and follows its changes', async () => {
    dashboard = await FakeReflectorDashboard.start('YSF-18829 CN-Link')
    const now = Date.now()
    dashboard.rows = [
      { callsign: 'BG4SVC', at: new Date(now - 20_000), gateway: 'BG4SVC-GW' },
      { callsign: 'BD7AAA/FT3D', at: new Date(now - 60_000) },
    ]
    service = await startService({
      loopbackHosts: [REFLECTOR_HOST],
      env: { CORVANE_SERVICE_DASHBOARD_ALLOW: '127.0.0.1', CORVANE_SERVICE_DASHBOARD_CACHE_SECONDS: '1' },
    })
    open = await openConsole({ env: { CORVANE_REMOTE_BASE: SERVICE_BASE } })
    await fillHeader(open.page, { controlCallsign: 'BG4OPX' })
    await open.page.selectOption('[data-testid=monitor-source]', 'ysf')

    await open.page.waitForFunction(
      () => [...document.querySelectorAll('[data-testid=recent-list] .recent-row .callsign')].length === 2,
      undefined,
      { timeout: 15_000 },
    )
    expect(await recentCallsigns(open.page)).toEqual(['BG4SVC', 'BD7AAA'])
    expect(dashboard.reads).toBeGreaterThan(0)

    // a station heard later on the reflector reaches the list on a later read
    dashboard.rows = [{ callsign: 'BH1NEW', at: new Date() }, ...dashboard.rows]
    await open.page.waitForFunction(
      () => [...document.querySelectorAll('[data-testid=recent-list] .recent-row .callsign')].some((c) => c.textContent?.trim() === 'BH1NEW'),
      undefined,
      { timeout: 20_000 },
    )
  })
})

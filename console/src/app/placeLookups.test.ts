import { afterEach, describe, expect, it } from 'vitest'
import { createMemoryStore } from '../platform/indexedDbStore'
import { globalLookupTimers, recordingFetch, startFakeService, type FakeService } from '../profiles/lookupServices.testing'
import { createPlaceLookups } from './placeLookups'

let services: FakeService[] = []
afterEach(async () => {
  await Promise.all(services.map((s) => s.close()))
  services = []
})

describe('place lookups follow the installation settings', () => {
  it('asks the services named when the lookup is made, not those known when the console was composed', async () => {
    const positions = await startFakeService(() => ({
      status: 200,
      body: { callsign: 'BG7ABC', latitude: 22.54, longitude: 114.06, receivedAt: 1740816000, address: '广东省 深圳市' },
    }))
    services.push(positions)
    const settings = { gridServiceBase: '', positionServiceBase: '' }
    const sent: string[] = []
    const places = createPlaceLookups({
      settings: () => settings,
      store: createMemoryStore(),
      fetch: recordingFetch(sent),
      timers: globalLookupTimers,
      now: () => Date.now(),
    })

    // not configured: the lookup fails without any request
    await expect(places.lookupPosition({ callsign: 'BG7ABC' })).rejects.toThrow()
    expect(sent).toEqual([])

    settings.positionServiceBase = positions.base
    await expect(places.lookupPosition({ callsign: 'BG7ABC' })).resolves.toEqual({
      qth: '广东省 深圳市',
      locationSource: 'APRS 最近位置',
    })
    expect(sent).toEqual([`${positions.base}/aprs/api/position?callsign=BG7ABC`])
  })
})

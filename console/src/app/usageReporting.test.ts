import { afterEach, describe, expect, it } from 'vitest'
import { reportUsage, setUsageReporter, type UsageReporter } from './usageReporting'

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

import { describe, expect, it } from 'vitest'
import { createMemoryStore } from '../../platform/indexedDbStore'
import { BACKUP_KEY, buildUpdateBackup, writeUpdateBackup } from './backup'

const AT = new Date('2025-03-01T08:30:00.123Z')

function storeWithNets() {
  return createMemoryStore({
    'corvane-records-v1': '[{"serial":1}]',
    'corvane-activity-config-v1': '{"name":"默认"}',
    'corvane-records-v1-6f1c2a4e-0000-4000-8000-000000000001': '[{"serial":7}]',
    'corvane-activity-config-v1-6f1c2a4e-0000-4000-8000-000000000001': '{"name":"周三"}',
    'corvane-language-v1': 'en',
    'corvane-profiles-v1': '[]',
    'x-corvane-records-v1': 'not ours',
  })
}

describe('the backup before an update', () => {
  it('copies the records and headers of every activity, and nothing else', () => {
    expect(buildUpdateBackup(storeWithNets(), AT)).toEqual({
      at: '2025-03-01T08:30:00.123Z',
      data: {
        'corvane-activity-config-v1': '{"name":"默认"}',
        'corvane-activity-config-v1-6f1c2a4e-0000-4000-8000-000000000001': '{"name":"周三"}',
        'corvane-records-v1': '[{"serial":1}]',
        'corvane-records-v1-6f1c2a4e-0000-4000-8000-000000000001': '[{"serial":7}]',
      },
    })
  })

  it('is written under its key and overwrites the last one', async () => {
    const store = storeWithNets()
    store.set(BACKUP_KEY, JSON.stringify({ at: 'old', data: { gone: 'x' } }))
    await writeUpdateBackup(store, AT)
    const written = JSON.parse(store.get(BACKUP_KEY) ?? 'null') as { at: string; data: Record<string, string> }
    expect(written.at).toBe(AT.toISOString())
    expect(Object.keys(written.data)).toHaveLength(4)
    expect(written.data['corvane-records-v1-6f1c2a4e-0000-4000-8000-000000000001']).toBe('[{"serial":7}]')
  })

  it.each([
    ['the store refuses the key', { set: () => { throw new Error('QuotaExceededError') }, flush: async () => true }],
    ['the durable write fails', { set: () => undefined, flush: async () => false }],
  ])('fails when %s', async (_what, behaviour) => {
    const base = storeWithNets()
    const store = { get: base.get, keys: base.keys, ...behaviour }
    await expect(writeUpdateBackup(store, AT)).rejects.toThrow()
  })
})

import { describe, expect, it, vi } from 'vitest'

// The spreadsheet library is fetched on first use; a failed fetch must not lose the export silently.
vi.mock('./workbook', () => ({
  WORKBOOK_MEDIA_TYPE: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
  buildWorkbook: () => Promise.reject(new Error('Failed to fetch dynamically imported module')),
}))

const { BUILD_FAILED, exportExcel } = await import('./exportActions')
const { makeActivity, netLog } = await import('./fixtures.testing')

describe('Excel export when the workbook cannot be built', () => {
  it('reports the failure and does not call the host', async () => {
    const saveFile = vi.fn()
    const result = await exportExcel({
      records: () => netLog(),
      activity: () => makeActivity(),
      language: () => 'zh',
      now: () => new Date('2024-06-05T04:00:00Z'),
      saveFile,
    })
    expect(result).toEqual({ status: 'failed', filename: '周三晚间台网.xlsx', notice: BUILD_FAILED })
    expect(saveFile).not.toHaveBeenCalled()
  })
})

import { describe, expect, it, vi } from 'vitest'
import type { Bilingual } from '../log/types'
import { makeActivity, netLog } from './fixtures.testing'
import type { LocalFileReply } from './localFile'
import { useLogExports } from './useLogExports'

function setup(reply: LocalFileReply, records = netLog()) {
  const notices: Bilingual[] = []
  const saveFile = vi.fn(async () => reply)
  const exports = useLogExports({
    records: () => records,
    activity: () => makeActivity(),
    language: () => 'zh',
    now: () => new Date('2024-06-05T04:00:00Z'),
    saveFile,
    notify: (notice) => notices.push(notice),
  })
  return { exports, notices, saveFile }
}

describe('export buttons', () => {
  it('the Excel button opens the dialog; its Export closes it, saves and shows the notice', async () => {
    const { exports, notices, saveFile } = setup({ kind: 'saved', path: '/d/a.xlsx' })
    exports.openExcelDialog()
    expect(exports.excelDialogOpen.value).toBe(true)
    expect(saveFile).not.toHaveBeenCalled()
    const pending = exports.runExcel({ antenna: true, power: false, mode: true })
    expect(exports.excelDialogOpen.value).toBe(false)
    await pending
    expect(saveFile).toHaveBeenCalledTimes(1)
    expect(notices).toEqual([{ zh: 'Excel 已保存：/d/a.xlsx', en: 'Excel saved: /d/a.xlsx' }])
  })

  it('closing the dialog exports nothing', () => {
    const { exports, saveFile } = setup({ kind: 'saved', path: '/d/a.xlsx' })
    exports.openExcelDialog()
    exports.closeExcelDialog()
    expect(exports.excelDialogOpen.value).toBe(false)
    expect(saveFile).not.toHaveBeenCalled()
  })

  it('shows no notice after a cancelled dialog', async () => {
    const { exports, notices } = setup({ kind: 'cancelled' })
    await exports.runAdif()
    await exports.runExcel({})
    expect(notices).toEqual([])
  })

  it('the ADIF button on an empty log shows the refusal', async () => {
    const { exports, notices, saveFile } = setup({ kind: 'saved', path: '/d/a.adi' }, [])
    await exports.runAdif()
    expect(notices).toEqual([{ zh: '暂无记录可导出', en: 'No records to export.' }])
    expect(saveFile).not.toHaveBeenCalled()
  })
})

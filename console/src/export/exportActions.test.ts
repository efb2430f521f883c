import { describe, expect, it, vi } from 'vitest'
import { defaultActivityName } from '../log/activity'
import type { Language } from '../log/types'
import { buildAdif } from './adif'
import { exportAdif, exportExcel, NOTHING_TO_EXPORT, SAVE_FAILED, type ExportDeps, type ExportHooks } from './exportActions'
import { makeActivity, netLog } from './fixtures.testing'
import type { LocalFileReply, LocalFileRequest } from './localFile'
import { WORKBOOK_MEDIA_TYPE } from './workbook'
import { readXlsx } from './xlsxReader.testing'

const NOW = new Date('2024-06-05T04:00:00.000Z')

function setup(reply: LocalFileReply, overrides: Partial<ExportDeps> = {}) {
  const requests: LocalFileRequest[] = []
  const serverSaveAfterExcel = vi.fn(async () => ({ ok: true }))
  const recordUsage = vi.fn()
  const hooks: ExportHooks = { serverSaveAfterExcel, recordUsage }
  const deps: ExportDeps = {
    records: () => netLog(),
    activity: () => makeActivity(),
    language: () => 'zh' as Language,
    now: () => NOW,
    saveFile: async (request) => {
      requests.push(request)
      return reply
    },
    supportContact: '测试支持',
    hooks,
    ...overrides,
  }
  return { deps, requests, serverSaveAfterExcel, recordUsage }
}

const SAVED: LocalFileReply = { kind: 'saved', path: '/home/op/Downloads/Corvane/周三晚间台网.xlsx' }

describe('Excel export', () => {
  it('hands the workbook to the host with the dialog requested and reports the path', async () => {
    const { deps, requests } = setup(SAVED)
    const result = await exportExcel(deps, { antenna: false, power: false, mode: false })
    expect(result).toEqual({
      status: 'saved',
      filename: '周三晚间台网.xlsx',
      path: SAVED.kind === 'saved' ? SAVED.path : null,
      notice: { zh: 'Excel 已保存：/home/op/Downloads/Corvane/周三晚间台网.xlsx', en: 'Excel saved: /home/op/Downloads/Corvane/周三晚间台网.xlsx' },
    })
    expect(requests).toHaveLength(1)
    expect(requests[0]).toMatchObject({ filename: '周三晚间台网.xlsx', type: WORKBOOK_MEDIA_TYPE, picker: true })
    const book = await readXlsx(requests[0]!.bytes)
    expect(book.rowValues(3, 5)).toEqual(['序号', '呼号', 'QTH', '设备', '通联时间 (BJT)'])
    expect(book.rowValues(book.lastRow, 1)).toEqual(['本日志由 Corvane 自动生成，技术支持测试支持'])
  })

  it('keeps every column without options', async () => {
    const { deps, requests } = setup(SAVED)
    await exportExcel(deps)
    expect((await readXlsx(requests[0]!.bytes)).columnWidths).toHaveLength(8)
  })

  it('exports an empty log too', async () => {
    const { deps, requests } = setup(SAVED, { records: () => [] })
    expect((await exportExcel(deps)).status).toBe('saved')
    expect((await readXlsx(requests[0]!.bytes)).lastRow).toBe(5)
  })

  it('runs the server save and the usage event after a written file', async () => {
    const { deps, serverSaveAfterExcel, recordUsage } = setup(SAVED)
    await exportExcel(deps)
    expect(serverSaveAfterExcel).toHaveBeenCalledTimes(1)
    expect(recordUsage).toHaveBeenCalledWith('excel-export-local', { filename: '周三晚间台网.xlsx', activityName: '周三晚间台网' })
  })

  it('says "exported" when the host gives no path', async () => {
    const { deps } = setup({ kind: 'saved', path: null })
    expect((await exportExcel(deps)).notice).toEqual({ zh: 'Excel 已导出', en: 'Excel exported.' })
  })

  it('ends silently when the dialog is cancelled, without server save or usage event', async () => {
    const { deps, serverSaveAfterExcel, recordUsage } = setup({ kind: 'cancelled' })
    expect(await exportExcel(deps)).toEqual({ status: 'cancelled', filename: '周三晚间台网.xlsx', notice: null })
    expect(serverSaveAfterExcel).not.toHaveBeenCalled()
    expect(recordUsage).not.toHaveBeenCalled()
  })

  it.each([
    [{ kind: 'failed', error: 'cannot write file' } as const, { zh: 'cannot write file', en: 'cannot write file' }],
    [{ kind: 'failed', error: null } as const, SAVE_FAILED],
  ])('reports a failed save (%j) and runs nothing after it', async (reply, notice) => {
    const { deps, serverSaveAfterExcel, recordUsage } = setup(reply)
    expect(await exportExcel(deps)).toEqual({ status: 'failed', filename: '周三晚间台网.xlsx', notice })
    expect(SAVE_FAILED).toEqual({ zh: '本地文件保存失败', en: 'Local file save failed.' })
    expect(serverSaveAfterExcel).not.toHaveBeenCalled()
    expect(recordUsage).not.toHaveBeenCalled()
  })

  it('ignores a failing server save and a throwing usage hook', async () => {
    const { deps } = setup(SAVED, {
      hooks: {
        serverSaveAfterExcel: () => Promise.reject(new Error('service unreachable')),
        recordUsage: () => {
          throw new Error('usage broken')
        },
      },
    })
    const result = await exportExcel(deps)
    expect(result.status).toBe('saved')
    await new Promise((resolve) => setTimeout(resolve, 0))
  })

  it.each([
    ['zh', `${defaultActivityName('zh', NOW).replace(/\s/g, '')}.xlsx`],
    ['en', `${defaultActivityName('en', NOW).replace(/\s/g, '')}.xlsx`],
  ] as const)('names the file after the default name in %s when the activity has none', async (language, filename) => {
    const { deps, requests } = setup(SAVED, { activity: () => makeActivity({ name: '' }), language: () => language })
    await exportExcel(deps)
    expect(requests[0]!.filename).toBe(filename)
    expect((await readXlsx(requests[0]!.bytes)).rowValues(1, 1)).toEqual([defaultActivityName(language, NOW)])
  })

  it.each([
    ['Excel', exportExcel, 'Corvane记录.xlsx'],
    ['ADIF', exportAdif, 'Corvane记录.adi'],
  ] as const)('names the %s file "Corvane记录" when the activity name is only blanks', async (_format, run, filename) => {
    const { deps, requests } = setup(SAVED, { activity: () => makeActivity({ name: '  \u3000 ' }) })
    await run(deps)
    expect(requests[0]!.filename).toBe(filename)
  })
})

describe('ADIF export', () => {
  it('refuses an empty log without calling the host', async () => {
    const { deps, requests } = setup(SAVED, { records: () => [] })
    expect(await exportAdif(deps)).toEqual({ status: 'empty', filename: null, notice: NOTHING_TO_EXPORT })
    expect(NOTHING_TO_EXPORT).toEqual({ zh: '暂无记录可导出', en: 'No records to export.' })
    expect(requests).toHaveLength(0)
  })

  it('hands the UTF-8 text to the host with the dialog requested and reports the path', async () => {
    const { deps, requests, serverSaveAfterExcel, recordUsage } = setup({ kind: 'saved', path: 'C:\\logs\\周三晚间台网.adi' })
    const result = await exportAdif(deps)
    expect(result.notice).toEqual({ zh: 'ADIF 已保存：C:\\logs\\周三晚间台网.adi', en: 'ADIF saved: C:\\logs\\周三晚间台网.adi' })
    expect(requests[0]).toMatchObject({ filename: '周三晚间台网.adi', type: 'application/octet-stream;charset=utf-8', picker: true })
    const text = new TextDecoder('utf-8', { fatal: true }).decode(requests[0]!.bytes)
    expect(text).toBe(buildAdif(netLog(), makeActivity(), { now: NOW, defaultName: defaultActivityName('zh', NOW) }))
    // no byte-order mark: the file opens with the header's line of text
    expect([...requests[0]!.bytes.slice(0, 8)]).toEqual([...new TextEncoder().encode('Corvane ')])
    expect(recordUsage).toHaveBeenCalledWith('adif-export-local', { filename: '周三晚间台网.adi', activityName: '周三晚间台网' })
    expect(serverSaveAfterExcel).not.toHaveBeenCalled()
  })

  it.each([
    [{ kind: 'saved', path: null } as const, 'saved', { zh: 'ADIF 已导出', en: 'ADIF exported.' }],
    [{ kind: 'cancelled' } as const, 'cancelled', null],
    [{ kind: 'failed', error: 'invalid data' } as const, 'failed', { zh: 'invalid data', en: 'invalid data' }],
    [{ kind: 'failed', error: null } as const, 'failed', SAVE_FAILED],
  ])('after the reply %j the export is %s', async (reply, status, notice) => {
    const { deps, recordUsage } = setup(reply)
    const result = await exportAdif(deps)
    expect(result.status).toBe(status)
    expect(result.notice).toEqual(notice)
    expect(recordUsage).toHaveBeenCalledTimes(status === 'saved' ? 1 : 0)
  })
})

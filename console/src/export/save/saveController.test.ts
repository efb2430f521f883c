import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { makeRecord } from '../fixtures.testing'
import { loadExcelJs } from '../workbook'
import { readXlsx } from '../xlsxReader.testing'
import { AUTO_SAVE_DELAY_MS } from './saveController'
import { autoSaveStatus } from './saveTexts'
import { okReply, saveHarness, trail, type SaveHarness, type ServiceAnswer } from './saveHarness.testing'

// Only the timers the save itself sets: the workbook's zip writer yields through setImmediate.
function fakeTime(): void {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
}

// The spreadsheet library takes seconds to load the first time on a busy machine.
beforeAll(() => loadExcelJs(), 60_000)

const failures: Array<[string, ServiceAnswer, string]> = [
  ['an unreachable service', { transport: 'Failed to fetch' }, 'Failed to fetch'],
  ['a refusal with an error', { status: 403, text: '{"ok":false,"error":"验证密钥无效"}' }, '验证密钥无效'],
  ['a failure status without an error', { status: 503, text: '{}' }, '服务器保存失败：HTTP 503'],
  ['ok false without an error', { status: 200, text: '{"ok":false}' }, '服务器保存失败'],
]

/** A manual save that left the server saved and a file kept, then a clean slate of what was seen. */
async function savedOnce(h: SaveHarness): Promise<void> {
  expect(await h.controller.save()).toEqual({ kind: 'saved', server: true, local: true })
  h.sent.length = 0
  h.files.length = 0
  h.notices.length = 0
  h.usage.length = 0
}

/** Inside fake time: the save of `savedOnce` on real time, then back to fake time. */
async function savedOnceInRealTime(h: SaveHarness): Promise<void> {
  vi.useRealTimers()
  await savedOnce(h)
  fakeTime()
}

/** Runs the scheduled auto-save on fake time until `done` passes, then goes back to real time. */
async function runAutoSave(h: SaveHarness, done: () => void): Promise<void> {
  fakeTime()
  try {
    h.controller.scheduleAutoSave()
    await vi.advanceTimersByTimeAsync(AUTO_SAVE_DELAY_MS)
    await vi.waitFor(done)
  } finally {
    vi.useRealTimers()
  }
}

describe('Save', () => {
  it('saves to the server and into a chosen file, says both, turns Auto Save on and reports the file', async () => {
    const h = saveHarness()
    expect(await h.controller.save()).toEqual({ kind: 'saved', server: true, local: true })
    expect(trail(h)).toEqual({ server: 1, files: ['chosen'] })
    expect(h.files[0]?.filename).toBe('周三晚间台网.xlsx')
    expect(h.lastNotice()).toEqual({ zh: '服务器与本地 Excel 已保存', en: 'Saved to server and local Excel.' })
    expect(h.controller.state).toEqual({ autoSave: true, saving: false, serverSaved: true, fileKept: true })
    expect(h.usage).toEqual([{ event: 'excel-export-local', extras: { filename: '周三晚间台网.xlsx', activityName: '周三晚间台网', silent: false } }])
  })

  it('writes the workbook with every column and every record', async () => {
    const h = saveHarness()
    h.records = [makeRecord({ serial: 2, callsign: 'BD4BBB', antenna: 'GP', power: '5W', mode: 'FM' }), makeRecord({ serial: 1, callsign: 'BG4AAA' })]
    await h.controller.save()
    const book = await readXlsx(h.files[0]!.bytes)
    expect(book.rowValues(3, 8)).toEqual(['序号', '呼号', 'QTH', '设备', '天线', '功率', '方式', '通联时间 (BJT)'])
    expect(book.rowValues(5, 7)).toEqual([1, 'BG4AAA', null, null, null, null, null])
    expect(book.rowValues(6, 7)).toEqual([2, 'BD4BBB', null, null, 'GP', '5W', 'FM'])
  })

  it('rewrites the remembered file on the next save without asking again', async () => {
    const h = saveHarness()
    await savedOnce(h)
    h.dialog = { fail: 'no dialog expected' }
    expect(await h.controller.save()).toEqual({ kind: 'saved', server: true, local: true })
    expect(trail(h)).toEqual({ server: 1, files: ['rewritten'] })
  })

  it('asks for a file again at once when the kept file is no longer known', async () => {
    const h = saveHarness()
    await savedOnce(h)
    h.rewrite = 'lost'
    expect(await h.controller.save()).toEqual({ kind: 'saved', server: true, local: true })
    expect(trail(h)).toEqual({ server: 1, files: ['chosen'] })
    h.rewrite = 'write'
    await h.controller.save()
    expect(trail(h).files).toEqual(['chosen', 'rewritten'])
  })

  it('drops a save requested while one runs', async () => {
    const h = saveHarness()
    h.answers.push('hang')
    fakeTime()
    try {
      const first = h.controller.save()
      await vi.waitFor(() => expect(h.sent).toHaveLength(1))
      expect(h.controller.state.saving).toBe(true)
      expect(await h.controller.save()).toEqual({ kind: 'skipped' })
      expect(await h.controller.setAutoSave(true)).toEqual({ kind: 'skipped' })
      expect(h.sent).toHaveLength(1)
      await vi.runAllTimersAsync()
      await first
    } finally {
      vi.useRealTimers()
    }
    expect(h.controller.state.saving).toBe(false)
  })

  it('a service that never answers is given up on: first the file alone is saved, after a server success the save fails with the time-out', async () => {
    const h = saveHarness()
    fakeTime()
    try {
      h.answers.push('hang')
      const first = h.controller.save()
      await vi.runAllTimersAsync()
      expect(await first).toEqual({ kind: 'saved', server: false, local: true })
      expect(h.lastNotice()).toEqual({ zh: '本地 Excel 已保存', en: 'Local Excel saved.' })

      h.answers.push(okReply())
      await h.controller.save()
      h.answers.push('hang')
      const third = h.controller.save()
      await vi.runAllTimersAsync()
      expect((await third).kind).toBe('failed')
    } finally {
      vi.useRealTimers()
    }
    expect(h.lastNotice()).toEqual({ zh: '远程服务没有及时回应', en: 'The remote service did not answer in time' })
    // the service's silence does not stop the file
    expect(trail(h)).toEqual({ server: 3, files: ['chosen', 'rewritten', 'rewritten'] })
  })
})

describe('the failure table', () => {
  it.each(failures)('first manual save with %s: the file alone is saved, the server error is not shown, Auto Save on', async (_, answer) => {
    const h = saveHarness()
    h.answers.push(answer)
    expect(await h.controller.save()).toEqual({ kind: 'saved', server: false, local: true })
    expect(trail(h)).toEqual({ server: 1, files: ['chosen'] })
    expect(h.notices).toEqual([{ zh: '本地 Excel 已保存', en: 'Local Excel saved.' }])
    expect(h.controller.state).toMatchObject({ autoSave: true, serverSaved: false, fileKept: true })
  })

  it.each(failures)('manual save after a server success, then %s: the file is rewritten, then the save fails with the server text', async (_, answer, text) => {
    const h = saveHarness()
    await savedOnce(h)
    h.answers.push(answer)
    const result = await h.controller.save()
    expect(result).toEqual({ kind: 'failed', error: expect.objectContaining({ zh: text }), step: 'server' })
    expect(trail(h)).toEqual({ server: 1, files: ['rewritten'] })
    expect(h.notices.map((n) => n.zh)).toEqual([text])
    expect(h.records).toHaveLength(2)
    expect(h.controller.state).toMatchObject({ autoSave: true, serverSaved: true, fileKept: true })
  })

  it.each(failures)('auto-save with %s: the file is rewritten first, the error is shown, Auto Save stays on', async (_, answer, text) => {
    const h = saveHarness()
    await savedOnce(h)
    h.records = [...h.records, makeRecord({ serial: 3, callsign: 'BH4CCC' })]
    h.answers.push(answer)
    await runAutoSave(h, () => expect(h.controller.state.saving).toBe(false))
    expect(trail(h)).toEqual({ server: 1, files: ['rewritten'] })
    const book = await readXlsx(h.files[0]!.bytes)
    expect(book.rowValues(7, 2)).toEqual([3, 'BH4CCC'])
    expect(h.notices.map((n) => n.zh)).toEqual([text])
    expect(h.controller.state).toMatchObject({ autoSave: true, serverSaved: true, fileKept: true })
  })

  it('auto-save with a service that never answers: the file is written before the server is asked', async () => {
    const h = saveHarness()
    await savedOnce(h)
    h.answers.push('hang')
    fakeTime()
    try {
      h.controller.scheduleAutoSave()
      await vi.advanceTimersByTimeAsync(AUTO_SAVE_DELAY_MS)
      await vi.waitFor(() => expect(h.sent).toHaveLength(1))
      // the service still holds the request: the file is already there
      expect(trail(h)).toEqual({ server: 1, files: ['rewritten'] })
      expect(h.controller.state.saving).toBe(true)
      await vi.runAllTimersAsync()
      await vi.waitFor(() => expect(h.controller.state.saving).toBe(false))
    } finally {
      vi.useRealTimers()
    }
    expect(h.lastNotice()).toEqual({ zh: '远程服务没有及时回应', en: 'The remote service did not answer in time' })
    expect(h.controller.state.autoSave).toBe(true)
  })

  it('auto-save whose file cannot be written: that is the notice and Auto Save goes off', async () => {
    const h = saveHarness()
    await savedOnce(h)
    h.rewrite = { fail: 'The disk is full' }
    await runAutoSave(h, () => expect(h.controller.state.autoSave).toBe(false))
    expect(h.notices).toEqual([{ zh: 'The disk is full', en: 'The disk is full' }])
    expect(h.controller.state).toMatchObject({ saving: false, serverSaved: true, fileKept: true })
  })

  it('cancelled dialog after a server success: "Saved to server", no file remembered, Auto Save on', async () => {
    const h = saveHarness()
    h.dialog = 'cancel'
    expect(await h.controller.save()).toEqual({ kind: 'saved', server: true, local: false })
    expect(h.lastNotice()).toEqual({ zh: '服务器已保存', en: 'Saved to server.' })
    expect(h.controller.state).toEqual({ autoSave: true, saving: false, serverSaved: true, fileKept: false })
    expect(h.usage).toEqual([])
  })

  it.each([
    ['the Save button', (h: SaveHarness) => h.controller.save()],
    ['ticking Auto Save', (h: SaveHarness) => h.controller.setAutoSave(true)],
  ])('cancelled dialog with the server failing, from %s: no notice, nothing saved, Auto Save off', async (_, start) => {
    const h = saveHarness()
    h.answers.push({ transport: 'Failed to fetch' })
    h.dialog = 'cancel'
    expect(await start(h)).toEqual({ kind: 'cancelled' })
    expect(h.notices).toEqual([])
    expect(h.files).toEqual([])
    expect(h.controller.state).toEqual({ autoSave: false, saving: false, serverSaved: false, fileKept: false })
  })

  it.each([
    ['its own text', { kind: 'failed', error: 'cannot write file' } as const, { zh: 'cannot write file', en: 'cannot write file' }],
    ['no text', { kind: 'failed', error: null } as const, { zh: '本地文件保存失败', en: 'Local file save failed.' }],
  ])('host endpoint failing with %s: that is the notice', async (_, reply, notice) => {
    const h = saveHarness({ keeper: false })
    h.hostReply = reply
    expect((await h.controller.save()).kind).toBe('failed')
    expect(h.lastNotice()).toEqual(notice)
  })

  it.each([
    ['its own text', { fail: 'The disk is full' }, { zh: 'The disk is full', en: 'The disk is full' }],
    ['no text', { fail: null }, { zh: '本地文件保存失败', en: 'Local file save failed.' }],
  ])('a kept file that cannot be written, with %s: that is the notice, nothing else changes', async (_, failure, notice) => {
    const h = saveHarness()
    await savedOnce(h)
    h.rewrite = failure
    expect((await h.controller.save()).kind).toBe('failed')
    // the server part went through and said so; the file's failure is the last word
    expect(h.notices).toEqual([{ zh: '服务器已保存 2 条记录', en: 'Server saved 2 records.' }, notice])
    expect(h.controller.state).toMatchObject({ serverSaved: true, fileKept: true })
  })

  it('a failure that names nothing says "Save failed. Please try again." and the saving flag comes down', async () => {
    const h = saveHarness({ overrides: { activity: () => { throw new Error('') } } })
    expect((await h.controller.save()).kind).toBe('failed')
    expect(h.notices).toEqual([{ zh: '保存失败，请重试', en: 'Save failed. Please try again.' }])
    expect(h.controller.state.saving).toBe(false)
  })
})

describe('without a kept file (the host writes each file through its endpoint)', () => {
  it('the first save writes through the endpoint and names the path, then says what was saved', async () => {
    const h = saveHarness({ keeper: false })
    expect(await h.controller.save()).toEqual({ kind: 'saved', server: true, local: true })
    expect(trail(h)).toEqual({ server: 1, files: ['host'] })
    expect(h.notices.map((n) => n.zh)).toEqual([
      '服务器已保存 2 条记录',
      '点名表格已保存：/home/op/Downloads/Corvane/net.xlsx',
      '服务器与本地 Excel 已保存',
    ])
  })

  it('auto-saves go to the server only', async () => {
    const h = saveHarness({ keeper: false })
    await savedOnce(h)
    await runAutoSave(h, () => expect(h.sent).toHaveLength(1))
    await vi.waitFor(() => expect(h.controller.state.saving).toBe(false))
    expect(trail(h)).toEqual({ server: 1, files: [] })
    expect(h.notices).toEqual([])
  })
})

describe('the auto-save schedule', () => {
  beforeEach(() => {
    fakeTime()
  })
  afterEach(() => {
    vi.useRealTimers()
  })

  it('a burst of changes within half a second gives one save, 900 ms after the last', async () => {
    const h = saveHarness()
    await savedOnceInRealTime(h)
    for (let i = 0; i < 10; i++) {
      h.records = [...h.records, makeRecord({ serial: 3 + i, callsign: `BG4N${i}` })]
      h.controller.scheduleAutoSave()
      await vi.advanceTimersByTimeAsync(50)
    }
    // the last change came 50 ms ago
    await vi.advanceTimersByTimeAsync(AUTO_SAVE_DELAY_MS - 51)
    expect(trail(h)).toEqual({ server: 0, files: [] })
    await vi.advanceTimersByTimeAsync(1)
    await vi.waitFor(() => expect(trail(h)).toEqual({ server: 1, files: ['rewritten'] }))
    expect((h.sent[0]?.body.records as unknown[]).length).toBe(12)
    const book = await readXlsx(h.files[0]!.bytes)
    expect(book.rowValues(16, 2)).toEqual([12, 'BG4N9'])
    // silent: no notice, and no dialog
    expect(h.notices).toEqual([])
    await vi.advanceTimersByTimeAsync(10 * AUTO_SAVE_DELAY_MS)
    expect(h.sent).toHaveLength(1)
  })

  it.each([
    ['Auto Save is off', async (h: SaveHarness) => void (await h.controller.setAutoSave(false))],
    ['nothing was saved in this activity', async () => undefined],
    ['New started another activity', async (h: SaveHarness) => h.controller.reset()],
  ])('schedules nothing when %s', async (_, prepare) => {
    const h = saveHarness()
    if (prepare.length > 0) {
      vi.useRealTimers()
      await savedOnce(h)
      fakeTime()
    }
    await prepare(h)
    h.controller.scheduleAutoSave()
    await vi.advanceTimersByTimeAsync(5 * AUTO_SAVE_DELAY_MS)
    expect(trail(h)).toEqual({ server: 0, files: [] })
  })

  it('turning Auto Save off cancels the pending save; the file and the server state stay', async () => {
    const h = saveHarness()
    await savedOnceInRealTime(h)
    h.controller.scheduleAutoSave()
    await vi.advanceTimersByTimeAsync(AUTO_SAVE_DELAY_MS - 100)
    await h.controller.setAutoSave(false)
    await vi.advanceTimersByTimeAsync(5 * AUTO_SAVE_DELAY_MS)
    expect(trail(h)).toEqual({ server: 0, files: [] })
    expect(h.controller.state).toEqual({ autoSave: false, saving: false, serverSaved: true, fileKept: true })
  })

  it('a kept file lost during an auto-save says to choose again and turns Auto Save off; the next Save asks', async () => {
    const h = saveHarness()
    await savedOnceInRealTime(h)
    h.rewrite = 'lost'
    h.controller.scheduleAutoSave()
    await vi.advanceTimersByTimeAsync(AUTO_SAVE_DELAY_MS)
    await vi.waitFor(() => expect(h.controller.state.autoSave).toBe(false))
    expect(h.notices).toEqual([{ zh: '点名表格文件需要重新选择，请点击保存', en: 'Choose the workbook file again: press Save.' }])
    expect(h.controller.state.fileKept).toBe(false)
    h.rewrite = 'write'
    vi.useRealTimers()
    await h.controller.save()
    expect(trail(h)).toEqual({ server: 2, files: ['chosen'] })
  })
})

describe('the Auto Save switch', () => {
  it('ticked on a fresh activity: saves to the server and asks for the file', async () => {
    const h = saveHarness()
    expect(await h.controller.setAutoSave(true)).toEqual({ kind: 'saved', server: true, local: true })
    expect(trail(h)).toEqual({ server: 1, files: ['chosen'] })
    expect(h.controller.state.autoSave).toBe(true)
  })

  it('off and on again with a file remembered saves at once without a dialog', async () => {
    const h = saveHarness()
    await savedOnce(h)
    await h.controller.setAutoSave(false)
    h.dialog = { fail: 'no dialog expected' }
    expect(await h.controller.setAutoSave(true)).toEqual({ kind: 'saved', server: true, local: true })
    expect(trail(h)).toEqual({ server: 1, files: ['rewritten'] })
  })

  it('ticked when the save fails: the box is cleared again and the failure shown', async () => {
    const h = saveHarness()
    h.answers.push({ transport: 'Failed to fetch' })
    h.dialog = { fail: 'The disk is full' }
    expect((await h.controller.setAutoSave(true))?.kind).toBe('failed')
    expect(h.controller.state.autoSave).toBe(false)
    expect(h.lastNotice()).toEqual({ zh: 'The disk is full', en: 'The disk is full' })
  })
})

describe('the silent server save after a manual Excel export', () => {
  it('turns Auto Save on without a notice; later changes go to the server only', async () => {
    const h = saveHarness()
    h.answers.push(okReply({ recordCount: 2 }))
    expect(await h.controller.serverSaveSilently()).toMatchObject({ ok: true, recordCount: 2 })
    expect(h.notices).toEqual([])
    expect(h.controller.state).toEqual({ autoSave: true, saving: false, serverSaved: true, fileKept: false })
    await runAutoSave(h, () => expect(h.sent).toHaveLength(2))
    await vi.waitFor(() => expect(h.controller.state.saving).toBe(false))
    expect(h.files).toEqual([])
  })

  it('fails quietly and changes nothing', async () => {
    const h = saveHarness()
    h.answers.push({ status: 500, text: 'oops' })
    expect(await h.controller.serverSaveSilently()).toMatchObject({ ok: false })
    expect(h.notices).toEqual([])
    expect(h.controller.state).toEqual({ autoSave: false, saving: false, serverSaved: false, fileKept: false })
  })
})

describe('New', () => {
  it('turns Auto Save off and forgets the file and the server save; the next Save asks again', async () => {
    const h = saveHarness()
    await savedOnce(h)
    h.controller.reset()
    expect(h.controller.state).toEqual({ autoSave: false, saving: false, serverSaved: false, fileKept: false })
    await h.controller.save()
    expect(trail(h)).toEqual({ server: 1, files: ['chosen'] })
  })

  it('a save still running when New comes does not mark the new activity as saved', async () => {
    const h = saveHarness()
    h.answers.push('hang')
    fakeTime()
    try {
      const running = h.controller.save()
      await vi.waitFor(() => expect(h.sent).toHaveLength(1))
      h.controller.reset()
      await vi.runAllTimersAsync()
      await running
    } finally {
      vi.useRealTimers()
    }
    expect(h.controller.state).toEqual({ autoSave: false, saving: false, serverSaved: false, fileKept: false })
  })
})

describe('without a service or without anything to identify the operator', () => {
  it('Save writes the chosen file alone, says so and turns Auto Save on; no request goes out', async () => {
    const h = saveHarness()
    h.serverReady = false
    expect(await h.controller.save()).toEqual({ kind: 'saved', server: false, local: true })
    expect(trail(h)).toEqual({ server: 0, files: ['chosen'] })
    expect(h.notices).toEqual([{ zh: '本地 Excel 已保存', en: 'Local Excel saved.' }])
    expect(h.controller.state).toEqual({ autoSave: true, saving: false, serverSaved: false, fileKept: true })
  })

  it('ten check-ins, each auto-saved: the file follows every one, no notice, Auto Save stays on', async () => {
    const h = saveHarness()
    h.serverReady = false
    await h.controller.setAutoSave(true)
    h.notices.length = 0
    fakeTime()
    try {
      for (let i = 0; i < 10; i++) {
        h.records = [...h.records, makeRecord({ serial: 3 + i, callsign: `BG4N${i}` })]
        h.controller.scheduleAutoSave()
        await vi.advanceTimersByTimeAsync(AUTO_SAVE_DELAY_MS)
        await vi.waitFor(() => expect(h.files).toHaveLength(2 + i))
        await vi.waitFor(() => expect(h.controller.state.saving).toBe(false))
      }
    } finally {
      vi.useRealTimers()
    }
    expect(trail(h)).toEqual({ server: 0, files: ['chosen', ...Array<string>(10).fill('rewritten')] })
    const book = await readXlsx(h.files.at(-1)!.bytes)
    expect(book.rowValues(16, 2)).toEqual([12, 'BG4N9'])
    expect(h.notices).toEqual([])
    expect(h.controller.state.autoSave).toBe(true)
  })

  it('the silent server save after an Excel export sends nothing and changes nothing', async () => {
    const h = saveHarness()
    h.serverReady = false
    expect(await h.controller.serverSaveSilently()).toEqual({ ok: false, skipped: true })
    expect(h.sent).toEqual([])
    expect(h.controller.state).toEqual({ autoSave: false, saving: false, serverSaved: false, fileKept: false })
  })

  it('a service set up later is asked again: the save then goes to both', async () => {
    const h = saveHarness()
    h.serverReady = false
    await h.controller.save()
    h.serverReady = true
    expect(await h.controller.save()).toEqual({ kind: 'saved', server: true, local: true })
    expect(trail(h)).toEqual({ server: 1, files: ['chosen', 'rewritten'] })
  })
})

describe('an auto-save that falls due while a save runs', () => {
  beforeEach(() => {
    fakeTime()
  })
  afterEach(() => {
    vi.useRealTimers()
  })

  /** A manual save held by a service that does not answer until its time-out. */
  async function heldSave(h: SaveHarness): Promise<{ running: Promise<unknown> }> {
    h.answers.push('hang')
    const running = h.controller.save()
    await vi.waitFor(() => expect(h.sent).toHaveLength(1))
    return { running }
  }

  it('runs once when that save ends, with the log of that moment', async () => {
    const h = saveHarness()
    await savedOnceInRealTime(h)
    const { running } = await heldSave(h)
    for (let i = 0; i < 3; i++) {
      h.records = [...h.records, makeRecord({ serial: 3 + i, callsign: `BG4N${i}` })]
      h.controller.scheduleAutoSave()
      await vi.advanceTimersByTimeAsync(AUTO_SAVE_DELAY_MS)
    }
    // due three times over, run never while the save holds the flag
    expect(h.sent).toHaveLength(1)
    await vi.runAllTimersAsync()
    await running
    await vi.waitFor(() => expect(h.sent).toHaveLength(2))
    await vi.waitFor(() => expect(h.controller.state.saving).toBe(false))
    await vi.advanceTimersByTimeAsync(10 * AUTO_SAVE_DELAY_MS)
    expect(h.sent).toHaveLength(2)
    expect((h.sent[1]?.body.records as Array<{ callsign: string }>).map((r) => r.callsign).slice(-1)).toEqual(['BG4N2'])
    // the held save's file, then the due auto-save's
    expect(trail(h).files).toEqual(['rewritten', 'rewritten'])
    expect(h.controller.state.autoSave).toBe(true)
  })

  it('is not run when Auto Save was turned off meanwhile', async () => {
    const h = saveHarness()
    await savedOnceInRealTime(h)
    const { running } = await heldSave(h)
    h.controller.scheduleAutoSave()
    await vi.advanceTimersByTimeAsync(AUTO_SAVE_DELAY_MS)
    await h.controller.setAutoSave(false)
    await vi.runAllTimersAsync()
    await running
    await vi.advanceTimersByTimeAsync(10 * AUTO_SAVE_DELAY_MS)
    expect(h.sent).toHaveLength(1)
  })

  it('one that falls due during the silent server save after an Excel export runs after it', async () => {
    const h = saveHarness()
    await savedOnceInRealTime(h)
    h.answers.push('hang')
    const silent = h.controller.serverSaveSilently()
    await vi.waitFor(() => expect(h.sent).toHaveLength(1))
    expect(h.controller.state.saving).toBe(true)
    h.controller.scheduleAutoSave()
    await vi.advanceTimersByTimeAsync(AUTO_SAVE_DELAY_MS)
    expect(h.sent).toHaveLength(1)
    await vi.runAllTimersAsync()
    expect(await silent).toMatchObject({ ok: false })
    await vi.waitFor(() => expect(h.sent).toHaveLength(2))
    await vi.waitFor(() => expect(h.controller.state.saving).toBe(false))
    expect(trail(h).files).toEqual(['rewritten'])
  })
})

describe('the silent server save after an Excel export and the saving flag', () => {
  it('is left out while a save runs, and holds the flag while it runs itself', async () => {
    const h = saveHarness()
    h.answers.push('hang')
    fakeTime()
    try {
      const running = h.controller.save()
      await vi.waitFor(() => expect(h.sent).toHaveLength(1))
      expect(await h.controller.serverSaveSilently()).toEqual({ ok: false, skipped: true })
      expect(h.sent).toHaveLength(1)
      await vi.runAllTimersAsync()
      await running

      h.answers.push('hang')
      const silent = h.controller.serverSaveSilently()
      await vi.waitFor(() => expect(h.sent).toHaveLength(2))
      expect(h.controller.state.saving).toBe(true)
      expect(await h.controller.save()).toEqual({ kind: 'skipped' })
      await vi.runAllTimersAsync()
      await silent
    } finally {
      vi.useRealTimers()
    }
    expect(h.sent).toHaveLength(2)
    expect(h.controller.state.saving).toBe(false)
  })
})

describe('what the status beside the switch says', () => {
  it.each([
    [{ autoSave: false, fileKept: true, serverSaved: true }, null],
    [{ autoSave: true, fileKept: false, serverSaved: false }, null],
    [{ autoSave: true, fileKept: true, serverSaved: false }, { zh: '自动保存到本地 Excel', en: 'Auto Save to local Excel' }],
    [{ autoSave: true, fileKept: true, serverSaved: true }, { zh: '自动保存到服务器与本地 Excel', en: 'Auto Save to server and local Excel' }],
    [{ autoSave: true, fileKept: false, serverSaved: true }, { zh: '自动保存到服务器', en: 'Auto Save to server' }],
  ])('%o: %o', (view, text) => {
    expect(autoSaveStatus(view)).toEqual(text)
  })
})

describe('a busy service (429)', () => {
  const busy = (retryAfter?: string): ServiceAnswer => ({
    status: 429,
    text: '{"ok":false,"error":"请求过于频繁，请稍后再试 / Too many requests. Try again later."}',
    headers: retryAfter === undefined ? {} : { 'Retry-After': retryAfter },
  })

  /** Runs the auto-save of one change and waits until it has ended. */
  async function autoSaveOnce(h: SaveHarness): Promise<void> {
    h.controller.scheduleAutoSave()
    await vi.advanceTimersByTimeAsync(AUTO_SAVE_DELAY_MS)
    await vi.waitFor(() => expect(h.controller.state.saving).toBe(false))
  }

  /** A saved activity whose first auto-save, on fake time, has met these answers. */
  async function autoSaveMeeting(...answers: ServiceAnswer[]): Promise<SaveHarness> {
    const h = saveHarness()
    await savedOnce(h)
    fakeTime()
    h.answers.push(...answers)
    await autoSaveOnce(h)
    return h
  }

  afterEach(() => {
    vi.useRealTimers()
  })

  it('an auto-save says when it tries again, keeps Auto Save on, writes the file meanwhile without asking the service, then sends the latest log once', async () => {
    const h = await autoSaveMeeting(busy('5'))
    expect(trail(h)).toEqual({ server: 1, files: ['rewritten'] })
    expect(h.notices).toEqual([{ zh: '服务器繁忙，5 秒后自动重试保存', en: 'The server is busy; Auto Save tries again in 5 s.' }])
    expect(h.controller.state).toMatchObject({ autoSave: true, serverSaved: true, fileKept: true })

    // a check-in during the wait: the file follows, the service is left alone, nothing more is said
    h.records = [...h.records, makeRecord({ serial: 3, callsign: 'BH4CCC' })]
    await autoSaveOnce(h)
    expect(trail(h)).toEqual({ server: 1, files: ['rewritten', 'rewritten'] })
    expect(h.notices).toHaveLength(1)

    // the wait is over: one save with the log of that moment
    await vi.advanceTimersByTimeAsync(5000 - 2 * AUTO_SAVE_DELAY_MS)
    await vi.waitFor(() => expect(h.sent).toHaveLength(2))
    await vi.waitFor(() => expect(h.controller.state.saving).toBe(false))
    expect((h.sent[1]!.body.records as Array<{ callsign: string }>).map((r) => r.callsign)).toEqual(['BG4AAA', 'BD4BBB', 'BH4CCC'])
    expect(h.notices).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(60_000)
    expect(h.sent).toHaveLength(2)
    expect(h.controller.state.autoSave).toBe(true)
  })

  it('a service still busy at the retry is not told again; it is tried after each wait until it takes the log', async () => {
    const h = await autoSaveMeeting(busy('2'), busy('3'), busy('1'))
    await vi.advanceTimersByTimeAsync(2000)
    await vi.waitFor(() => expect(h.sent).toHaveLength(2))
    await vi.advanceTimersByTimeAsync(2999)
    expect(h.sent).toHaveLength(2)
    await vi.advanceTimersByTimeAsync(1)
    await vi.waitFor(() => expect(h.sent).toHaveLength(3))
    await vi.advanceTimersByTimeAsync(1000)
    await vi.waitFor(() => expect(h.sent).toHaveLength(4))
    await vi.waitFor(() => expect(h.controller.state.saving).toBe(false))
    expect(h.notices.map((n) => n.en)).toEqual(['The server is busy; Auto Save tries again in 2 s.'])
    expect(h.controller.state.autoSave).toBe(true)
    await vi.advanceTimersByTimeAsync(60_000)
    expect(h.sent).toHaveLength(4)
  })

  it('without a readable Retry-After the wait is ten seconds', async () => {
    const h = await autoSaveMeeting(busy())
    expect(h.lastNotice()).toEqual({ zh: '服务器繁忙，10 秒后自动重试保存', en: 'The server is busy; Auto Save tries again in 10 s.' })
    await vi.advanceTimersByTimeAsync(9999)
    expect(h.sent).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    await vi.waitFor(() => expect(h.sent).toHaveLength(2))
  })

  it('the Save button still asks the service during the wait, and says when to try again when Auto Save is off', async () => {
    const h = saveHarness()
    await savedOnce(h)
    await h.controller.setAutoSave(false)
    h.answers.push(busy('4'), busy('4'))
    expect(await h.controller.save()).toMatchObject({ kind: 'failed', step: 'server' })
    expect(await h.controller.save()).toMatchObject({ kind: 'failed', step: 'server' })
    expect(h.sent).toHaveLength(2)
    // Save turns Auto Save on only when it succeeds; each press is answered
    expect(h.notices.map((n) => n.zh)).toEqual(['服务器繁忙，请 4 秒后再保存', '服务器繁忙，请 4 秒后再保存'])
  })

  it('the first Save of an activity keeps the file alone, and the retry after the wait puts the log on the server', async () => {
    const h = saveHarness()
    fakeTime()
    h.answers.push(busy('3'))
    const first = h.controller.save()
    await vi.waitFor(() => expect(h.controller.state.saving).toBe(false))
    expect(await first).toEqual({ kind: 'saved', server: false, local: true })
    expect(h.controller.state).toMatchObject({ autoSave: true, serverSaved: false, fileKept: true })
    await vi.advanceTimersByTimeAsync(3000)
    await vi.waitFor(() => expect(h.controller.state.serverSaved).toBe(true))
    expect(trail(h)).toEqual({ server: 2, files: ['chosen', 'rewritten'] })
  })

  it('New during the wait: no retry for the new activity', async () => {
    const h = await autoSaveMeeting(busy('3'))
    h.controller.reset()
    await vi.advanceTimersByTimeAsync(60_000)
    expect(h.sent).toHaveLength(1)
  })

  it('the silent server save after an Excel export waits too', async () => {
    const h = await autoSaveMeeting(busy('3'))
    expect(await h.controller.serverSaveSilently()).toEqual({ ok: false, skipped: true })
    expect(h.sent).toHaveLength(1)
  })
})

describe('who saves', () => {
  it('the client names this installation', async () => {
    const h = saveHarness()
    await h.controller.save()
    expect(h.sent[0]!.body.client).toMatchObject({ installId: 'f3a1c2d4-5b6e-4f70-8a91-b2c3d4e5f607', userAgent: 'TestView/1.0' })
  })
})

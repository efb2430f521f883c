// The net header, the logged count and the language survive reloads and restarts; New and the
// `activity` parameter choose what is shown; unreadable stored text is kept, not lost.
import { afterEach, describe, expect, it } from 'vitest'
import { ORIGIN, removeDir } from './harness'
import {
  counter,
  fillHeader,
  headerValues,
  localDay,
  openShell,
  readStoredKeys,
  seedStore,
  setLoggedCount,
  waitForConsole,
  waitForNotice,
  waitForStored,
  type ShellSession,
} from './shellPage'

let session: ShellSession | null = null
const leftovers: string[] = []
afterEach(async () => {
  await session?.close()
  session = null
  for (const dir of leftovers.splice(0)) removeDir(dir)
})

const HEADER = {
  name: '周三晚间台网',
  controlCallsign: 'bg7abc',
  controlQth: '广东 广州 天河',
  controlDevice: 'MMDVM 热点',
  controlAntenna: 'GP',
  controlPower: '25W',
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/

describe('survives reload and restart', () => {
  it('keeps the header as typed, the logged count and the language across a reload, a host restart and a browser restart', async () => {
    session = await openShell()
    let { page } = session
    expect((await headerValues(page)).name).toBe(`台网活动 ${localDay()}`)
    await fillHeader(page, HEADER)
    await setLoggedCount(page, '40')
    await waitForNotice(page, '已记录 40 条，当前序号从 41 开始')
    await page.click('[data-testid=language-button]')
    await waitForNotice(page, 'Switched to English interface.')
    await waitForStored(page, 'corvane-activity-config-v1', (v) => v !== undefined && JSON.parse(v).nextSerial === 41)

    await page.reload()
    await waitForConsole(page)
    expect(await headerValues(page)).toEqual(HEADER)
    expect(await counter(page)).toEqual({ logged: 'Logged 40', serial: '41' })

    // the whole program again: host stopped, browser closed, both started on the same profile
    const profile = session.browser.userDataDir
    await session.close({ keepProfile: true })
    leftovers.push(profile)
    session = await openShell({ userDataDir: profile })
    page = session.page
    expect(await headerValues(page)).toEqual(HEADER)
    expect(await counter(page)).toEqual({ logged: 'Logged 40', serial: '41' })
    expect(await page.getAttribute('[data-testid=new-activity]', 'title')).toBe('New')

    const stored = JSON.parse((await readStoredKeys(page))['corvane-activity-config-v1']!)
    expect(stored).toEqual({ ...HEADER, serialStart: 1, nextSerial: 41 })
  })

  it('gives a cleared activity name the default name of the day at the next start', async () => {
    session = await openShell()
    const { page } = session
    await page.fill('[data-testid=header-name]', '')
    await waitForStored(page, 'corvane-activity-config-v1', (v) => v !== undefined && JSON.parse(v).name === '')
    await page.reload()
    await waitForConsole(page)
    expect(await page.inputValue('[data-testid=header-name]')).toBe(`台网活动 ${localDay()}`)
  })
})

describe('New', () => {
  it('stores the old activity, starts a blank one at serial 1 with the control fields kept, and reopens it after a restart', async () => {
    session = await openShell()
    const { page } = session
    await fillHeader(page, HEADER)
    await setLoggedCount(page, '12')
    await waitForNotice(page, '已记录 12 条，当前序号从 13 开始')
    await page.click('[data-testid=language-button]')
    await waitForNotice(page, 'Switched to English interface.')

    await page.click('[data-testid=new-activity]')
    await waitForNotice(page, 'New blank check-in log created.')
    expect(await counter(page)).toEqual({ logged: 'Logged 0', serial: '1' })
    const control = { ...HEADER, name: `Net Activity ${localDay()}` }
    expect(await headerValues(page)).toEqual(control)

    const keys = await readStoredKeys(page)
    const id = keys['corvane-current-activity-id']!
    expect(id).toMatch(UUID)
    expect(JSON.parse(keys['corvane-activity-config-v1']!)).toEqual({ ...HEADER, serialStart: 1, nextSerial: 13 })
    expect(JSON.parse(keys[`corvane-activity-config-v1:${id}`]!)).toEqual({ ...control, serialStart: 1, nextSerial: null })
    expect(keys[`corvane-records-v1:${id}`]).toBe('[]')
    expect(new URL(page.url()).search).toBe('')

    await page.reload()
    await waitForConsole(page)
    expect(await counter(page)).toEqual({ logged: 'Logged 0', serial: '1' })
    expect(await page.inputValue('[data-testid=header-controlCallsign]')).toBe(HEADER.controlCallsign)
  })
})

describe('the activity parameter', () => {
  it('opens the activity named in the address, and an unknown id gives a blank log', async () => {
    session = await openShell()
    const { page } = session
    const id = '6f1c2a53-9d1e-4a8b-b2f4-1c0de5a7e001'
    const records = [
      { id: 'a1', createdAt: '2025-05-14T12:01:00.000Z', serial: 5, prefix: '', callsign: 'BA1AA', time: '2025-05-14T20:01', qth: '北京' },
      { id: 'a2', createdAt: '2025-05-14T12:03:00.000Z', serial: '7', prefix: '', callsign: 'BD4BB', time: '2025-05-14T20:03', qth: '上海' },
      { id: 'a3', createdAt: '2025-05-14T12:04:00.000Z', prefix: '', callsign: 'BH7CC', time: '2025-05-14T20:04', qth: '广州' },
    ]
    await seedStore(page, {
      [`corvane-activity-config-v1:${id}`]: JSON.stringify({ name: 'Evening Net', controlCallsign: 'BY1XYZ', serialStart: 'abc', nextSerial: 9 }),
      [`corvane-records-v1:${id}`]: JSON.stringify(records),
    })

    await page.goto(`${ORIGIN}/?activity=${id}`)
    await waitForConsole(page)
    expect(await page.inputValue('[data-testid=header-name]')).toBe('Evening Net')
    expect(await page.inputValue('[data-testid=header-controlCallsign]')).toBe('BY1XYZ')
    expect(await counter(page)).toEqual({ logged: '已记录 8', serial: '9' })
    // restored state is written back in normalised form: the record without a serial got 1
    const log = await waitForStored(page, `corvane-records-v1:${id}`, (v) => v !== undefined && JSON.parse(v)[2]?.serial === 1)
    expect(JSON.parse(log!).map((r: { serial: number }) => r.serial)).toEqual([5, 7, 1])
    expect(JSON.parse((await readStoredKeys(page))[`corvane-activity-config-v1:${id}`]!).serialStart).toBe(1)

    const unknown = '0b7c9f4e-0000-4000-8000-000000000000'
    await page.goto(`${ORIGIN}/?activity=${unknown}`)
    await waitForConsole(page)
    expect(await counter(page)).toEqual({ logged: '已记录 0', serial: '1' })
    expect(await page.inputValue('[data-testid=header-name]')).toBe(`台网活动 ${localDay()}`)
    await waitForStored(page, `corvane-records-v1:${unknown}`, (v) => v === '[]')

    // without the parameter, the default activity is back as it was
    await page.goto(`${ORIGIN}/`)
    await waitForConsole(page)
    expect(await page.inputValue('[data-testid=header-name]')).toBe(`台网活动 ${localDay()}`)
    expect((await readStoredKeys(page))[`corvane-records-v1:${unknown}`]).toBe('[]')
  })
})

describe('unreadable stored state', () => {
  it('keeps an unreadable log aside under a key of its own, reports it, and starts with an empty log', async () => {
    session = await openShell()
    const { page } = session
    const broken = '[{"id":"x1","serial":3,"callsign":"BA1AA"'
    await seedStore(page, {
      'corvane-records-v1': broken,
      'corvane-activity-config-v1': JSON.stringify({ name: 'Net with a broken log', nextSerial: 4 }),
    })
    await page.goto(`${ORIGIN}/`)
    await waitForConsole(page)
    await page.waitForFunction(() => (document.querySelector('.notice-line')?.textContent ?? '').includes('原文已另存为'))
    const notice = (await page.textContent('.notice-line'))!.trim()
    expect(notice).toContain('本地保存的点名日志无法读取')

    const keys = await readStoredKeys(page)
    const aside = Object.keys(keys).filter((k) => k.startsWith('corvane-records-v1:unreadable-'))
    expect(aside).toHaveLength(1)
    expect(keys[aside[0]!]).toBe(broken)
    expect(notice).toContain(aside[0]!)
    expect(await page.inputValue('[data-testid=header-name]')).toBe('Net with a broken log')
    expect(await counter(page)).toEqual({ logged: '已记录 3', serial: '4' })

    // the kept text survives the write of the empty log that follows, and a reload
    await waitForStored(page, 'corvane-records-v1', (v) => v === '[]')
    await page.reload()
    await waitForConsole(page)
    expect((await readStoredKeys(page))[aside[0]!]).toBe(broken)
  })
})

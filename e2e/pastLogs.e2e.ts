// Importing past logs through the file picker: progress, summary, and the imported profiles
// filling the entry form.
import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { entryField, entryValues, logStations, openConsole, pressNew, typeInto } from './entryPage'

const field = (name: string, value: string): string => `<${name}:${[...value].length}>${value}`

/** A year of weekly nets from another logger: 100,000 contacts, the station of interest last. */
function pastLog(): Buffer {
  const lines = [`Exported by another logger\n${field('ADIF_VER', '3.1.4')}\n<EOH>`]
  for (let i = 0; i < 100_000; i++) {
    const call = `BG${i % 10}${String(i).padStart(5, '0')}`.replace(/\d{5}$/, (d) => d.replace(/\d/g, (x) => String.fromCharCode(65 + Number(x))))
    lines.push(`${field('CALL', call)} ${field('QSO_DATE', '20261110')} ${field('TIME_ON', '1230')} ${field('QTH', 'Suzhou, Jiangsu')} <eor>`)
  }
  lines.push(`${field('call', 'bh4xyz/p')}<QSO_DATE:8:D>20261217<time_on:4>1215${field('QTH', '江苏省 南京市')}${field('RIG', 'IC-705')}${field('RX_PWR', '5')}<EoR>`)
  return Buffer.from(lines.join('\n'), 'utf8')
}

async function nameNet(page: Page, name: string): Promise<void> {
  await page.fill('[data-testid=header-name]', name)
}

describe('import past logs', () => {
  it('reads a picked ADIF file in the worker, shows progress and the summary, fills the form, and lists the regulars', async () => {
    const open = await openConsole()
    try {
      const { page } = open
      // the import worker ends with the import, so it is noted when it starts
      const workers: string[] = []
      page.on('worker', (worker) => workers.push(worker.url()))
      await page.click('[data-action=import-logs]')
      await page.waitForSelector('[data-testid=import-dialog]')
      expect(await page.textContent('[data-testid=import-local-only]')).toContain('同步不会上传')
      // every progress text the dialog shows, however briefly
      await page.evaluate(() => {
        const seen: string[] = []
        ;(window as unknown as { progressSeen: string[] }).progressSeen = seen
        new MutationObserver(() => {
          const text = document.querySelector('[data-testid=import-progress]')?.textContent
          if (text && seen[seen.length - 1] !== text) seen.push(text)
        }).observe(document.body, { subtree: true, childList: true, characterData: true })
      })
      await page.setInputFiles('[data-testid=import-files]', [
        { name: 'year.adi', mimeType: 'application/octet-stream', buffer: pastLog() },
        { name: 'notes.adi', mimeType: 'application/octet-stream', buffer: Buffer.from('no log here', 'utf8') },
      ])
      await page.waitForSelector('[data-testid=import-summary]', { timeout: 60_000 })
      expect(await page.textContent('[data-testid=import-summary]')).toBe('导入 100001 条通联，新增 100001 个、更新 0 个呼号资料')
      expect(await page.textContent('[data-testid=import-refused]')).toContain('notes.adi：没有找到 ADIF 通联记录')
      const progress = await page.evaluate(() => (window as unknown as { progressSeen: string[] }).progressSeen)
      expect(progress[0]).toMatch(/^正在读取 · 文件 0\/2，已读 0 条通联/)
      expect(progress.some((text) => text.startsWith('正在合并'))).toBe(true)
      expect(workers.some((url) => /\/assets\/import\.worker-[\w-]+\.js$/.test(url))).toBe(true)

      await page.click('[data-action=import-close]')
      await typeInto(page, entryField('callsign'), 'BH4XYZ')
      await page.waitForFunction((selector) => document.querySelector<HTMLInputElement>(selector)?.value === '江苏省 南京市', entryField('qth'))
      expect(await entryValues(page)).toMatchObject({ qth: '江苏省 南京市', device: 'IC-705' })
      await page.fill(entryField('callsign'), '')

      // Two weekly nets of the same name, then this week's: its regulars are listed.
      await nameNet(page, '周三晚点名 2026-12-03')
      await logStations(page, ['BH4XYZ', 'BG1ABC', 'BG2OTH'])
      await pressNew(page)
      await nameNet(page, '周三晚点名 2026-12-10')
      await logStations(page, ['BG1ABC', 'BH4XYZ'])
      await pressNew(page)
      await nameNet(page, '周三晚点名 2026-12-17')
      const chips = '[data-testid=regulars] .chip'
      await page.waitForFunction((selector) => document.querySelectorAll(selector).length === 2, chips)
      expect(await page.locator(chips).allTextContents()).toEqual(['BG1ABC2/2', 'BH4XYZ2/2'])

      // a click queues it like a heard station; taking the card fills the form from the import
      await page.click(`${chips}[data-callsign=BH4XYZ]`)
      await page.waitForSelector('[data-testid=candidate-queue] .card')
      expect(await page.textContent('[data-testid=candidate-queue] .card .card-callsign')).toBe('BH4XYZ')
      await page.dblclick('[data-testid=candidate-queue] .card')
      await page.waitForFunction((selector) => document.querySelector<HTMLInputElement>(selector)?.value === 'BH4XYZ', entryField('callsign'))
      expect(await entryValues(page)).toMatchObject({ qth: '江苏省 南京市', device: 'IC-705' })
      await page.focus(entryField('callsign'))
      await page.keyboard.press('Enter')
      await page.waitForFunction((selector) => document.querySelectorAll(selector).length === 1, chips)
      expect(await page.locator(chips).allTextContents()).toEqual(['BG1ABC2/2'])

      // folded away, and still folded after a reload
      await page.click('[data-action=regulars-fold]')
      await page.waitForSelector(chips, { state: 'detached' })
      await page.reload()
      await page.waitForSelector('[data-testid=regulars]')
      expect(await page.locator(chips).count()).toBe(0)
      expect(await page.getAttribute('[data-action=regulars-fold]', 'aria-expanded')).toBe('false')
    } finally {
      await open.close()
    }
  }, 120_000)
})

// A browser killed at any moment after an Enter and a header edit, even inside the console's write
// delay, leaves a log and a next serial that agree: the next check-in never repeats a serial.
import { execFileSync } from 'node:child_process'
import { rmSync } from 'node:fs'
import path from 'node:path'
import { afterEach, describe, expect, it } from 'vitest'
import { entryField, tableRows } from './entryPage'
import { openBrowser, ORIGIN, removeDir, startHost, tempDir, type HostHandle } from './harness'
import { MANUAL_ZH, readStoredKeys } from './shellPage'

let host: HostHandle | null = null
const leftovers: string[] = []
afterEach(async () => {
  await host?.stop()
  host = null
  for (const dir of leftovers.splice(0)) removeDir(dir)
})

function pgrep(args: string[]): number[] {
  try {
    return execFileSync('pgrep', args, { encoding: 'utf8' }).split('\n').filter(Boolean).map(Number)
  } catch {
    return [] // pgrep exits 1 when nothing matches
  }
}

/** The process groups of a running browser: it leads its own group, which its helpers share. */
function browserGroups(userDataDir: string): number[] {
  const pids = pgrep(['-f', '--', `--user-data-dir=${userDataDir}`])
  return [...new Set(pids.map((pid) => Number(execFileSync('ps', ['-o', 'pgid=', '-p', String(pid)], { encoding: 'utf8' }).trim())))]
}

/** Kills the whole browser at once, helper processes included, as a crash or kill -9 would. */
async function killGroups(userDataDir: string, groups: readonly number[]): Promise<void> {
  for (const group of groups) {
    try {
      process.kill(-group, 'SIGKILL')
    } catch {
      // already gone
    }
  }
  const end = Date.now() + 10_000
  while (groups.some((group) => pgrep(['-g', String(group)]).length > 0)) {
    if (Date.now() > end) throw new Error('Chromium did not end after SIGKILL')
    await new Promise((r) => setTimeout(r, 50))
  }
  // The killed browser's profile lock names a process that may not be reaped yet.
  for (const name of ['SingletonLock', 'SingletonSocket', 'SingletonCookie']) rmSync(path.join(userDataDir, name), { force: true })
}

describe('a killed browser', () => {
  it('never leaves a next serial at or below a serial in the stored log', async () => {
    host = await startHost()
    leftovers.push(host.home)
    const userDataDir = tempDir('killed')
    leftovers.push(userDataDir)
    // An Enter, a header edit 100 ms later, and a kill at times spread over and past the 140 ms
    // write delay: written apart, the log and its next serial would disagree from 140 to 240 ms.
    // A kill long after the write must keep the check-in; the first one gives the log a stored
    // next serial to disagree with.
    const delays = [1500, 60, 170, 210, 1500]
    const mustKeep: string[] = []
    let when = 'at the first start'
    for (let i = 0; i <= delays.length; i += 1) {
      const browser = await openBrowser({ userDataDir, url: `${ORIGIN}${i === 0 ? '/' : MANUAL_ZH}` })
      const { page } = browser
      if (i > 0) {
        // First what the store holds, read where the console does not run and cannot mend it.
        const stored = await readStoredKeys(page)
        const storedSerials: number[] = JSON.parse(stored['corvane-records-v1'] ?? '[]').map((r: { serial: number }) => r.serial)
        const storedNext: number | null = JSON.parse(stored['corvane-activity-config-v1'] ?? '{}').nextSerial ?? null
        if (storedNext !== null) expect(storedNext, `stored, ${when}`).toBeGreaterThan(Math.max(0, ...storedSerials))
        await page.goto(`${ORIGIN}/`)
      }
      await page.waitForSelector(entryField('callsign'))
      const rows = await tableRows(page)
      const serials = rows.map((r) => Number(r.serial))
      const current = Number(await page.textContent('[data-testid=current-serial]'))
      expect(current, `shown, ${when}`).toBeGreaterThan(Math.max(0, ...serials))
      expect(new Set(serials).size, `shown, ${when}`).toBe(serials.length)
      expect(rows.map((r) => r.callsign)).toEqual(expect.arrayContaining(mustKeep))
      if (i === delays.length) {
        // The last browser is closed, not killed: it must stop writing its profile before that is removed.
        await browser.close()
        break
      }

      const delay = delays[i]!
      const callsign = `BG4K${String.fromCharCode(65 + i)}A`
      await page.focus(entryField('callsign'))
      await page.keyboard.type(callsign)
      const groups = browserGroups(userDataDir)
      // The times are what this test varies; any kill time must leave the store consistent.
      const at = (ms: number): Promise<void> => new Promise((r) => setTimeout(r, Math.max(0, entered + ms - Date.now())))
      const entered = Date.now()
      await page.keyboard.press('Enter')
      if (delay > 100) {
        await at(100)
        await page.fill('[data-testid=header-name]', `周日台网 ${i}`)
      }
      await at(delay)
      await killGroups(userDataDir, groups)
      if (delay >= 1000) mustKeep.push(callsign)
      when = `killed ${delay} ms after Enter`
    }
    expect(mustKeep).toHaveLength(2)
  })
})

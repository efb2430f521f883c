// Watches the monitor's status line and the notice line in the page and keeps every text they
// showed, in order; optionally counts the console's pending settings restarts (its only timers of
// that length), so a test can wait for a typed address to have been acted on.
import type { Page } from 'playwright-core'

export interface Seen {
  statuses: string[]
  notices: string[]
}

interface PageSide {
  __seen: Seen
  __resetSeen: () => void
  __restartsPending: () => number
}

/** Starts the watch; a notice already showing when it starts is not counted as seen. */
export async function watchLines(page: Page, options: { restartMs?: number } = {}): Promise<void> {
  await page.evaluate((restartMs) => {
    const w = window as unknown as Record<string, unknown>
    const seen = { statuses: [] as string[], notices: [] as string[], notice: '' }
    const read = (): void => {
      const status = document.querySelector('[data-testid=monitor-status]')?.textContent?.trim() ?? ''
      const notice = document.querySelector('.notice-line')?.textContent?.trim() ?? ''
      if (seen.statuses[seen.statuses.length - 1] !== status) seen.statuses.push(status)
      if (notice !== seen.notice) {
        seen.notice = notice
        if (notice !== '') seen.notices.push(notice)
      }
    }
    // A notice already showing (one of the start's, on a slow machine) came before the watch.
    seen.notice = document.querySelector('.notice-line')?.textContent?.trim() ?? ''
    new MutationObserver(read).observe(document.body, { subtree: true, childList: true, characterData: true })
    read()
    w['__seen'] = seen
    w['__resetSeen'] = () => {
      seen.statuses = []
      seen.notices = []
      read()
    }
    if (restartMs === null) return

    const pending = new Set<unknown>()
    const setTimer = window.setTimeout.bind(window)
    const clearTimer = window.clearTimeout.bind(window)
    window.setTimeout = ((callback: TimerHandler, ms?: number, ...rest: unknown[]) => {
      if (ms !== restartMs || typeof callback !== 'function') return setTimer(callback, ms, ...rest)
      const id = setTimer(() => {
        pending.delete(id)
        ;(callback as () => void)()
      }, ms)
      pending.add(id)
      return id
    }) as typeof window.setTimeout
    window.clearTimeout = ((id?: number) => {
      pending.delete(id)
      clearTimer(id)
    }) as typeof window.clearTimeout
    w['__restartsPending'] = () => pending.size
  }, options.restartMs ?? null)
}

/** Forgets what was seen so far; the lines as they show now are the first seen. */
export async function resetSeen(page: Page): Promise<void> {
  await page.evaluate(() => (window as unknown as PageSide).__resetSeen())
}

export async function seen(page: Page): Promise<Seen> {
  return page.evaluate(() => {
    const { statuses, notices } = (window as unknown as PageSide).__seen
    return { statuses: [...statuses], notices: [...notices] }
  })
}

/** Waits until no settings restart is pending (the watch must count them). */
export async function restartsSettled(page: Page): Promise<void> {
  await page.waitForFunction(() => (window as unknown as PageSide).__restartsPending() === 0)
}

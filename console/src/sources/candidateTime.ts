// The times the readers put on candidates: local wall-clock minutes, YYYY-MM-DDTHH:MM.
import { localMinute } from '../log/records'

/** Above this a number is epoch milliseconds; below it, epoch seconds (year 5138 in seconds). */
const MILLISECONDS_FROM = 100_000_000_000

function two(text: string | number): string {
  return String(text).padStart(2, '0')
}

function epochNumber(value: unknown): number {
  if (typeof value === 'number') return value
  if (typeof value === 'string' && value.trim() !== '') return Number(value.trim())
  return Number.NaN
}

/** An epoch time in seconds or milliseconds as local time; the current time when there is none. */
export function timeFromEpoch(value: unknown, now: Date): string {
  const n = epochNumber(value)
  if (!Number.isFinite(n) || n === 0) return localMinute(now)
  const date = new Date(n > MILLISECONDS_FROM ? n : n * 1000)
  return Number.isNaN(date.getTime()) ? localMinute(now) : localMinute(date)
}

/** The local 24-hour clock time of a moment, HH:MM:SS, as the status lines show it. */
export function clockText(date: Date): string {
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`
}

const DATE = /(\d{4})[-/](\d{1,2})[-/](\d{1,2})/
const CLOCK = /(?<!\d)(\d{1,2}):(\d{2})(?::\d{2})?(?!\d)/

/**
 * A dashboard's time cell. A clock time alone is put on today's UTC date; a date followed by a
 * clock time is taken as it stands; anything else is the current local time.
 */
export function timeFromDashboardText(text: string | null | undefined, now: Date): string {
  const trimmed = typeof text === 'string' ? text.trim() : ''
  if (trimmed === '') return localMinute(now)
  const date = DATE.exec(trimmed)
  if (date === null) {
    const clock = CLOCK.exec(trimmed)
    if (clock === null) return localMinute(now)
    const today = `${now.getUTCFullYear()}-${two(now.getUTCMonth() + 1)}-${two(now.getUTCDate())}`
    return `${today}T${two(clock[1] ?? '')}:${clock[2] ?? ''}`
  }
  const clock = CLOCK.exec(trimmed.slice(date.index + date[0].length))
  if (clock === null) return localMinute(now)
  return `${date[1]}-${two(date[2] ?? '')}-${two(date[3] ?? '')}T${two(clock[1] ?? '')}:${clock[2] ?? ''}`
}

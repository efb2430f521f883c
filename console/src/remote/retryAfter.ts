// How long a busy service asks to be left alone (a 429's Retry-After), made safe to wait on.

/** Used when the reply names no usable wait (or the browser hides the header of a cross-origin reply). */
export const RETRY_AFTER_FALLBACK_MS = 10_000
/** A wait of a minute at least before trying again would be odd, of hours plain wrong: kept within this. */
export const RETRY_AFTER_MAX_MS = 10 * 60_000
export const RETRY_AFTER_MIN_MS = 1000

/**
 * The wait in milliseconds a Retry-After value asks for: whole seconds or an HTTP date. Missing,
 * unreadable or past values give the fallback; every wait is kept between one second and ten minutes.
 */
export function retryAfterMs(value: string | null | undefined, nowMs: number): number {
  const text = (value ?? '').trim()
  let ms: number | null = null
  if (/^\d{1,9}$/.test(text)) {
    ms = Number(text) * 1000
  } else if (text !== '') {
    const at = Date.parse(text)
    if (!Number.isNaN(at) && at > nowMs) ms = at - nowMs
  }
  if (ms === null) ms = RETRY_AFTER_FALLBACK_MS
  return Math.min(RETRY_AFTER_MAX_MS, Math.max(RETRY_AFTER_MIN_MS, ms))
}

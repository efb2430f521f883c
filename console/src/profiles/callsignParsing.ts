// Picking a callsign out of the free text that monitor sources deliver.
import { toHalfWidth } from '../log/callsign'

// Not anchored: "M.BG7ABC.R" or "BG7ABC 张三" give the callsign by themselves.
const CHINESE_CALLSIGN = /B[A-Z]\d[A-Z]{2,3}/
const ANY_CALLSIGN = /[A-Z0-9]{1,3}\d[A-Z]{1,4}/

function folded(text: string): string {
  return toHalfWidth(text).trim().toUpperCase()
}

/** The first Chinese amateur callsign in the text, else the first callsign of any country, else empty. */
export function extractCallsign(text: string): string {
  const upper = folded(text)
  return CHINESE_CALLSIGN.exec(upper)?.[0] ?? ANY_CALLSIGN.exec(upper)?.[0] ?? ''
}

/** What a monitor source's spelling of a callsign says about the station's device. */
export function deviceHint(callsign: string): string {
  const upper = folded(callsign)
  if (upper.startsWith('M.')) return 'M5（ESP32）'
  if (upper.startsWith('P.')) return 'Passport'
  if (upper.endsWith('.R')) return 'RedDV'
  return ''
}

// YSF radios send the callsign with the radio model glued on ("BG4ABCFT3D"); the station is the
// callsign without it.
import { callsignText } from '../log/callsign'

const CHINESE_CALLSIGN = /^B[A-Z]\d[A-Z]{2,3}$/
const RADIO_SUFFIX = /^(?:FTM?\d{1,4}[A-Z]{0,2}|\d{1,4}(?:D|DR|R)?|GPS|MOBILE|PORTABLE)$/

export function ysfBaseCallsign(text: string): string {
  const normal = callsignText(text, true)
  if (normal.includes('/')) return normal.split('/').find((part) => part !== '') ?? ''
  for (const cut of [6, 5]) {
    const head = normal.slice(0, cut)
    const rest = normal.slice(cut)
    if (rest !== '' && CHINESE_CALLSIGN.test(head) && RADIO_SUFFIX.test(rest)) return head
  }
  return normal
}

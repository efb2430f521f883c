// Turns the English place texts that monitor sources report into the Chinese form the nets write:
// province then city for China, country, state and city elsewhere.
import { CHINESE_CITIES, CHINESE_PROVINCES, COUNTRIES, US_STATES, WORLD_CITIES } from './placeTables'

/** Trims and turns every run of white space into one blank. */
export function collapse(text: string): string {
  return text.trim().replace(/\s+/g, ' ')
}

/** Lower-cases, then capitalises every a-z letter that follows neither a letter, a digit nor "_" ("xi'an" → "Xi'An"). */
export function titleCase(word: string): string {
  return collapse(word)
    .toLowerCase()
    .replace(/(?<![\p{L}\p{N}_])[a-z]/gu, (letter) => letter.toUpperCase())
}

/** The Chinese name of a world city, found as written or title-cased; else the text itself. */
export function worldCityName(text: string): string {
  return WORLD_CITIES.get(text) ?? WORLD_CITIES.get(titleCase(text)) ?? text
}

// Callsigns of mainland China all begin with B and a letter or digit.
const CHINESE_CALLSIGN = /^B[A-Z0-9]/i
const NAMES_CHINA = /\b(?:china|cn|prc)\b/i
const LOCATOR_START = /^[A-R]{2}\d{2}/i
const DROPPED_WORDS = new Set(['china', 'cn', 'prc', 'p.r.china'])
const CHINESE_PROVINCE_NAMES = new Set(CHINESE_PROVINCES.values())

function joinPresent(parts: readonly string[]): string {
  return parts.filter((part) => part !== '').join(' ')
}

/** A place text in the form the nets write; `callsign` is the station's, possibly empty. */
export function normaliseQth(text: string, callsign: string): string {
  const collapsed = collapse(text)
  if (collapsed === '') return ''
  if (CHINESE_CALLSIGN.test(callsign.trim()) || NAMES_CHINA.test(collapsed)) return chineseQth(collapsed)

  const parts = collapsed.split(',').map(collapse).filter((part) => part !== '')
  const [first = '', second, third] = parts
  if (second !== undefined) {
    const city = worldCityName(first)
    if (LOCATOR_START.test(second)) return first.toUpperCase() === 'BOGOTA' ? `哥伦比亚 ${city}` : city
    const country = COUNTRIES.get(second)
    if (country !== undefined && third === undefined) return `${country} ${city}`
    const thirdName = third === undefined ? '' : (COUNTRIES.get(third) ?? third)
    return joinPresent([thirdName, US_STATES.get(second) ?? second, city])
  }

  const words = collapsed.split(' ')
  const last = words[words.length - 1] ?? ''
  const rest = words.slice(0, -1).join(' ')
  const state = US_STATES.get(last)
  if (state !== undefined) return joinPresent(['美国', state, worldCityName(rest)])
  const country = COUNTRIES.get(last)
  if (country !== undefined) return joinPresent([country, worldCityName(rest)])
  return WORLD_CITIES.get(collapsed) ?? collapsed
}

function chineseName(word: string): string {
  // As written first: "Xi'an" is a key that title-casing ("Xi'An") would never reach.
  for (const form of [word, titleCase(word)]) {
    const name = CHINESE_PROVINCES.get(form) ?? CHINESE_CITIES.get(form)
    if (name !== undefined) return name
  }
  return word
}

/** The Chinese form of a place in China: "Shenzhen, Guangdong, China" → "广东省 深圳市". */
export function chineseQth(text: string): string {
  const collapsed = collapse(text.replace(/,/g, ' '))
  if (collapsed === '') return ''
  const words = collapsed
    .split(' ')
    .filter((word) => !DROPPED_WORDS.has(word.toLowerCase()))
    .map(chineseName)
  const province = words.find((word) => CHINESE_PROVINCE_NAMES.has(word))
  const city = words.find((word) => word.endsWith('市') && word !== province)
  if (province !== undefined && city !== undefined) return `${province} ${city}`
  return words.length > 0 ? words.join(' ') : collapsed
}

// The net activity: its header, its id, the storage keys of the console, and reading a stored
// header and log back without ever losing what was stored.

import type { KeyValueStore } from '../platform/keyValueStore'
import { normaliseRecordList, toSerial } from './records'
import type { ActivityInfo, Bilingual, CheckinRecord, Language } from './types'

// ---- storage keys: every key the console writes ----

export const RECORDS_KEY = 'corvane-records-v1'
export const ACTIVITY_KEY = 'corvane-activity-config-v1'
export const CURRENT_ACTIVITY_ID_KEY = 'corvane-current-activity-id'
export const LANGUAGE_KEY = 'corvane-language-v1'
export const PROFILES_KEY = 'corvane-profiles-v1'
export const PROFILE_SYNC_KEY = 'corvane-profile-sync-v1'
export const MONITOR_CONFIG_KEY = 'corvane-vornik-config-v1'
export const CLIENT_TELEMETRY_KEY = 'corvane-client-telemetry-v1'
export const INSTALL_ID_KEY = 'corvane-install-id-v1'
export const GRID_ADDRESS_CACHE_KEY = 'corvane-grid-address-cache-v1'
export const BEFORE_UPDATE_BACKUP_KEY = 'ham-before-update-backup'
/** "true" while the regulars list under the candidate queue is folded away. */
export const REGULARS_FOLDED_KEY = 'corvane-regulars-folded-v1'

/** Id sent out for the activity that has none. */
export const DEFAULT_ACTIVITY_WIRE_ID = 'default'

/** A per-activity key: the base key alone for the default activity, else base key, ":" and the id. */
export function activityScopedKey(baseKey: string, activityId: string | null): string {
  return activityId === null || activityId === '' ? baseKey : `${baseKey}:${activityId}`
}

export function recordsKey(activityId: string | null): string {
  return activityScopedKey(RECORDS_KEY, activityId)
}

export function activityKey(activityId: string | null): string {
  return activityScopedKey(ACTIVITY_KEY, activityId)
}

// ---- the header ----

function two(n: number): string {
  return String(n).padStart(2, '0')
}

/** "台网活动 2024-05-01" or "Net Activity 2024-05-01", in the local date of `date`. */
export function defaultActivityName(language: Language, date: Date): string {
  const day = `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`
  return language === 'en' ? `Net Activity ${day}` : `台网活动 ${day}`
}

export function defaultActivity(language: Language, date: Date): ActivityInfo {
  return {
    name: defaultActivityName(language, date),
    controlCallsign: '',
    controlQth: '',
    controlDevice: '',
    controlAntenna: '',
    controlPower: '',
    serialStart: 1,
    nextSerial: null,
  }
}

/** The stored JSON of a header: the eight fields, nothing else. */
export function serialiseActivity(activity: ActivityInfo): string {
  return JSON.stringify({
    name: activity.name,
    controlCallsign: activity.controlCallsign,
    controlQth: activity.controlQth,
    controlDevice: activity.controlDevice,
    controlAntenna: activity.controlAntenna,
    controlPower: activity.controlPower,
    serialStart: activity.serialStart,
    nextSerial: activity.nextSerial,
  })
}

function storedText(value: unknown): string {
  if (typeof value === 'string') return value
  if (typeof value === 'number' && Number.isFinite(value)) return String(value)
  return ''
}

function parseJson(text: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(text) as unknown }
  } catch {
    return { ok: false }
  }
}

export interface RestoredActivity {
  activity: ActivityInfo
  /** The stored text was there but was not a JSON object: the caller keeps it aside. */
  unreadable: boolean
}

/**
 * The header from its stored text. Field by field, what is missing or unusable falls back to its
 * default; `defaultName` is the name already in place (made at start with today's date).
 */
export function restoreActivity(stored: string | null, defaultName: string): RestoredActivity {
  let source: Record<string, unknown> = {}
  let unreadable = false
  if (stored !== null) {
    const parsed = parseJson(stored)
    if (parsed.ok && typeof parsed.value === 'object' && parsed.value !== null && !Array.isArray(parsed.value)) {
      source = parsed.value as Record<string, unknown>
    } else {
      unreadable = true
    }
  }
  const name = storedText(source.name)
  return {
    activity: {
      name: name !== '' ? name : defaultName,
      controlCallsign: storedText(source.controlCallsign),
      controlQth: storedText(source.controlQth),
      controlDevice: storedText(source.controlDevice),
      controlAntenna: storedText(source.controlAntenna),
      controlPower: storedText(source.controlPower),
      serialStart: toSerial(source.serialStart) ?? 1,
      nextSerial: toSerial(source.nextSerial),
    },
    unreadable,
  }
}

export interface RestoredRecords {
  records: CheckinRecord[]
  /** The stored text was there but was not a JSON array: the log starts empty. */
  unreadable: boolean
  /** Entries of a stored array that were not records and were left out. */
  skipped: number
}

/** The log from its stored text, normalised with the restored serial start. */
export function restoreRecords(stored: string | null, serialStart: unknown, newId: () => string): RestoredRecords {
  if (stored === null) return { records: [], unreadable: false, skipped: 0 }
  const parsed = parseJson(stored)
  if (!parsed.ok || !Array.isArray(parsed.value)) return { records: [], unreadable: true, skipped: 0 }
  const { records, skipped } = normaliseRecordList(parsed.value, serialStart, newId)
  return { records, unreadable: false, skipped }
}

// ---- keeping unreadable text ----

/**
 * Copies a stored text that cannot be used to a key of its own, before anything can write over the
 * original key, and returns that key. The original key stays as it is until the next write.
 */
export function keepAside(store: KeyValueStore, key: string, text: string, now: Date): string {
  const base = `${key}:unreadable-${now.toISOString()}`
  let aside = base
  for (let n = 2; store.get(aside) !== null; n += 1) aside = `${base}-${n}`
  store.set(aside, text)
  return aside
}

export function unreadableLogNotice(asideKey: string): Bilingual {
  return {
    zh: `本地保存的点名日志无法读取，已从空白日志开始；原文已另存为 ${asideKey}`,
    en: `The stored check-in log could not be read, so the log starts empty; its text was kept under ${asideKey}.`,
  }
}

export function skippedEntriesNotice(skipped: number, asideKey: string): Bilingual {
  return {
    zh: `本地保存的点名日志中有 ${skipped} 条无法读取的条目已跳过；原文已另存为 ${asideKey}`,
    en: `${skipped} unreadable ${skipped === 1 ? 'entry' : 'entries'} of the stored check-in log skipped; its text was kept under ${asideKey}.`,
  }
}

export function unreadableHeaderNotice(asideKey: string): Bilingual {
  return {
    zh: `本地保存的台网活动信息无法读取，已使用默认值；原文已另存为 ${asideKey}`,
    en: `The stored net header could not be read, so defaults are used; its text was kept under ${asideKey}.`,
  }
}

export const STORE_WRITE_FAILED_NOTICE: Bilingual = {
  zh: '本地存储写入失败：更改暂存在内存中，下次更改时会再次保存',
  en: 'Local storage refused a write: changes are kept in memory and saved again with the next change.',
}

export const NEW_ACTIVITY_NOTICE: Bilingual = {
  zh: '已新建空白点名日志',
  en: 'New blank check-in log created.',
}

// ---- the activity id ----

export const OWN_SERVER_PORT = '37175'

/** True when the page comes from the program's own local server. */
export function isOwnServer(href: string): boolean {
  let url: URL
  try {
    url = new URL(href)
  } catch {
    return false
  }
  return (url.hostname === '127.0.0.1' || url.hostname === 'localhost') && url.port === OWN_SERVER_PORT
}

/**
 * The activity to open: the page's `activity` parameter; else, on the program's own server, the
 * stored current id; else none (the default activity). The parameter "default", the name the
 * default activity goes by outside the console, opens the default activity: without it, that
 * activity could not be reached by any address once New has stored a current id.
 */
export function chooseActivityId(href: string, store: KeyValueStore): string | null {
  let url: URL | null = null
  try {
    url = new URL(href)
  } catch {
    url = null
  }
  const fromAddress = url?.searchParams.get('activity') ?? ''
  if (fromAddress === DEFAULT_ACTIVITY_WIRE_ID) return null
  if (fromAddress !== '') return fromAddress
  if (isOwnServer(href)) {
    const stored = store.get(CURRENT_ACTIVITY_ID_KEY)?.trim() ?? ''
    if (stored !== '') return stored
  }
  return null
}

/** The page address carrying `activity` = id, other parameters and the fragment unchanged. */
export function withActivityParam(href: string, activityId: string): string {
  const url = new URL(href)
  url.searchParams.set('activity', activityId)
  return url.toString()
}

export function hasActivityParam(href: string): boolean {
  try {
    return new URL(href).searchParams.has('activity')
  } catch {
    return false
  }
}

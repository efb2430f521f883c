// The monitor settings: defaults, how a stored document is read back, and the pure decisions the
// panel takes when they change.
import type { Bilingual, Language } from '../log/types'
import { catalogEntry, DEFAULT_HEADING, isSourceValue, sourceFieldLabelOf } from './catalog'
import { dotLocalWarning, hasTypedScheme, normalizeDeviceAddress, protocolFromAddress } from './deviceAddress'
import type { MonitorSourceConfig, NetworkTarget, SourceValue } from './types'

export const MONITOR_CONFIG_KEY = 'corvane-vornik-config-v1'

export const DEFAULT_MMDVM_HOST = '192.168.31.119'
/** The MMDVM default of earlier versions; a stored copy of it is treated as never chosen. */
const FORMER_MMDVM_DEFAULT = '192.168.3.65'

export function defaultMonitorConfig(): MonitorSourceConfig {
  return {
    source: 'vornik',
    host: '',
    mmdvmHost: DEFAULT_MMDVM_HOST,
    mmdvmTimeslot: 'all',
    hamboxHost: '192.168.31.120',
    bmTalkgroup: '46001',
    networkTarget: '',
    protocol: 'ws',
    fromCallsign: '',
    autoRefresh: false,
  }
}

/** Every field of the settings; a change of any of them restarts monitoring. */
export const WATCHED_FIELDS = [
  'source',
  'host',
  'mmdvmHost',
  'mmdvmTimeslot',
  'hamboxHost',
  'bmTalkgroup',
  'networkTarget',
  'protocol',
  'autoRefresh',
  'fromCallsign',
] as const satisfies readonly (keyof MonitorSourceConfig)[]

function storedText(value: unknown): string {
  if (typeof value === 'string') return value
  // A number (a talkgroup written by hand) is still the operator's choice.
  if (typeof value === 'number' && Number.isFinite(value)) return String(value)
  return ''
}

function textOr(value: unknown, fallback: string): string {
  const text = storedText(value)
  return text === '' ? fallback : text
}

/** Reads the stored document; anything missing or unreadable takes its default, nothing is reported. */
export function loadMonitorConfig(text: string | null): MonitorSourceConfig {
  const defaults = defaultMonitorConfig()
  if (text === null) return defaults
  let stored: unknown
  try {
    stored = JSON.parse(text)
  } catch {
    return defaults
  }
  if (typeof stored !== 'object' || stored === null || Array.isArray(stored)) return defaults
  const s = stored as Record<string, unknown>

  const host = textOr(s['host'], defaults.host)
  const mmdvmHost = storedText(s['mmdvmHost'])
  const timeslot = s['mmdvmTimeslot']
  const protocol = s['protocol']
  return {
    source: isSourceValue(s['source']) ? s['source'] : 'vornik',
    host,
    mmdvmHost: mmdvmHost === '' || mmdvmHost === FORMER_MMDVM_DEFAULT ? defaults.mmdvmHost : mmdvmHost,
    mmdvmTimeslot: timeslot === 'TS1' || timeslot === 'TS2' ? timeslot : 'all',
    hamboxHost: textOr(s['hamboxHost'], defaults.hamboxHost),
    bmTalkgroup: textOr(s['bmTalkgroup'], defaults.bmTalkgroup),
    networkTarget: textOr(s['networkTarget'], defaults.networkTarget),
    protocol: protocol === 'ws' || protocol === 'wss' ? protocol : protocolFromAddress(host, 'ws'),
    fromCallsign: textOr(s['fromCallsign'], defaults.fromCallsign),
    autoRefresh: Boolean(s['autoRefresh']),
  }
}

/** The whole settings as JSON, fields in the order of the defaults whatever order the object has. */
export function serialiseMonitorConfig(config: Readonly<MonitorSourceConfig>): string {
  const out: Record<string, unknown> = {}
  for (const field of Object.keys(defaultMonitorConfig()) as (keyof MonitorSourceConfig)[]) out[field] = config[field]
  return JSON.stringify(out)
}

/** The sources that refresh on their own whatever the Auto box says. */
const ALWAYS_AUTO: ReadonlySet<SourceValue> = new Set<SourceValue>(['mmdvm', 'hambox', 'bm', 'ysf', 'dstar'])

export function isAlwaysAuto(source: SourceValue): boolean {
  return ALWAYS_AUTO.has(source)
}

export function hasNetworkTargets(source: SourceValue): boolean {
  return catalogEntry(source).addressKind === 'network'
}

/** The chosen target when it is offered, else the first offered one; unchanged while nothing is offered. */
export function validNetworkTarget(current: string, targets: readonly NetworkTarget[]): string {
  if (targets.length === 0 || targets.some((t) => t.value === current)) return current
  return targets[0]?.value ?? current
}

/** The address the current source would read; empty means there is nothing to refresh automatically. */
export function sourceAddress(config: Readonly<MonitorSourceConfig>): string {
  switch (catalogEntry(config.source).addressKind) {
    case 'bm':
      return config.bmTalkgroup.trim()
    case 'mmdvm':
      return normalizeDeviceAddress(config.mmdvmHost)
    case 'hambox':
      return normalizeDeviceAddress(config.hamboxHost)
    case 'network':
      return config.networkTarget.trim()
    case 'placeholder':
      return ''
    default:
      return normalizeDeviceAddress(config.host)
  }
}

export const REFRESH_INTERVAL_MS: Readonly<Partial<Record<SourceValue, number>>> = {
  mmdvm: 3000,
  hambox: 3000,
  ysf: 15000,
  vornik: 10000,
  dstar: 10000,
}

/** The protocol that a newly typed host asks for, or null when the host names no scheme. */
export function protocolForHostChange(previousHost: string, host: string, protocol: string): 'ws' | 'wss' | null {
  if (host === previousHost || !hasTypedScheme(host)) return null
  const derived = protocolFromAddress(host, protocol)
  return derived === protocol ? null : derived
}

export function watchedFieldsEqual(a: Readonly<MonitorSourceConfig>, b: Readonly<MonitorSourceConfig>): boolean {
  return WATCHED_FIELDS.every((field) => a[field] === b[field])
}

export const NETWORK_HINT: Bilingual = {
  zh: '通过网络获取公开 Dashboard 数据，延迟较大或非实时更新！建议使用本地版监听 MMDVM。',
  en: 'Public Dashboard data fetched over the network may have significant latency or may not update in real time. Use the local edition with MMDVM monitoring.',
}

/** The hint line above the recent list; null when there is none. */
export function monitorHint(config: Readonly<MonitorSourceConfig>): Bilingual | null {
  if (config.source === 'ysf' || config.source === 'dstar') return NETWORK_HINT
  if (config.source === 'vornik' && normalizeDeviceAddress(config.host) !== '') {
    const warning = dotLocalWarning(config.host)
    return warning === '' ? null : { zh: warning, en: warning }
  }
  return null
}

/** The heading a restart puts above the recent list, before the reader names its repeater or server. */
export function defaultHeading(config: Readonly<MonitorSourceConfig>, language: Language): string {
  const entry = catalogEntry(config.source)
  switch (entry.addressKind) {
    case 'mmdvm':
      return 'MMDVM Last Heard'
    case 'hambox':
      return 'HAMBOX Last Heard'
    case 'bm':
      return `BrandMeister TG${config.bmTalkgroup}`
    case 'network':
      return sourceFieldLabelOf(entry.value, language)
    default:
      return language === 'en' ? DEFAULT_HEADING.en : DEFAULT_HEADING.zh
  }
}

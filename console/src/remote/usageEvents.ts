// Anonymous usage events: the permission, the install id and the payload of one event.
// Framework-free; the console's state reaches the payload only through `UsageContext`.
import { callsignText } from '../log/callsign'
import { CLIENT_TELEMETRY_KEY, INSTALL_ID_KEY } from '../log/activity'
import { DISPLAY_VERSION } from '../log/shell/product'
import type { Bilingual } from '../log/types'
import type { KeyValueStore } from '../platform/keyValueStore'

export { CLIENT_TELEMETRY_KEY as TELEMETRY_KEY, INSTALL_ID_KEY }
export const APP_ACTIVE_INTERVAL_MS = 600_000
export const APP_VERSION = DISPLAY_VERSION
export const BUILD_NAME = 'production'

export type UsageEdition = 'desktop' | 'local-web' | 'public-web' | 'desktop-web'

/**
 * Members that would tie an event to a person: the net's control callsign, the database
 * registration callsign, the activity name (and the file name made from it), which operators fill
 * with their callsign or club, and the activity id, which the server save sends together with the
 * operator's callsign. They are never sent, whoever passes them.
 */
export const PERSONAL_MEMBERS: ReadonlySet<string> = new Set(['activityId', 'controlCallsign', 'profileCallsign', 'activityName', 'filename'])

/** What the About dialog says is sent, beside its check box. */
export const usageTexts = {
  whatIsSent: {
    zh: '发送内容：软件版本、运行方式、系统平台、界面语言、随机安装编号、记录条数、监听源类型、是否已注册呼号数据库、使用时长和用到的功能；不含呼号、QTH、日志内容、活动名称和文件名。',
    en: 'Sent: program version, edition, platform, language, a random installation id, number of records, monitor source kind, whether the callsign database is registered, time in use and the features used; never callsigns, QTHs, log contents, activity or file names.',
  },
} as const satisfies Record<string, Bilingual>

/** Reporting is allowed unless the stored text is exactly "false". */
export function usageAllowed(stored: string | null): boolean {
  return stored !== 'false'
}

export function storeUsagePermission(store: KeyValueStore, allowed: boolean): void {
  store.set(CLIENT_TELEMETRY_KEY, allowed ? 'true' : 'false')
}

/** Where the page came from: a file, this machine, the public check-in page, or another web host. */
export function usageEdition(href: string): UsageEdition {
  let url: URL
  try {
    url = new URL(href)
  } catch {
    return 'desktop-web'
  }
  if (url.protocol === 'file:') return 'desktop'
  const host = url.hostname.toLowerCase()
  if (host === 'localhost' || host === '127.0.0.1' || host === '[::1]' || host.endsWith('.local')) return 'local-web'
  if (url.pathname === '/checkin' || url.pathname.startsWith('/checkin/')) return 'public-web'
  return 'desktop-web'
}

/** Sync switched on with usable credentials: a registration callsign and a key of 32 characters or more. */
export function usageRegistered(enabled: boolean, registrationCallsign: string, key: string): boolean {
  return enabled && callsignText(registrationCallsign, false) !== '' && key.trim().length >= 32
}

/** Whole seconds since the page was loaded, never negative. */
export function durationSeconds(elapsedMs: number): number {
  if (!Number.isFinite(elapsedMs) || elapsedMs <= 0) return 0
  return Math.round(elapsedMs / 1000)
}

export interface InstallIdSources {
  /** A random version-4 UUID source, or null where the view offers none. */
  uuid: (() => string) | null
  nowMs(): number
  /** A number in [0, 1). */
  random(): number
}

/** The id for a view without a UUID source: "ham-", the time in base 36, "-", 8 random base-36 characters. */
export function fallbackInstallId(nowMs: number, random: () => number): string {
  let tail = ''
  for (let i = 0; i < 8; i++) tail += Math.min(35, Math.floor(random() * 36)).toString(36)
  return `ham-${Math.max(0, Math.floor(nowMs)).toString(36)}-${tail}`
}

/** The stored install id; a new one is made and stored only when the key is missing (or holds nothing). */
export function installId(store: KeyValueStore, sources: InstallIdSources): string {
  const stored = store.get(INSTALL_ID_KEY)
  if (stored !== null && stored.trim() !== '') return stored
  const id = sources.uuid !== null ? sources.uuid() : fallbackInstallId(sources.nowMs(), sources.random)
  try {
    store.set(INSTALL_ID_KEY, id)
  } catch {
    // an id that cannot be kept is still good for this page
  }
  return id
}

/** The console's state as the common members need it, read at the moment of the event. */
export interface UsageContext {
  href(): string
  /** The platform name the view reports; empty when none. */
  platform(): string
  language(): 'zh' | 'en'
  installId(): string
  recordCount(): number
  registered(): boolean
  source(): string
  /** Milliseconds since the page was loaded. */
  elapsedMs(): number
}

export interface UsagePayload {
  event: string
  client: { appVersion: string; build: string; platform: string; edition: UsageEdition; language: 'zh' | 'en'; installId: string }
  recordCount: number
  registered: boolean
  source: string
  durationSeconds: number
  [extra: string]: unknown
}

/**
 * The payload: the common members in their order, then the extras; an extra named like a common
 * member replaces its value in place. Personal members are left out of both.
 */
export function buildUsagePayload(ctx: UsageContext, event: string, extras: Readonly<Record<string, unknown>> = {}): UsagePayload {
  const payload: UsagePayload = {
    event,
    client: {
      appVersion: APP_VERSION,
      build: BUILD_NAME,
      platform: ctx.platform(),
      edition: usageEdition(ctx.href()),
      language: ctx.language(),
      installId: ctx.installId(),
    },
    recordCount: ctx.recordCount(),
    registered: ctx.registered(),
    source: ctx.source(),
    durationSeconds: durationSeconds(ctx.elapsedMs()),
  }
  for (const [name, value] of Object.entries(extras)) {
    if (!PERSONAL_MEMBERS.has(name)) payload[name] = value
  }
  return payload
}

/**
 * The extras of the events the console reports, as their callers pass them. `registered` is the
 * common member of the same value, so no caller has to know it.
 */
export const usageExtras = {
  newActivity: () => ({ action: 'new-activity' }),
  sourceChange: (source: string, previousSource: string) => ({
    action: 'source-change',
    source,
    previousSource,
    proxyEnabled: false,
  }),
  syncToggle: (enabled: boolean) => ({ enabled }),
  localExport: (format: 'excel' | 'adif', silent: boolean) => ({
    localFile: true,
    silent,
    format,
  }),
} as const

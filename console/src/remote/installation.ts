// The installation's settings as the console uses them: read once at start from the host, which
// takes them from config/installation.json and the environment. A console that the host does not
// serve (or a host that cannot answer) runs on the same file's values, built in here.
import builtInFile from '../../../config/installation.json'
import {
  BUILT_IN_REFLECTORS,
  reflectorProblemOf,
  reflectorTablesOf,
  type ReflectorProblem,
  type ReflectorTables,
} from '../sources/network/reflectorTables'

export interface InstallationSettings {
  /** Base address of the remote service, its leading path included; empty: not configured. */
  remoteBase: string
  /** Base address of the BrandMeister last-heard feed; empty: not configured. */
  brandmeisterFeedBase: string
  /** Address of the public YSF reflector directory page; empty: not configured. */
  ysfDirectoryUrl: string
  /** Base address of the grid-to-address service; empty: not configured. */
  gridServiceBase: string
  /** Base address of the position service; empty: not configured. */
  positionServiceBase: string
  /** The maker's download page, linked from the update row. */
  downloadPage: string
  /** Who the exported log's footer names for support. */
  supportContact: string
  /** Host names a download page of the update notice may use. */
  updateHosts: string[]
  /** The YSF and D-Star reflector tables: the installation's file, else config/reflectors.json. */
  reflectors: ReflectorTables
  /** The installation's reflector file the host did not use, and why; null: nothing to say. */
  reflectorsProblem: ReflectorProblem | null
}

export const INSTALLATION_PATH = '/api/installation'
/** The host answers at once; a start-up never waits long for it. */
export const INSTALLATION_TIMEOUT_MS = 3000

type TextKey = Exclude<keyof InstallationSettings, 'updateHosts' | 'reflectors' | 'reflectorsProblem'>

// Bases get paths appended, so their trailing "/" goes; full addresses keep theirs.
const TEXT_KEYS: ReadonlyArray<{ key: TextKey; base: boolean }> = [
  { key: 'remoteBase', base: true },
  { key: 'brandmeisterFeedBase', base: true },
  { key: 'ysfDirectoryUrl', base: false },
  { key: 'gridServiceBase', base: true },
  { key: 'positionServiceBase', base: true },
  { key: 'downloadPage', base: false },
  { key: 'supportContact', base: false },
]

const NOTHING_CONFIGURED: InstallationSettings = {
  remoteBase: '',
  brandmeisterFeedBase: '',
  ysfDirectoryUrl: '',
  gridServiceBase: '',
  positionServiceBase: '',
  downloadPage: '',
  supportContact: '',
  updateHosts: [],
  reflectors: BUILT_IN_REFLECTORS,
  reflectorsProblem: null,
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

function cleanText(text: string, base: boolean): string {
  const trimmed = text.trim()
  return base ? trimmed.replace(/\/+$/, '') : trimmed
}

/**
 * The settings in `value` (the host's reply or the built-in file), each member that is missing or
 * of another type taken from `defaults`; other members are dropped. An empty text is kept: it
 * switches that service off. A reply whose `ok` is false carries no settings.
 */
export function normaliseInstallation(value: unknown, defaults: InstallationSettings): InstallationSettings {
  const settings: InstallationSettings = { ...defaults, updateHosts: [...defaults.updateHosts] }
  if (!isObject(value) || value.ok === false) return settings
  for (const { key, base } of TEXT_KEYS) {
    const member = value[key]
    if (typeof member === 'string') settings[key] = cleanText(member, base)
  }
  const hosts = value.updateHosts
  if (Array.isArray(hosts)) {
    settings.updateHosts = hosts.filter((h): h is string => typeof h === 'string').map((h) => h.trim()).filter((h) => h !== '')
  }
  settings.reflectors = reflectorTablesOf(value.reflectors) ?? defaults.reflectors
  if ('reflectorsProblem' in value) settings.reflectorsProblem = reflectorProblemOf(value.reflectorsProblem)
  return settings
}

/** config/installation.json as it was when the console was built. */
export const BUILT_IN_INSTALLATION: Readonly<InstallationSettings> = Object.freeze(
  normaliseInstallation(builtInFile, NOTHING_CONFIGURED),
)

export interface InstallationReply {
  status: number
  text(): Promise<string>
}

export type InstallationFetch = (url: string, init: { cache: 'no-store'; signal: AbortSignal }) => Promise<InstallationReply>

export interface InstallationTimers {
  setTimeout(callback: () => void, ms: number): unknown
  clearTimeout(handle: unknown): void
}

export interface LoadInstallationOptions {
  fetch: InstallationFetch
  timers: InstallationTimers
  /** Where the host answers; the page's own server by default. */
  url?: string
  timeoutMs?: number
}

/**
 * The settings the host gives, or the built-in ones when it cannot be asked: an error, a time-out,
 * a status other than 200, or a body that is not a JSON object (a server that is not the host
 * answers with a page). Never fails.
 */
export async function loadInstallation(options: LoadInstallationOptions): Promise<InstallationSettings> {
  const controller = new AbortController()
  const timer = options.timers.setTimeout(() => controller.abort(), options.timeoutMs ?? INSTALLATION_TIMEOUT_MS)
  try {
    const reply = await options.fetch(options.url ?? INSTALLATION_PATH, { cache: 'no-store', signal: controller.signal })
    if (reply.status !== 200) return normaliseInstallation(null, BUILT_IN_INSTALLATION)
    return normaliseInstallation(JSON.parse(await reply.text()), BUILT_IN_INSTALLATION)
  } catch {
    return normaliseInstallation(null, BUILT_IN_INSTALLATION)
  } finally {
    options.timers.clearTimeout(timer)
  }
}

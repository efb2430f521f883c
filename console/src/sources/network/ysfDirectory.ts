// The YSF reflectors the console offers. The public directory is read once per start (its page,
// else its CSV download, else the built-in fallback), but only the verified reflectors are offered:
// their dashboards are the ones the remote service reads.
import type { NetworkTarget } from '../types'
import { isSuccess, type HostFetch } from './hostRequests'
import { BUILT_IN_REFLECTORS, type ReflectorTables, type YsfTableRow } from './reflectorTables'

/** A table row as the directory gives it; its number has five digits, zero-padded. */
export interface YsfReflector extends YsfTableRow {
  /** "YSF-" and the number. */
  id: string
  /** Only the directory page says how many are connected. */
  connectedUsers?: number
}

export type DashboardStatus = 'verified' | 'unverified' | 'no-link'

export interface YsfTarget extends YsfReflector, NetworkTarget {
  dashboardStatus: DashboardStatus
}

/** The directory page is read through the host, which gives up on it after 9 s. */
export const DIRECTORY_TIMEOUT_MS = 9000
export const PROXY_PATH = '/mmdvm-proxy'

const YSF_ID = /^YSF-\d{5}$/i

export function reflectorNumber(text: string): string {
  return text.replace(/\D/g, '').padStart(5, '0')
}

export function reflectorOf(row: YsfTableRow): YsfReflector {
  const number = reflectorNumber(row.number)
  return { ...row, number, id: `YSF-${number}` }
}

/** The verified dashboards by reflector id: these win over a directory's address. */
export function verifiedDashboards(tables: ReflectorTables): ReadonlyMap<string, string> {
  return new Map(tables.ysfVerified.map((row) => { const r = reflectorOf(row); return [r.id, r.dashboardUrl] }))
}

const BUILT_IN_DASHBOARDS = verifiedDashboards(BUILT_IN_REFLECTORS)

function collapse(text: string | null | undefined): string {
  return (text ?? '').replace(/\s+/g, ' ').trim()
}

interface CellField {
  name: 'name' | 'description' | 'host' | 'port' | 'dmr2ysf' | 'connectedUsers'
  label: RegExp
  position: number
}

const CELL_FIELDS: readonly CellField[] = [
  { name: 'name', label: /refl.*name/i, position: 1 },
  { name: 'description', label: /description/i, position: 2 },
  { name: 'host', label: /hostname|host\/ip/i, position: 3 },
  { name: 'port', label: /port/i, position: 4 },
  { name: 'dmr2ysf', label: /dmr2ysf/i, position: 5 },
  { name: 'connectedUsers', label: /connected users/i, position: 6 },
]

function labelled(cells: readonly Element[], label: RegExp): Element | undefined {
  return cells.find((cell) => label.test(cell.getAttribute('data-label') ?? ''))
}

function linkOf(cell: Element, pageUrl: string): string {
  const href = cell.querySelector('a[href]')?.getAttribute('href')?.trim() ?? ''
  if (href === '') return ''
  try {
    return new URL(href, pageUrl).href
  } catch {
    return href
  }
}

function usersOf(text: string): number {
  const n = Number(text.replace(/[,\s]/g, ''))
  return text === '' || !Number.isFinite(n) ? 0 : n
}

/** The reflectors of the directory page's tables: cells by their `data-label`, else by position. */
export function parseDirectoryPage(doc: Document, pageUrl = ''): YsfReflector[] {
  const found: YsfReflector[] = []
  for (const row of Array.from(doc.querySelectorAll('tr'))) {
    const cells = Array.from(row.children).filter((cell) => cell.tagName.toUpperCase() === 'TD')
    const idCell = labelled(cells, /reflector id/i) ?? cells[0]
    if (idCell === undefined) continue
    const id = collapse(idCell.textContent)
    if (!YSF_ID.test(id)) continue
    const text = (field: CellField): string => collapse((labelled(cells, field.label) ?? cells[field.position])?.textContent)
    const [name, description, host, port, dmr2ysf, users] = CELL_FIELDS.map(text)
    const number = reflectorNumber(id)
    found.push({
      number,
      id: `YSF-${number}`,
      name: name ?? '',
      description: description ?? '',
      host: host ?? '',
      port: port ?? '',
      dmr2ysf: dmr2ysf ?? '',
      dashboardUrl: linkOf(idCell, pageUrl),
      connectedUsers: usersOf(users ?? ''),
    })
  }
  return found
}

/** One CSV line's fields: commas inside double quotes do not split, two quotes there are one. */
export function splitCsvLine(line: string): string[] {
  const fields: string[] = []
  let current = ''
  let quoted = false
  for (let i = 0; i < line.length; i++) {
    const ch = line[i]
    if (ch === '"') {
      if (quoted && line[i + 1] === '"') {
        current += '"'
        i++
      } else {
        quoted = !quoted
      }
    } else if (ch === ',' && !quoted) {
      fields.push(current)
      current = ''
    } else {
      current += ch
    }
  }
  fields.push(current)
  return fields.map((f) => f.trim())
}

/** The reflectors of the CSV download: a heading line, then number, name, description, host, port, DMR2YSF. */
export function parseDirectoryCsv(text: string): YsfReflector[] {
  const found: YsfReflector[] = []
  for (const line of text.split(/\r?\n/).slice(1)) {
    const fields = splitCsvLine(line)
    const [first = '', name = '', description = '', host = '', port = '', dmr2ysf = ''] = fields
    if (fields.length < 5 || first === '') continue
    const number = reflectorNumber(first)
    found.push({ number, id: `YSF-${number}`, name, description, host, port, dmr2ysf, dashboardUrl: '' })
  }
  return found
}

export function dashboardStatusOf(reflector: YsfReflector, verified: ReadonlyMap<string, string> = BUILT_IN_DASHBOARDS): DashboardStatus {
  if (verified.has(reflector.id)) return 'verified'
  return reflector.dashboardUrl !== '' ? 'unverified' : 'no-link'
}

export function ysfLabel(reflector: YsfReflector): string {
  const label = `${reflector.id} · ${reflector.name}`
  return reflector.description !== '' ? `${label} · ${reflector.description}` : label
}

/**
 * The offered targets: the tables' verified reflectors, then the directory, only the verified
 * ones, the first record of an id kept (so the table's one), in number order.
 */
export function ysfTargets(directory: readonly YsfReflector[], tables: ReflectorTables = BUILT_IN_REFLECTORS): YsfTarget[] {
  const verified = verifiedDashboards(tables)
  const seen = new Set<string>()
  const targets: YsfTarget[] = []
  for (const reflector of [...tables.ysfVerified.map(reflectorOf), ...directory]) {
    if (seen.has(reflector.id)) continue
    seen.add(reflector.id)
    const dashboardStatus = dashboardStatusOf(reflector, verified)
    if (dashboardStatus !== 'verified') continue
    const target: YsfTarget = { ...reflector, dashboardStatus, value: reflector.id, label: ysfLabel(reflector) }
    if (tables.standIn) target.standIn = true
    targets.push(target)
  }
  return targets.sort((a, b) => (a.number < b.number ? -1 : a.number > b.number ? 1 : 0))
}

/** The CSV download beside the directory page. */
export function csvAddressOf(pageUrl: string): string {
  const url = new URL(pageUrl)
  url.search = ''
  url.hash = ''
  if (!url.pathname.endsWith('/')) url.pathname += '/'
  return new URL('download.csv', url).href
}

export interface DirectoryTimers {
  setTimeout(callback: () => void, ms: number): unknown
  clearTimeout(handle: unknown): void
}

export interface YsfDirectoryDeps {
  fetch: HostFetch
  timers: DirectoryTimers
  /** The directory page's address from the installation settings; empty: not configured. */
  directoryUrl(): string
  /** The page's HTML parser (`DOMParser` in the console). */
  parseHtml(html: string): Document
  /** The reflector tables in use; the built-in ones by default. */
  tables?(): ReflectorTables
}

export type DirectorySource = 'page' | 'csv' | 'fallback'

export interface LoadedDirectory {
  directory: YsfReflector[]
  from: DirectorySource
  targets: YsfTarget[]
}

/** A page through the host's proxy, without caching, given up after 9 s. */
async function readThroughHost(deps: YsfDirectoryDeps, address: string): Promise<string> {
  const controller = new AbortController()
  const timer = deps.timers.setTimeout(() => controller.abort(), DIRECTORY_TIMEOUT_MS)
  try {
    const reply = await deps.fetch(`${PROXY_PATH}?url=${encodeURIComponent(address)}`, { cache: 'no-store', signal: controller.signal })
    if (!isSuccess(reply.status)) throw new Error(`HTTP ${reply.status}`)
    return await reply.text()
  } finally {
    deps.timers.clearTimeout(timer)
  }
}

async function attempt(read: () => Promise<YsfReflector[]>): Promise<YsfReflector[]> {
  try {
    return await read()
  } catch {
    // The directory falls back quietly; the offered reflectors are the built-in ones either way.
    return []
  }
}

/** Reads the public directory once; never fails. */
export async function loadYsfDirectory(deps: YsfDirectoryDeps): Promise<LoadedDirectory> {
  const tables = deps.tables?.() ?? BUILT_IN_REFLECTORS
  const pageUrl = deps.directoryUrl().trim()
  const configured = async (): Promise<string> => {
    if (pageUrl === '') throw new Error('the YSF directory is not configured')
    return pageUrl
  }
  const fromPage = await attempt(async () => parseDirectoryPage(deps.parseHtml(await readThroughHost(deps, await configured())), pageUrl))
  if (fromPage.length > 0) return { directory: fromPage, from: 'page', targets: ysfTargets(fromPage, tables) }
  const fromCsv = await attempt(async () => parseDirectoryCsv(await readThroughHost(deps, csvAddressOf(await configured()))))
  if (fromCsv.length > 0) return { directory: fromCsv, from: 'csv', targets: ysfTargets(fromCsv, tables) }
  const fallback = tables.ysfFallback.map(reflectorOf)
  return { directory: fallback, from: 'fallback', targets: ysfTargets(fallback, tables) }
}

/** The directory as the console holds it: the verified reflectors until it has been read. */
export interface YsfDirectory {
  readonly targets: readonly YsfTarget[]
  readonly loaded: LoadedDirectory | null
  /** Reads the directory (start-up) and keeps what it gave. */
  load(): Promise<readonly YsfTarget[]>
}

export function createYsfDirectory(deps: YsfDirectoryDeps): YsfDirectory {
  let targets: readonly YsfTarget[] = ysfTargets([], deps.tables?.())
  let loaded: LoadedDirectory | null = null
  return {
    get targets() {
      return targets
    },
    get loaded() {
      return loaded
    },
    async load() {
      loaded = await loadYsfDirectory(deps)
      targets = loaded.targets
      return targets
    },
  }
}

// The YSF and D-Star reflectors the console offers: the built-in tables (config/reflectors.json) or
// the installation's own, which the host has read and checked at its start and hands over with the
// installation settings.
//
// The built-in rows are our own stand-ins: the reflector numbers and designators are real, but every
// name, host and dashboard address was written by us on the reserved ".example" domain, so nothing
// real is reached by mistake. The file says so with "standIn": true, and the picker marks them.
import builtInFile from '../../../../config/reflectors.json'
import type { Bilingual } from '../../log/types'

export interface YsfTableRow {
  number: string
  name: string
  description: string
  host: string
  port: string
  dmr2ysf: string
  dashboardUrl: string
}

export interface DstarReflector {
  /** Designator, "XLX355". */
  reflector: string
  /** Letters of the modules offered. */
  modules: readonly string[]
  /** Place or group name shown in the label. */
  name: string
  /** Dashboard address. */
  url: string
}

export interface ReflectorTables {
  /** The rows are stand-ins, not a real reflector's data. */
  standIn: boolean
  /** The only YSF reflectors offered: their dashboards are the ones the remote service reads. */
  ysfVerified: readonly YsfTableRow[]
  /** The YSF directory when the public one cannot be read. */
  ysfFallback: readonly YsfTableRow[]
  dstar: readonly DstarReflector[]
}

/** A reflector file the host did not use, and why (the host's words). */
export interface ReflectorProblem {
  file: string
  problem: string
}

export const STAND_IN_MARK: Bilingual = { zh: '［示例］', en: '[stand-in]' }
export const STAND_IN_HINT: Bilingual = {
  zh: '这些反射器是内置的示例数据，并非真实地址；请由安装方用 CORVANE_REFLECTORS_FILE 提供真实的反射器数据。',
  en: 'These reflectors are built-in stand-ins, not real addresses; the installation supplies the real ones with CORVANE_REFLECTORS_FILE.',
}

export function reflectorProblemNotice(problem: ReflectorProblem): Bilingual {
  return {
    zh: `反射器数据文件 ${problem.file} 未使用：${problem.problem}；已改用内置反射器列表。`,
    en: `Reflector data file ${problem.file} not used: ${problem.problem}; the built-in reflector tables are used.`,
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

const WEB_ADDRESS = /^https?:\/\/[^\s/?#@]+/i

function isText(value: unknown): value is string {
  return typeof value === 'string'
}

function ysfRowOf(value: unknown, verified: boolean): YsfTableRow | null {
  if (!isObject(value)) return null
  const { number, name, description, host, port, dmr2ysf, dashboardUrl } = value
  const texts = [number, name, description, host, port, dmr2ysf, dashboardUrl]
  if (!texts.every(isText)) return null
  const row = { number, name, description, host, port, dmr2ysf, dashboardUrl } as YsfTableRow
  if (!/^\d{1,5}$/.test(row.number) || row.name === '') return null
  if (row.dashboardUrl !== '' ? !WEB_ADDRESS.test(row.dashboardUrl) : verified) return null
  return row
}

function dstarOf(value: unknown): DstarReflector | null {
  if (!isObject(value)) return null
  const { reflector, modules, name, url } = value
  if (!isText(reflector) || !isText(name) || !isText(url) || !WEB_ADDRESS.test(url)) return null
  if (!Array.isArray(modules) || modules.length === 0 || !modules.every((m) => isText(m) && /^[A-Z]$/.test(m))) return null
  return { reflector, modules: [...(modules as string[])], name, url }
}

function listOf<T>(value: unknown, read: (item: unknown) => T | null): T[] | null {
  if (!Array.isArray(value)) return null
  const rows: T[] = []
  for (const item of value) {
    const row = read(item)
    if (row === null) return null
    rows.push(row)
  }
  return rows
}

/**
 * The tables in `value` (the host's checked reply, or the built-in file), or null when it does not
 * have their form: then the console keeps what it has. The host has already refused a bad file, so
 * this only guards against a reply from a host that does not send them.
 */
export function reflectorTablesOf(value: unknown): ReflectorTables | null {
  if (!isObject(value)) return null
  const ysfVerified = listOf(value.ysfVerified, (v) => ysfRowOf(v, true))
  const ysfFallback = listOf(value.ysfFallback, (v) => ysfRowOf(v, false))
  const dstar = listOf(value.dstar, dstarOf)
  if (ysfVerified === null || ysfFallback === null || dstar === null) return null
  return { standIn: value.standIn === true, ysfVerified, ysfFallback, dstar }
}

export function reflectorProblemOf(value: unknown): ReflectorProblem | null {
  if (!isObject(value) || !isText(value.file) || !isText(value.problem) || value.problem === '') return null
  return { file: value.file, problem: value.problem }
}

function builtIn(): ReflectorTables {
  const tables = reflectorTablesOf(builtInFile)
  if (tables === null) throw new Error('config/reflectors.json does not hold the reflector tables')
  return tables
}

/** config/reflectors.json as it was when the console was built. */
export const BUILT_IN_REFLECTORS: Readonly<ReflectorTables> = Object.freeze(builtIn())

// The monitor sources `ysf` and `dstar`: reflectors that only publish dashboards. The host forwards
// each read to the remote service, which reads the dashboard and answers with its rows.
import type { Bilingual } from '../../log/types'
import { browserTimers, type Timers } from '../../platform/timers'
import { runRead } from '../monitorController'
import { RECENT_LIMIT } from '../recentOrder'
import type { ReaderContext, SourceReader } from '../types'
import type { ProfileLookup } from './brandmeisterRecords'
import { dstarCandidates, ysfCandidates } from './dashboardRows'
import { DSTAR_TARGETS, type DstarTarget } from './dstarTargets'
import { field, isObject, isSuccess, parseJson, textOf, type HostFetch } from './hostRequests'
import type { YsfTarget } from './ysfDirectory'

/**
 * The host waits up to 15 s for the remote service; past this the console gives up on its own, so
 * a host that never answers still ends the read with a failure.
 */
export const LAST_HEARD_TIMEOUT_MS = 18_000

export const lastHeardTimedOut: Bilingual = {
  zh: `读取超时（${LAST_HEARD_TIMEOUT_MS / 1000} 秒）`,
  en: `Timed out after ${LAST_HEARD_TIMEOUT_MS / 1000} s`,
}

export const YSF_LAST_HEARD_PATH = '/api/ysf/last-heard'
export const DSTAR_LAST_HEARD_PATH = '/api/dstar/last-heard'

export const ysfTexts = {
  selectTarget: { zh: '请选择一个 YSF 反射器', en: 'Select a YSF reflector.' },
  reading: { zh: '读取 YSF Reflector Dashboard', en: 'Reading YSF reflector dashboard' },
  noAddress: 'Refdex 没有提供该反射器的 Web 地址',
  refreshed: (host: string, port: string): Bilingual => ({ zh: `YSF 状态已刷新 · ${host}:${port}`, en: `YSF status refreshed · ${host}:${port}` }),
  failed: { zh: '该反射器 Dashboard 暂时无法读取', en: 'Reflector dashboard is unavailable' },
  failureNotice: { zh: 'YSF Dashboard 读取失败', en: 'Failed to read YSF dashboard.' },
} as const

export const dstarTexts = {
  selectTarget: { zh: '请选择一个 D-Star反射器模块', en: 'Select a D-Star reflector module.' },
  reading: { zh: '读取 D-Star Last Heard', en: 'Reading D-Star Last Heard' },
  noAddress: '该 D-Star 房间没有 Dashboard 地址',
  refreshed: (reflector: string, module: string): Bilingual => ({
    zh: `D-Star 已刷新 · ${reflector} ${module}`,
    en: `D-Star refreshed · ${reflector} ${module}`,
  }),
  failed: { zh: 'D-Star Dashboard 暂时无法读取', en: 'D-Star dashboard is unavailable' },
  failureNotice: { zh: 'D-Star Last Heard 读取失败', en: 'Failed to read D-Star Last Heard.' },
} as const

/**
 * The rows of a last-heard reply. A status other than success, or a reply whose `ok` is not true
 * (a body that is not JSON included), fails with the reply's `error`, else "{label} HTTP {status}".
 * A request that gets no reply at all fails without a text of its own, so the fixed notice shows.
 */
export async function readLastHeard(fetch: HostFetch, path: string, label: string, signal?: AbortSignal): Promise<unknown[]> {
  let status: number
  let text: string
  try {
    const reply = await fetch(path, signal === undefined ? { cache: 'no-store' } : { cache: 'no-store', signal })
    status = reply.status
    text = await reply.text()
  } catch {
    throw new Error('')
  }
  const body = parseJson(text)
  if (!isSuccess(status) || !isObject(body) || body.ok !== true) {
    const error = isObject(body) ? textOf(field(body, 'error')).trim() : ''
    throw new Error(error !== '' ? error : `${label} HTTP ${status}`)
  }
  const rows = field(body, 'rows')
  return Array.isArray(rows) ? rows : []
}

export interface DashboardReaderDeps {
  now(): Date
  fetch: HostFetch
  profile: ProfileLookup
  /** The browser's by default. */
  timers?: Timers
}

/**
 * The one request a network dashboard reader has in flight: bounded by its own time-out and
 * given up when the reader stops.
 */
function createLastHeardRequests(deps: DashboardReaderDeps) {
  const timers = deps.timers ?? browserTimers
  let running: AbortController | null = null
  return {
    async read(path: string, label: string): Promise<unknown[]> {
      running?.abort()
      const controller = new AbortController()
      running = controller
      let timer: unknown = null
      const cutOff = new Promise<never>((_, reject) => {
        timer = timers.setTimeout(() => {
          // The time-out's own failure first: the abort that follows must not replace it.
          reject(Object.assign(new Error(lastHeardTimedOut.en), { notice: lastHeardTimedOut }))
          controller.abort()
        }, LAST_HEARD_TIMEOUT_MS)
        controller.signal.addEventListener('abort', () => reject(new Error('')), { once: true })
      })
      try {
        return await Promise.race([readLastHeard(deps.fetch, path, label, controller.signal), cutOff])
      } finally {
        timers.clearTimeout(timer)
        if (running === controller) running = null
      }
    },
    stop(): void {
      const controller = running
      running = null
      controller?.abort()
    },
  }
}

export interface YsfReaderDeps extends DashboardReaderDeps {
  /** The reflectors offered now. */
  ysfTargets(): readonly YsfTarget[]
}

export function createYsfReader(deps: YsfReaderDeps): SourceReader {
  const requests = createLastHeardRequests(deps)
  return {
    sources: ['ysf'],
    refresh(ctx: ReaderContext) {
      const target = deps.ysfTargets().find((t) => t.value === ctx.config.networkTarget)
      if (target === undefined) {
        ctx.notify(ysfTexts.selectTarget)
        return
      }
      return runRead(
        ctx,
        {
          reading: ysfTexts.reading,
          heading: `${target.id} ${target.name}`.trim(),
          async read() {
            if (target.dashboardUrl === '') throw new Error(ysfTexts.noAddress)
            // Offered targets are verified ones, so this is the table's dashboard.
            const rows = await requests.read(`${YSF_LAST_HEARD_PATH}?url=${encodeURIComponent(target.dashboardUrl)}`, 'YSF Dashboard')
            const candidates = ysfCandidates(rows, target, { now: deps.now(), profile: deps.profile })
            return { candidates: candidates.slice(0, RECENT_LIMIT), status: ysfTexts.refreshed(target.host, target.port) }
          },
          refreshed: () => ysfTexts.refreshed(target.host, target.port),
          failed: ysfTexts.failed,
          failureNotice: ysfTexts.failureNotice,
          emptyOnFailure: true,
        },
        deps.now,
      )
    },
    // Nothing is held between reads but the request in flight.
    stop() {
      requests.stop()
    },
  }
}

export interface DstarReaderDeps extends DashboardReaderDeps {
  /** The modules offered; the built-in table by default. */
  dstarTargets?(): readonly DstarTarget[]
}

export function createDstarReader(deps: DstarReaderDeps): SourceReader {
  const targets = deps.dstarTargets ?? (() => DSTAR_TARGETS)
  const requests = createLastHeardRequests(deps)
  return {
    sources: ['dstar'],
    refresh(ctx: ReaderContext) {
      const target = targets().find((t) => t.value === ctx.config.networkTarget)
      if (target === undefined) {
        ctx.notify(dstarTexts.selectTarget)
        return
      }
      return runRead(
        ctx,
        {
          reading: dstarTexts.reading,
          heading: `${target.reflector} ${target.module} ${target.name}`.trim(),
          async read() {
            if (target.url === '') throw new Error(dstarTexts.noAddress)
            const query = `url=${encodeURIComponent(target.url)}&module=${encodeURIComponent(target.module)}`
            const rows = await requests.read(`${DSTAR_LAST_HEARD_PATH}?${query}`, 'D-Star Dashboard')
            const candidates = dstarCandidates(rows, target, { now: deps.now(), profile: deps.profile })
            return { candidates: candidates.slice(0, RECENT_LIMIT), status: dstarTexts.refreshed(target.reflector, target.module) }
          },
          refreshed: () => dstarTexts.refreshed(target.reflector, target.module),
          failed: dstarTexts.failed,
          failureNotice: dstarTexts.failureNotice,
          emptyOnFailure: true,
        },
        deps.now,
      )
    },
    stop() {
      requests.stop()
    },
  }
}

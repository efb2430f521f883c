// The D-Star/XLX reflector modules the console offers: one target per reflector and module, in the
// table's order.
import type { NetworkTarget } from '../types'
import { BUILT_IN_REFLECTORS, type DstarReflector } from './reflectorTables'

export type { DstarReflector }

export interface DstarTarget extends NetworkTarget {
  reflector: string
  module: string
  name: string
  url: string
  /** "{reflector}-{module}", also the `value`. */
  id: string
}

export const DSTAR_REFLECTORS: readonly DstarReflector[] = BUILT_IN_REFLECTORS.dstar

/** The targets of a table; `standIn` marks every one of them as a stand-in. */
export function dstarTargetsOf(reflectors: readonly DstarReflector[], standIn = false): DstarTarget[] {
  return reflectors.flatMap(({ reflector, modules, name, url }) =>
    modules.map((module) => {
      const id = `${reflector}-${module}`
      const target: DstarTarget = { reflector, module, name, url, id, value: id, label: `${reflector} ${module} · ${name} · XRF/DCS兼容入口` }
      if (standIn) target.standIn = true
      return target
    }),
  )
}

export const DSTAR_TARGETS: readonly DstarTarget[] = dstarTargetsOf(DSTAR_REFLECTORS, BUILT_IN_REFLECTORS.standIn)

// The D-Star/XLX reflector modules the console offers: one target per reflector and module, in the
// table's order.
import type { NetworkTarget } from '../types'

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

export interface DstarTarget extends NetworkTarget {
  reflector: string
  module: string
  name: string
  url: string
  /** "{reflector}-{module}", also the `value`. */
  id: string
}

// Designators and modules are fixed; the names and dashboard addresses are our own stand-ins (the
// hosts use the reserved ".example" domain): replace them with the reflectors' published dashboards.
export const DSTAR_REFLECTORS: readonly DstarReflector[] = [
  { reflector: 'XLX004', modules: ['C', 'E'], name: '中国 D-Star 互联', url: 'http://xlx004.dstar.example/' },
  { reflector: 'XLX055', modules: ['A', 'B', 'C'], name: '华东 D-Star', url: 'http://xlx055.dstar.example/' },
  { reflector: 'XLX355', modules: ['A', 'B', 'C', 'E'], name: '华南 D-Star', url: 'http://xlx355.dstar.example/' },
  { reflector: 'XLX454', modules: ['A', 'B', 'C', 'D'], name: '华北 D-Star', url: 'http://xlx454.dstar.example/' },
  { reflector: 'XLX616', modules: ['A'], name: '西南 D-Star', url: 'http://xlx616.dstar.example/' },
  { reflector: 'XLXCKG', modules: ['C'], name: '重庆', url: 'http://xlxckg.dstar.example/' },
  { reflector: 'XLXNPP', modules: ['B'], name: '南平', url: 'http://xlxnpp.dstar.example/' },
  { reflector: 'XLXPRC', modules: ['A'], name: 'PRC 全国', url: 'http://xlxprc.dstar.example/' },
]

export function dstarTargetsOf(reflectors: readonly DstarReflector[]): DstarTarget[] {
  return reflectors.flatMap(({ reflector, modules, name, url }) =>
    modules.map((module) => {
      const id = `${reflector}-${module}`
      return { reflector, module, name, url, id, value: id, label: `${reflector} ${module} · ${name} · XRF/DCS兼容入口` }
    }),
  )
}

export const DSTAR_TARGETS: readonly DstarTarget[] = dstarTargetsOf(DSTAR_REFLECTORS)

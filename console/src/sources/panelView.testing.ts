// A monitor panel view made by hand, for component tests that only need the controls to bind and
// call: every call is recorded and changes the view the plain way.
import { defineComponent, h, reactive, ref, shallowRef, type Component } from 'vue'
import { pick, translate } from '../log/dictionary'
import { provideShell, type ShellContext } from '../log/shell/context'
import type { Bilingual, Language } from '../log/types'
import { defaultMonitorConfig } from './monitorConfig'
import type { MonitorPanelView } from './panelView'
import type { ControlTxState, MonitorCandidate, NetworkTarget, SourceValue } from './types'

export interface FakePanelView extends MonitorPanelView {
  calls: [string, ...unknown[]][]
  recentList: { value: readonly MonitorCandidate[] }
  queueList: { value: readonly MonitorCandidate[] }
  busyFlag: { value: boolean }
  controlState: { value: ControlTxState | null }
  controlCall: { value: string }
  targets: { value: readonly NetworkTarget[] }
  logged: Set<string>
}

export function fakePanelView(language = ref<Language>('zh')): FakePanelView {
  const config = reactive(defaultMonitorConfig())
  const recentList = shallowRef<readonly MonitorCandidate[]>([])
  const queueList = shallowRef<readonly MonitorCandidate[]>([])
  const busyFlag = ref(false)
  const controlState = shallowRef<ControlTxState | null>(null)
  const controlCall = ref('')
  const targets = shallowRef<readonly NetworkTarget[]>([])
  const calls: [string, ...unknown[]][] = []
  const logged = new Set<string>()
  return {
    calls,
    recentList,
    queueList,
    busyFlag,
    controlState,
    controlCall,
    targets,
    logged,
    config,
    language,
    recent: recentList,
    queue: queueList,
    heading: ref('当前中继/服务器'),
    status: ref('未连接'),
    busy: busyFlag,
    controlTx: controlState,
    controlCallsign: controlCall,
    networkTargets: targets,
    changeSource(value: SourceValue) {
      calls.push(['changeSource', value])
      config.source = value
    },
    refresh() {
      calls.push(['refresh'])
    },
    queueCandidate(candidate) {
      calls.push(['queueCandidate', candidate.id])
    },
    removeQueued(candidate) {
      calls.push(['removeQueued', candidate.id])
    },
    clearQueue() {
      calls.push(['clearQueue'])
    },
    takeCandidate(candidate) {
      calls.push(['takeCandidate', candidate.id])
    },
    loggedNow(candidate) {
      return logged.has(candidate.callsign)
    },
  }
}

/** The shell's text services over the real dictionary, in a language the test switches. */
export function testShell(language = ref<Language>('zh')): ShellContext & { notices: string[] } {
  const notices: string[] = []
  return {
    notices,
    language,
    t: (key) => translate(key, language.value),
    pick: (pair: Bilingual) => pick(pair, language.value),
    notify: (message) => void notices.push(typeof message === 'string' ? message : pick(message, language.value)),
  }
}

/** Wraps a panel component so it finds the shell as its ancestor. */
export function withShell(shell: ShellContext, component: Component, props: Record<string, unknown>): Component {
  return defineComponent({
    setup() {
      provideShell(shell)
      return () => h(component, props)
    },
  })
}

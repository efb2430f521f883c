// What the monitor panel's components read and call. The composition root builds it from the
// panel's state; the components only bind to it.
import type { Ref } from 'vue'
import type { Language } from '../log/types'
import type { ControlTxState, MonitorCandidate, MonitorSourceConfig, NetworkTarget, SourceValue } from './types'

export interface MonitorPanelView {
  /** Reactive; the source panel's controls bind to its fields directly. */
  config: MonitorSourceConfig
  language: Readonly<Ref<Language>>
  /** In display order: speaking first, then newer first, the control station left out, at most 20. */
  recent: Readonly<Ref<readonly MonitorCandidate[]>>
  /** Oldest first, at most 4. */
  queue: Readonly<Ref<readonly MonitorCandidate[]>>
  /** Texts made in the language of the moment they were set. */
  heading: Readonly<Ref<string>>
  status: Readonly<Ref<string>>
  busy: Readonly<Ref<boolean>>
  /** The control station's last transmission, or null. */
  controlTx: Readonly<Ref<ControlTxState | null>>
  /** The normalised control callsign of the net header; empty when none. */
  controlCallsign: Readonly<Ref<string>>
  /** The targets a `network` source offers; empty for the other sources. */
  networkTargets: Readonly<Ref<readonly NetworkTarget[]>>

  changeSource(value: SourceValue): void
  refresh(): void
  queueCandidate(candidate: MonitorCandidate): void
  removeQueued(candidate: MonitorCandidate): void
  clearQueue(): void
  takeCandidate(candidate: MonitorCandidate): void
  /** The log already holds a record of this station. */
  loggedNow(candidate: MonitorCandidate): boolean
}

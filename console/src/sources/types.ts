// Shapes shared by the monitor panel and the readers of the individual sources. The panel, the
// queue and the control-station rules know only these; each source kind adds one reader module.
import type { Bilingual } from '../log/types'

export type SourceValue = 'vornik' | 'mmdvm' | 'hambox' | 'bm' | 'ysf' | 'dstar' | 'p25' | 'nxdn' | 'fcs'

/** What the address field of a source holds. */
export type AddressKind = 'vornik' | 'mmdvm' | 'hambox' | 'bm' | 'network' | 'placeholder'

export interface SourceCatalogEntry {
  value: SourceValue
  label: string
  /** Chinese label of the address field; the dictionary's `sourceFieldLabels` has both languages. */
  fieldLabel: string
  placeholder: string
  addressKind: AddressKind
}

/** A YSF reflector or a D-Star reflector module offered by a `network` source. */
export interface NetworkTarget {
  value: string
  label: string
  /** Built-in stand-in data, not a real reflector: the picker marks it. */
  standIn?: boolean
}

export interface MonitorSourceConfig {
  source: SourceValue
  host: string
  mmdvmHost: string
  mmdvmTimeslot: 'all' | 'TS1' | 'TS2'
  hamboxHost: string
  bmTalkgroup: string
  networkTarget: string
  protocol: 'ws' | 'wss'
  fromCallsign: string
  autoRefresh: boolean
}

/** One heard station, as offered in the recent list and the queue. */
export interface MonitorCandidate {
  /** Unique per heard transmission; begins with the source kind ("vornik-live-", "mmdvm-", ...). */
  id: string
  /** Upper case, extracted from what the source reported. */
  callsign: string
  /** The callsign as heard, decorations included; shown instead of `callsign` when present. */
  displayCallsign?: string
  /** Local wall-clock time, YYYY-MM-DDTHH:MM. */
  time: string
  durationSeconds: number
  /** Epoch ms at which a live transmission began, 0 otherwise. */
  liveStartedAt: number
  qth: string
  grid: string
  device: string
  power: string
  mode: string
  comment: string
  relayName: string
  /** Stored in Chinese; translated only where shown in English. */
  sourceLabel: string
  isSpeaking: boolean
  /** Vornik only. */
  isHost?: boolean
  /** MMDVM only: "TS1", "TS2" or "". */
  timeslot?: string
  /** BrandMeister only. */
  bmSessionId?: string
  sourceId?: string
  /** Set by the position lookup: "通联位置" or "APRS 最近位置". */
  locationSource?: string
  /** The source's own row or event, kept for the control-station rules. */
  raw: Record<string, unknown>
}

/** The control station's last heard transmission. */
export interface ControlTxState {
  callsign: string
  time: string
  source: string
  relayName: string
  mode: string
  qth: string
  isSpeaking: boolean
}

/**
 * What the panel hands a reader when it starts it. Everything a reader reports goes through
 * these calls; the panel drops the calls of a reader whose generation is no longer current, so a
 * reader never checks the generation itself.
 */
export interface ReaderContext {
  /** The generation this start belongs to. */
  readonly generation: number
  readonly config: Readonly<MonitorSourceConfig>
  /** Replaces the recent list (the panel keeps the first 20) and runs the control-station rules. */
  setRecent(candidates: readonly MonitorCandidate[]): void
  /** A name the source gave (one text in both languages) or a text of the panel's own. */
  setHeading(text: string | Bilingual): void
  setStatus(text: Bilingual): void
  setBusy(busy: boolean): void
  notify(text: Bilingual): void
  /** Direct control-station triggers of sources that report starts and ends themselves. */
  control: ControlTxTriggers
  /**
   * The source failed (a read, a connection). The status line shows each failure; the notice is
   * shown only when the source goes from working or starting to failing, or on a Refresh the
   * operator asked for.
   */
  failed(notice: Bilingual): void
  /** The source works: after a failure the panel says once that it is back. */
  succeeded(): void
  /** False once the panel has moved on (a restart, a source change, a newer read). */
  isCurrent(): boolean
}

export interface ControlTxTriggers {
  /**
   * Makes the entry the control station's last transmission (only an entry of the control station
   * or one marked as host): its signature becomes the last one seen, the state is set from it.
   */
  setFromEntry(entry: MonitorCandidate, isSpeaking: boolean): void
  /** Arms the source's hold timer for an entry whose `isSpeaking` is set; it ends the transmission unless a newer entry came. */
  armHold(entry: MonitorCandidate): void
  /** Ends the transmission at `at` (YYYY-MM-DDTHH:MM, default now); the last state stays shown. */
  end(at?: string): void
}

/** One source kind's reader. Registered once in the reader list. */
export interface SourceReader {
  readonly sources: readonly SourceValue[]
  /**
   * Reads or connects once (Refresh, the refresh timer). Each call gets a new context and the
   * previous one goes stale, so a reader with a lasting connection reports through the latest.
   */
  refresh(ctx: ReaderContext): void | Promise<void>
  /** Closes every connection and timer the reader holds and forgets what it tracked (talk sessions, live speaker). */
  stop(): void
}

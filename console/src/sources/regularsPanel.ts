// The regulars list as the panel shows it: the stored nets read once per activity, the tally
// once per net name, the list again only when the log changes; and whether it is folded away.
import { REGULARS_FOLDED_KEY } from '../log/activity'
import { createChangeSignal } from '../log/changeSignal'
import type { CheckinRecord } from '../log/types'
import type { KeyValueStore } from '../platform/keyValueStore'
import type { StationProfile } from '../profiles/stationProfile'
import { netNameKey, regularsNotIn, storedAttendance, tallyFor, type NetAttendance, type Regular, type Tally } from './regulars'
import type { MonitorCandidate } from './types'

export { REGULARS_FOLDED_KEY }

export interface RegularsView {
  /** Regulars of the counted nets not in the log yet, most visits first. */
  regulars: readonly Regular[]
  /** The counted nets have regulars at all (the list shows even when every one is in). */
  anyRegulars: boolean
}

export interface RegularsPanel {
  readonly version: number
  subscribe(listener: () => void): () => void
  folded(): boolean
  setFolded(folded: boolean): void
  view(activityId: string | null, name: string, records: readonly CheckinRecord[]): RegularsView
  /** Puts a regular into the candidate queue as if the source had heard it. */
  queue(regular: Regular): void
}

export interface RegularsDeps {
  store: KeyValueStore
  queueCandidate(candidate: MonitorCandidate): void
  profile(callsign: string): StationProfile | undefined
  now(): Date
  onWriteError?(error: unknown): void
}

const pad = (n: number): string => String(n).padStart(2, '0')
const wallClock = (d: Date): string =>
  `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`

export function createRegularsPanel(deps: RegularsDeps): RegularsPanel {
  const signal = createChangeSignal()
  let folded = deps.store.get(REGULARS_FOLDED_KEY) === 'true'
  let history: { id: string | null; nets: NetAttendance[] } | null = null
  let tally: { id: string | null; key: string; value: Tally } | null = null
  let last: { tally: Tally; records: readonly CheckinRecord[]; value: RegularsView } | null = null
  let queued = 0

  const tallyOf = (id: string | null, name: string): Tally => {
    if (history?.id !== id) {
      // a New makes the net before it a stored one: read them again, once
      history = { id, nets: storedAttendance(deps.store, id) }
      tally = null
    }
    const key = netNameKey(name)
    if (tally?.id !== id || tally.key !== key) tally = { id, key, value: tallyFor(history.nets, name) }
    return tally.value
  }

  return {
    get version() {
      return signal.version
    },
    subscribe: signal.subscribe,
    folded: () => folded,
    setFolded(next) {
      if (next === folded) return
      folded = next
      try {
        deps.store.set(REGULARS_FOLDED_KEY, String(next))
      } catch (error) {
        deps.onWriteError?.(error)
      }
      signal.changed()
    },
    view(id, name, records) {
      const current = tallyOf(id, name)
      if (last?.tally !== current || last.records !== records) {
        last = { tally: current, records, value: { regulars: regularsNotIn(current, records), anyRegulars: current.ranked.length > 0 } }
      }
      return last.value
    },
    queue(regular) {
      const profile = deps.profile(regular.callsign)
      deps.queueCandidate({
        id: `regular-${regular.callsign}-${++queued}`,
        callsign: regular.callsign,
        time: wallClock(deps.now()),
        durationSeconds: 0,
        liveStartedAt: 0,
        qth: profile?.qth ?? '',
        grid: '',
        device: profile?.device ?? '',
        power: profile?.power ?? '',
        mode: profile?.mode ?? '',
        comment: '',
        relayName: '',
        // not heard by a source: nothing for the notes
        sourceLabel: '',
        isSpeaking: false,
        raw: {},
      })
    },
  }
}

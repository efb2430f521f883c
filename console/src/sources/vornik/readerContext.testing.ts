// A reader context that records what a reader reports, and drops it once the test says the panel
// has moved on, as the panel does.
import type { Bilingual } from '../../log/types'
import type { MonitorCandidate, MonitorSourceConfig, ReaderContext } from '../types'

export interface RecordingContext extends ReaderContext {
  readonly recents: MonitorCandidate[][]
  readonly headings: string[]
  readonly statuses: Bilingual[]
  readonly busy: boolean[]
  /** Every notice, failure notices included. */
  readonly notices: Bilingual[]
  /** The notices reported as failures (the panel decides whether to show them). */
  readonly failures: Bilingual[]
  /** How often the reader reported that the source works. */
  readonly successes: number
  /** The times handed to `control.end` (undefined: now). */
  readonly controlEnds: Array<string | undefined>
  /** The last list reported, or an empty one. */
  latest(): MonitorCandidate[]
  /** The Chinese texts of the statuses, in order. */
  statusTexts(): string[]
  /** The panel moved on: every later call is dropped. */
  retire(): void
}

export const TEST_CONFIG: MonitorSourceConfig = {
  source: 'vornik',
  host: '',
  mmdvmHost: '192.168.31.119',
  mmdvmTimeslot: 'all',
  hamboxHost: '192.168.31.120',
  bmTalkgroup: '46001',
  networkTarget: '',
  protocol: 'ws',
  fromCallsign: '',
  autoRefresh: false,
}

export function recordingContext(config: Partial<MonitorSourceConfig>, generation = 1): RecordingContext {
  let current = true
  const recents: MonitorCandidate[][] = []
  const headings: string[] = []
  const statuses: Bilingual[] = []
  const busy: boolean[] = []
  const notices: Bilingual[] = []
  const failures: Bilingual[] = []
  let successes = 0
  const controlEnds: Array<string | undefined> = []
  const when =
    <A extends unknown[]>(action: (...args: A) => void) =>
    (...args: A): void => {
      if (current) action(...args)
    }
  return {
    generation,
    config: Object.freeze({ ...TEST_CONFIG, ...config }),
    recents,
    headings,
    statuses,
    busy,
    notices,
    failures,
    get successes() {
      return successes
    },
    controlEnds,
    setRecent: when((list: readonly MonitorCandidate[]) => recents.push([...list])),
    setHeading: when((text: string | Bilingual) => headings.push(typeof text === 'string' ? text : text.zh)),
    setStatus: when((text: Bilingual) => statuses.push(text)),
    setBusy: when((value: boolean) => busy.push(value)),
    notify: when((text: Bilingual) => notices.push(text)),
    failed: when((text: Bilingual) => {
      notices.push(text)
      failures.push(text)
    }),
    succeeded: when(() => {
      successes += 1
    }),
    control: {
      setFromEntry: () => undefined,
      armHold: () => undefined,
      end: when((at?: string) => controlEnds.push(at)),
    },
    isCurrent: () => current,
    latest: () => recents[recents.length - 1] ?? [],
    statusTexts: () => statuses.map((status) => status.zh),
    retire: () => {
      current = false
    },
  }
}

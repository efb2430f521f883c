// Timings of the profile store with the synthetic base library (13,564 profiles, or
// BENCH_PROFILES of them) and a log of 200 stations. Prints figures; asserts nothing. Runs in Node and, bundled, in the JavaScriptCore
// engine of the application window (see bench/README.md).
import { addRecord, logOrder, type RecordFields } from '../console/src/log/records'
import type { CheckinRecord } from '../console/src/log/types'
import { buildLookupIndex, entryProfile } from '../console/src/profiles/lookupIndex'
import { createProfileService } from '../console/src/profiles/profileService'
import {
  addRecordToStore,
  createProfileStore,
  createStoreWriter,
  mergeProfilesIntoStore,
  restoreProfileStore,
  serialiseProfileStore,
  type ProfileStore,
} from '../console/src/profiles/profileStore'
import { PROFILE_FIELDS, type ProfileField } from '../console/src/profiles/stationProfile'
import { buildCallsignCandidates, callsignCompletions } from '../console/src/profiles/suggestions'
import { SYNTHETIC_PROFILE_COUNT, syntheticLibraryText } from '../scripts/gen-synthetic-library'

// ---- the host: Node, or the small JavaScriptCore runner with print() and now() -------------

interface Host {
  print?: (text: string) => void
  now?: () => number
  cpu?: () => number
  gc?: () => void
  process?: { cpuUsage(): { user: number; system: number }; version: string; env: Record<string, string | undefined> }
}
const host = globalThis as unknown as Host
const out = host.print ?? ((text: string) => console.log(text))
const clock = host.now ?? (() => performance.now())
const engine = host.process ? `Node ${host.process.version}` : 'JavaScriptCore (WebKitGTK)'
// CPU time hardly moves when other processes compete for the cores. The JavaScriptCore runner
// gives the main thread's own; Node only the whole process's (its helper threads included).
const cpuMs = host.cpu
  ? host.cpu
  : host.process
    ? (): number => {
        const { user, system } = (host.process as NonNullable<Host['process']>).cpuUsage()
        return (user + system) / 1000
      }
    : null
// With --expose-gc the garbage of each setup is collected before the timed part starts.
const collect = host.gc ?? ((): void => {})
const ROUNDS = Number(host.process?.env['BENCH_ROUNDS'] ?? 7)
// The JavaScriptCore runner has no environment: BENCH_PROFILES is then baked in by esbuild --define.
declare const BENCH_PROFILES_DEFINED: string | undefined
const PROFILE_COUNT = Number(
  host.process?.env['BENCH_PROFILES'] ?? (typeof BENCH_PROFILES_DEFINED === 'string' ? BENCH_PROFILES_DEFINED : SYNTHETIC_PROFILE_COUNT),
)
const KEYSTROKES = 400

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b)
  const mid = sorted.length >> 1
  return sorted.length % 2 ? (sorted[mid] as number) : ((sorted[mid - 1] as number) + (sorted[mid] as number)) / 2
}
function percentile(values: number[], p: number): number {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))] as number
}
function utf8Length(text: string): number {
  let bytes = 0
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i)
    if (c < 0x80) bytes += 1
    else if (c < 0x800) bytes += 2
    else if (c >= 0xd800 && c < 0xdc00) {
      bytes += 4
      i++
    } else bytes += 3
  }
  return bytes
}

const rows: Array<[string, string]> = []
function time<T>(label: string, rounds: number, setup: () => T, run: (input: T) => unknown): void {
  const wall: number[] = []
  const cpu: number[] = []
  for (let i = 0; i < rounds; i++) {
    const input = setup()
    collect()
    const c = cpuMs?.() ?? 0
    const start = clock()
    run(input)
    wall.push(clock() - start)
    if (cpuMs) cpu.push(cpuMs() - c)
  }
  const cpuText = cpuMs ? `cpu median ${median(cpu).toFixed(1)} ms, ` : ''
  rows.push([label, `${cpuText}wall median ${median(wall).toFixed(1)} ms (min ${Math.min(...wall).toFixed(1)}, n=${rounds})`])
}
async function once(label: string, run: () => unknown): Promise<void> {
  const c = cpuMs?.() ?? 0
  const start = clock()
  await run()
  const cpuText = cpuMs ? `cpu ${(cpuMs() - c).toFixed(1)} ms, ` : ''
  rows.push([label, `${cpuText}wall ${(clock() - start).toFixed(1)} ms (one run)`])
}
/** Per-call timings of many cheap calls (a keystroke each): median and tail of the wall time. */
function perCall(label: string, calls: Array<() => unknown>): void {
  const samples = calls.map((call) => {
    const start = clock()
    call()
    return clock() - start
  })
  rows.push([
    label,
    `median ${median(samples).toFixed(3)} ms, p95 ${percentile(samples, 0.95).toFixed(3)} ms, p99 ${percentile(samples, 0.99).toFixed(3)} ms, max ${Math.max(...samples).toFixed(2)} ms (n=${samples.length})`,
  ])
}

async function main(): Promise<void> {
  // ---- data --------------------------------------------------------------------------

  if (!Number.isInteger(PROFILE_COUNT) || PROFILE_COUNT < 200) throw new Error(`BENCH_PROFILES must be a whole number of at least 200, not ${PROFILE_COUNT}`)
  const libraryText = syntheticLibraryText(PROFILE_COUNT)
  const library = JSON.parse(libraryText) as { profiles: Array<{ callsign: string }> }
  out(`synthetic library: ${library.profiles.length} profiles, ${(utf8Length(libraryText) / 1e6).toFixed(2)} MB`)

  const when = new Date('2025-03-01T12:00:00.000Z')
  const header = { name: 'Bench net', controlCallsign: 'BY1NET', controlQth: '北京', controlDevice: '', controlAntenna: '', nextSerial: null }
  // 200 logged stations: 150 known to the library (every 90th), 50 new ones; every 17th portable.
  let records: CheckinRecord[] = []
  let nextSerial: number | null = null
  for (let i = 0; i < 200; i++) {
    const known = i < 150
    const callsign = known
      ? (library.profiles[Math.floor((i * library.profiles.length) / 151)]?.callsign as string)
      : `BH${i % 10}N${String.fromCharCode(65 + (i % 26))}${String.fromCharCode(65 + ((i * 7) % 26))}`
    const fields: RecordFields = {
      prefix: i % 17 === 0 ? 'B4' : '',
      callsign: i % 17 === 0 ? `B4/${callsign}` : callsign,
      qth: i % 3 === 0 ? `本地测试地点${i % 40}` : '',
      device: i % 5 === 0 ? 'UV-5R' : '',
      antenna: '原装',
      power: 'L',
      mode: i % 4 === 0 ? 'FM' : '',
      signal: '59',
      remarks: '',
    }
    const result = addRecord(records, fields, { ...header, nextSerial }, when, () => `id-${i}`)
    records = result.records
    nextSerial = result.nextSerial
  }
  const NOW = when.toISOString()
  const loadedStore = (): ProfileStore => {
    const store = createProfileStore()
    mergeProfilesIntoStore(store, library.profiles, NOW)
    for (const record of records) addRecordToStore(store, record, true, NOW)
    return store
  }

  // ---- start-up and writing ------------------------------------------------------------

  time('parse the library JSON', ROUNDS, () => null, () => JSON.parse(libraryText))
  time('merge the library into an empty store', ROUNDS, () => createProfileStore(), (store) => mergeProfilesIntoStore(store, library.profiles, NOW))
  time('merge the library into the loaded store (+200 logged)', ROUNDS, loadedStore, (store) => mergeProfilesIntoStore(store, library.profiles, NOW))
  time('add one record to the loaded store', ROUNDS, loadedStore, (store) => addRecordToStore(store, records[5] as CheckinRecord, true, NOW))

  const storedText = serialiseProfileStore(loadedStore())
  time('restore the stored store (parse + normalise)', ROUNDS, () => null, () => restoreProfileStore(storedText, NOW))
  time('write the store, nothing remembered', ROUNDS, () => restoreProfileStore(storedText, NOW), (store) => serialiseProfileStore(store))
  time(
    'write the store after a library re-merge (new update times)',
    ROUNDS,
    () => {
      const store = loadedStore()
      const writer = createStoreWriter()
      writer.serialise(store)
      mergeProfilesIntoStore(store, library.profiles, NOW)
      return { store, writer }
    },
    ({ store, writer }) => writer.serialise(store),
  )
  time(
    'write the store after one added record',
    ROUNDS,
    () => {
      const store = loadedStore()
      const writer = createStoreWriter()
      writer.serialise(store)
      addRecordToStore(store, records[7] as CheckinRecord, true, NOW)
      return { store, writer }
    },
    ({ store, writer }) => writer.serialise(store),
  )
  time('plain JSON.stringify of the store, for comparison', ROUNDS, loadedStore, (store) => JSON.stringify(store.profiles))

  const ordered = logOrder(records)
  time(`build a lookup index from a profile list (${library.profiles.length} + 200 records)`, ROUNDS, loadedStore, (store) =>
    buildLookupIndex(store.profiles, ordered, NOW),
  )

  // ---- per keystroke, through the service as the console uses it ------------------------

  const kv = new Map<string, string>()
  const service = createProfileService({
    store: { get: (k) => kv.get(k) ?? null, set: (k, v) => void kv.set(k, v), remove: (k) => void kv.delete(k), keys: () => [...kv.keys()] },
    fetchText: async () => ({ status: 200, text: libraryText }),
    clock: { now: () => new Date() },
    // Work the page does between tasks (0 ms: the completion lists after a change) runs; the
    // debounced writes do not, they are timed on their own above.
    timers: { setTimeout: (run, ms) => (ms === 0 ? setTimeout(run, 0) : 0), clearTimeout: (id) => clearTimeout(id as number) },
  })
  service.restore()
  collect()
  await once('service start-up step (parse + merge + settings)', () => service.mergeBaseLibrary())
  for (const record of records) service.addRecord(record, true)
  service.setRecords(records)
  await once('keystroke lists prepared between tasks after the merge (sliced)', () => service.listsPrepared())

  const noCallsign = { composed: '', callsign: '' }
  const known = library.profiles[900]?.callsign as string
  const withCallsign = { composed: known, callsign: known }
  const oneChars = ['市', '广', '区', '山', 'A', '新', '藏', 'x', '京', '州', '7', '江']

  collect()
  await once('first QTH menu after a change (builds its local values)', () => service.fieldSuggestions('qth', '广', noCallsign))
  await once('first entry profile after a change (builds the index)', () => service.entryProfile(withCallsign))
  await once('first completion list after start (sorts candidates)', () => service.callsignCompletions('BG'))
  service.addRecord({ ...(records[3] as CheckinRecord), qth: '改过的地点' }, false)
  await once('first QTH menu after one more record', () => service.fieldSuggestions('qth', '广', noCallsign))
  await once('first entry profile after one more record', () => service.entryProfile(withCallsign))
  await once('first completion list after one more record', () => service.callsignCompletions('BG'))
  await service.listsPrepared()

  perCall(
    'QTH menu, one-character query, empty form',
    Array.from({ length: KEYSTROKES }, (_, i) => () => service.fieldSuggestions('qth', oneChars[i % oneChars.length] as string, noCallsign)),
  )
  perCall(
    'QTH menu, one-character query matching nothing (full scan)',
    Array.from({ length: KEYSTROKES }, (_, i) => () => service.fieldSuggestions('qth', i % 2 ? 'Q' : '蛙', noCallsign)),
  )
  perCall(
    'each field, one-character query, callsign in the form',
    Array.from({ length: KEYSTROKES }, (_, i) => () =>
      service.fieldSuggestions(PROFILE_FIELDS[i % PROFILE_FIELDS.length] as ProfileField, oneChars[i % oneChars.length] as string, withCallsign),
    ),
  )
  const typed = known.split('').map((_, i) => known.slice(0, i + 1))
  perCall(
    'callsign completion list while typing a callsign',
    Array.from({ length: KEYSTROKES }, (_, i) => () => service.callsignCompletions(typed[i % typed.length] as string)),
  )
  perCall('callsign completion list, query "B" (all match)', Array.from({ length: KEYSTROKES }, () => () => service.callsignCompletions('B')))
  perCall(
    'callsign completion list, query matching nothing',
    Array.from({ length: KEYSTROKES }, (_, i) => () => service.callsignCompletions(i % 2 ? 'QQ' : 'Z9')),
  )
  // The anchor: the same lists without the piece index, found by a scan of the sorted candidates.
  const scanned = buildCallsignCandidates(loadedStore().profiles.map((p) => p.callsign))
  const logged = buildCallsignCandidates(records.map((r) => r.callsign ?? ''))
  perCall(
    'completion by scanning (no index), query matching nothing',
    Array.from({ length: KEYSTROKES }, (_, i) => () => callsignCompletions(i % 2 ? 'QQ' : 'Z9', logged, scanned)),
  )
  perCall(
    'completion by scanning (no index), while typing a callsign',
    Array.from({ length: KEYSTROKES }, (_, i) => () => callsignCompletions(typed[i % typed.length] as string, logged, scanned)),
  )
  perCall(
    'entry profile + history count while typing a callsign',
    Array.from({ length: KEYSTROKES }, (_, i) => () => {
      const text = typed[i % typed.length] as string
      const entry = { composed: i % 3 ? text : `B4/${text}`, callsign: text }
      service.historyCount(entry, service.entryProfile(entry))
    }),
  )
  const index = buildLookupIndex(loadedStore().profiles, ordered, NOW)
  perCall(
    'entry profile from a built index, no memo',
    Array.from({ length: KEYSTROKES }, (_, i) => () => {
      const text = typed[i % typed.length] as string
      entryProfile(index, { composed: text, callsign: text }, NOW)
    }),
  )

  const width = Math.max(...rows.map(([label]) => label.length))
  const gcNote = host.gc ? 'setup garbage collected before each timing' : 'setup garbage not collected first'
  out(`${engine}, ${ROUNDS} rounds per batch timing, ${gcNote}`)
  for (const [label, figure] of rows) out(`${label.padEnd(width)}  ${figure}`)
}

main().catch((error: unknown) => {
  out(`benchmark failed: ${error instanceof Error ? (error.stack ?? error.message) : String(error)}`)
})

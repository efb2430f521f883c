// Record times are local wall-clock texts: these checks run in a UTC+8 zone.
const RUNNER_TZ = process.env.TZ
process.env.TZ = 'Asia/Shanghai'

import { afterAll, describe, expect, it } from 'vitest'
import { buildAdif } from '../../export/adif'
import { loadExcelJs, buildWorkbook } from '../../export/workbook'
import { makeActivity, netLog } from '../../export/fixtures.testing'
import { addRecordToStore, createProfileStore, getProfile, type ProfileStore } from '../profileStore'
import { PROFILE_FIELDS, type StationProfile } from '../stationProfile'
import { commitImport, importBasis } from './importCommit'
import type { ImportProgress } from './importJob'
import type { ToImportWorker } from './importProtocol'
import { startImport, type ImportOutcome, type ImportTarget, type ImportWorkerPort } from './importRunner'
import type { LogFile } from './logFile'

afterAll(() => {
  if (RUNNER_TZ === undefined) delete process.env.TZ
  else process.env.TZ = RUNNER_TZ
})

const NOW = '2026-12-20T00:00:00.000Z'
const utf8 = new TextEncoder()

function targetOf(store: ProfileStore, commits: { count: number } = { count: 0 }): ImportTarget {
  return {
    importBasis: (callsigns) => importBasis(store, callsigns),
    commitImport(entries, basis) {
      commits.count++
      commitImport(store, entries, basis, NOW)
    },
  }
}

async function importInto(store: ProfileStore, files: LogFile[], onProgress: (p: ImportProgress) => void = () => {}): Promise<ImportOutcome> {
  return startImport(files, targetOf(store), { now: NOW, worker: null, excel: loadExcelJs, onProgress }).done
}

/** What a profile says about the station, without its update time. */
function content(profile: StationProfile | undefined) {
  if (!profile) return undefined
  const { updatedAt: _updatedAt, ...rest } = profile
  return { ...rest, history: Object.fromEntries(PROFILE_FIELDS.map((f) => [f, [...profile.history[f]]])) }
}

describe('our own exports read back', () => {
  const activity = makeActivity({ name: '周三晚间台网 2024-06-05' })
  const records = netLog()

  async function exportsOf(): Promise<LogFile[]> {
    const now = new Date('2024-06-05T13:30:00.000Z')
    const adif = buildAdif(records, activity, { now, defaultName: 'x' })
    const workbook = await buildWorkbook(records, activity, { now, defaultName: 'x' })
    return [
      { name: 'net.adi', bytes: utf8.encode(adif), lastModified: 0 },
      { name: 'net.xlsx', bytes: workbook, lastModified: 0 },
    ]
  }

  it('give the same profiles from the workbook as from the ADIF file, with the logged values', async () => {
    const [adi, xlsx] = await exportsOf()
    const fromAdif = createProfileStore()
    const fromXlsx = createProfileStore()
    const a = await importInto(fromAdif, [adi!])
    const x = await importInto(fromXlsx, [xlsx!])
    expect(a.kind === 'done' && [a.result.contacts, a.result.added, a.result.problems, a.result.refused]).toEqual([3, 3, [], []])
    expect(x.kind === 'done' && [x.result.contacts, x.result.added, x.result.problems, x.result.refused]).toEqual([3, 3, [], []])
    expect(fromXlsx.profiles.map(content)).toEqual(fromAdif.profiles.map(content))
    for (const record of records) {
      expect(getProfile(fromAdif, record.callsign)).toMatchObject({
        qth: record.qth, device: record.device, antenna: record.antenna, power: record.power, lastCheckinAt: record.time, checkinCount: 1,
      })
    }
  })

  it('imports several files at once, a station met in both counted once, a refused file named', async () => {
    const [adi, xlsx] = await exportsOf()
    const store = createProfileStore()
    const notes = { name: 'notes.txt', bytes: utf8.encode('hello'), lastModified: 0 }
    const outcome = await importInto(store, [adi!, xlsx!, notes])
    if (outcome.kind !== 'done') throw new Error(outcome.kind)
    expect([outcome.result.contacts, outcome.result.added, outcome.result.updated]).toEqual([6, 3, 0])
    expect(outcome.result.refused.map((r) => r.file)).toEqual(['notes.txt'])
    expect(store.profiles.map((p) => [p.callsign, p.checkinCount])).toEqual([['BD4BBB', 1], ['BG4CCC/P', 1], ['B4/BG4AAA', 1]])
  })
})

describe('CSV with a header row', () => {
  it('maps its columns by their headings in either language, quotes and all', async () => {
    const text = [
      'Callsign;Date;Time;QTH;Rig;Antenna;Power',
      'bh1abc;2026-12-17;20:15;"Beijing, China";"IC-7300 ""new""";GP;50',
      ';2026-12-17;20:16;;;;',
      '呼号,设备',
    ].join('\r\n')
    const store = createProfileStore()
    const outcome = await importInto(store, [{ name: 'log.csv', bytes: utf8.encode(text), lastModified: 0 }])
    if (outcome.kind !== 'done') throw new Error(outcome.kind)
    expect(getProfile(store, 'BH1ABC')).toMatchObject({ qth: '北京市', device: 'IC-7300 "new"', antenna: 'GP', power: '50W', lastCheckinAt: '2026-12-17T20:15' })
    expect(outcome.result.problems.map((p) => [p.place.at, p.reason.en])).toEqual([[3, 'No callsign'], [4, '"呼号,设备" is not a callsign']])
  })
})

function bigAdif(count: number): LogFile {
  const parts: string[] = []
  for (let i = 0; i < count; i++) parts.push(`<CALL:6>BG${String(i).padStart(4, '0')}<QTH:2>上海<QSO_DATE:8>20261201<EOR>\n`)
  return { name: 'big.adi', bytes: utf8.encode(parts.join('')), lastModified: 0 }
}

describe('progress', () => {
  it('counts the contacts of a big file as they are read, then the stations as they are merged', async () => {
    const seen: ImportProgress[] = []
    const outcome = await importInto(createProfileStore(), [bigAdif(9000)], (p) => seen.push(p))
    expect(outcome.kind).toBe('done')
    const reading = seen.filter((p) => p.phase === 'reading').map((p) => p.contacts)
    expect(reading.slice(0, 3)).toEqual([0, 2000, 4000])
    expect(reading.at(-1)).toBe(9000)
    expect(seen.at(-1)).toEqual({ phase: 'merging', filesDone: 1, files: 1, contacts: 9000, added: 9000, updated: 0 })
  })
})

describe('Cancel', () => {
  function storeWithEntry(): ProfileStore {
    const store = createProfileStore()
    addRecordToStore(store, { callsign: 'BG0001', qth: '南京', time: '2025-01-01T20:00' }, true, NOW)
    return store
  }

  it('on the page: the store stays exactly as it was', async () => {
    const store = storeWithEntry()
    const before = { profiles: store.profiles.map(content), revision: store.revision }
    const commits = { count: 0 }
    let run: ReturnType<typeof startImport> | null = null
    run = startImport([bigAdif(20_000), bigAdif(10)], targetOf(store, commits), {
      now: NOW,
      worker: null,
      excel: loadExcelJs,
      onProgress: (p) => {
        if (p.filesDone === 1) run?.cancel()
      },
    })
    expect((await run.done).kind).toBe('cancelled')
    expect(commits.count).toBe(0)
    expect({ profiles: store.profiles.map(content), revision: store.revision }).toEqual(before)
  })

  it('in the worker: the worker is stopped and its late replies change nothing', async () => {
    const store = storeWithEntry()
    const before = store.profiles.map(content)
    const sent: ToImportWorker[] = []
    let terminated = false
    const port: ImportWorkerPort = {
      postMessage: (message) => void sent.push(message),
      onmessage: null,
      onerror: null,
      terminate: () => void (terminated = true),
    }
    const run = startImport([bigAdif(3)], targetOf(store), { now: NOW, worker: () => port, excel: loadExcelJs, onProgress: () => {} })
    const reply = port.onmessage!
    reply({ data: { kind: 'need', callsigns: ['BG0001'] } } as MessageEvent)
    expect(sent.map((m) => m.kind)).toEqual(['start', 'stored'])
    run.cancel()
    const merged = { ...getProfile(store, 'BG0001')!, qth: '上海' }
    reply({ data: { kind: 'entries', entries: [{ imported: merged, merged }] } } as MessageEvent)
    reply({ data: { kind: 'done', result: { contacts: 1, added: 0, updated: 1, problems: [], refused: [] } } } as MessageEvent)
    expect((await run.done).kind).toBe('cancelled')
    expect(terminated).toBe(true)
    expect(store.profiles.map(content)).toEqual(before)
  })

  it('a finished import in the worker is committed in one step', async () => {
    const store = storeWithEntry()
    const port: ImportWorkerPort = { postMessage: () => {}, onmessage: null, onerror: null, terminate: () => {} }
    const run = startImport([bigAdif(3)], targetOf(store), { now: NOW, worker: () => port, excel: loadExcelJs, onProgress: () => {} })
    port.onmessage!({ data: { kind: 'need', callsigns: ['BG0001'] } } as MessageEvent)
    const merged = { ...getProfile(store, 'BG0001')!, qth: '上海' }
    port.onmessage!({ data: { kind: 'entries', entries: [{ imported: merged, merged }] } } as MessageEvent)
    expect(getProfile(store, 'BG0001')?.qth).toBe('南京')
    port.onmessage!({ data: { kind: 'done', result: { contacts: 1, added: 0, updated: 1, problems: [], refused: [] } } } as MessageEvent)
    expect((await run.done).kind).toBe('done')
    expect(getProfile(store, 'BG0001')?.qth).toBe('上海')
  })
})

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { RecordFields } from '../log/records'
import type { CheckinRecord } from '../log/types'
import { createMemoryStore } from '../platform/indexedDbStore'
import { LIBRARY_MARK_KEY, libraryFingerprint, readLibraryMark, serialiseLibraryMark } from './libraryMark'
import { PROFILE_JOURNAL_KEY, readJournal } from './profileJournal'
import { createProfileService, type ProfileService } from './profileService'
import { PROFILES_KEY, serialiseProfileStore, storeFromItems } from './profileStore'
import { loggedRecord } from './records.testing'
import { runStoredLoad, scanArrayElements, type StoredMessage, type StoredTexts } from './storedProfilesLoad'
import { createStoredProfilesSource } from './storedProfilesSource'
import { mergeStation } from './import/importMerge'

const START = new Date('2025-03-01T08:00:00.000Z')
const EARLIER = '2025-02-01T08:00:00.000Z'

const library = {
  generatedAt: '2025-01-01T00:00:00.000Z',
  count: 3,
  profiles: [
    { callsign: 'BA1AA', qth: '北京市', signal: 'RX 59 / TX 59', history: { qth: ['北京市', '天津市'] } },
    { callsign: 'BD4XYZ', qth: '江苏省南京市', history: { qth: ['江苏省南京市'] } },
    { callsign: 'BG7ABC', qth: '广东省广州市', history: { qth: ['广东省广州市', '广东省佛山市'] } },
  ],
}
const libraryText = JSON.stringify(library)

/** A store as an earlier start wrote it: the library merged, then check-ins of its own. */
function storedText(extra: Array<Record<string, unknown>> = []): string {
  return serialiseProfileStore(storeFromItems([...library.profiles, ...extra].map((p) => ({ ...p, updatedAt: EARLIER })), EARLIER))
}
const markOf = (text: string): string =>
  serialiseLibraryMark({ ...libraryFingerprint(text), count: 3, callsigns: library.profiles.map((p) => p.callsign) })

const record = (callsign: string, fields: Partial<RecordFields> = {}): CheckinRecord => loggedRecord(callsign, fields, START)

/** A read whose parts the test hands over one at a time, as the worker would post them. */
function heldRead(stored: StoredTexts, libraryReply = libraryText) {
  const messages: StoredMessage[] = []
  let post: (message: StoredMessage) => void = () => {}
  const source = createStoredProfilesSource((p) => {
    post = p
  })
  const produced = runStoredLoad(
    {
      readStored: async () => stored,
      fetchText: async () => ({ status: 200, text: libraryReply }),
      libraryUrl: './data/profiles/base-profiles.json',
      now: () => START.toISOString(),
    },
    (message) => messages.push(message),
  )
  return {
    source,
    messages,
    /** Hands over the next `n` parts (all that are left by default) once the read has posted them. */
    async release(n = Infinity) {
      await produced
      for (const message of messages.splice(0, n)) post(message)
    },
  }
}

function service(kv: ReturnType<typeof createMemoryStore>, source?: ReturnType<typeof heldRead>['source'], libraryReply = libraryText): ProfileService {
  return createProfileService({
    store: kv,
    clock: { now: () => new Date() },
    fetchText: async () => ({ status: 200, text: libraryReply }),
    ...(source ? { storedProfiles: source } : {}),
    slices: { budgetMs: 0, clock: () => 0, yieldToPage: async () => {} },
  })
}

/** A start whose stored read the test holds: the service restored and its library merge begun. */
function heldStart(kv: ReturnType<typeof createMemoryStore>, texts: StoredTexts, libraryReply = libraryText) {
  const read = heldRead(texts, libraryReply)
  const profiles = service(kv, read.source, libraryReply)
  profiles.restore()
  return { read, profiles, merged: profiles.mergeBaseLibrary() }
}

const stored = (kv: ReturnType<typeof createMemoryStore>): Array<Record<string, unknown>> => JSON.parse(kv.get(PROFILES_KEY) ?? 'null')
const entry = (callsign: string) => ({ composed: callsign, callsign })

beforeEach(() => {
  vi.useFakeTimers()
  vi.setSystemTime(START)
})
afterEach(() => {
  vi.useRealTimers()
})

describe('a check-in logged while the stored store is read', () => {
  it('is shown at once, merged over its stored profile when that comes, and counted once in the store written after', async () => {
    const text = storedText([{ callsign: 'BG4AAA', qth: '南京', checkinCount: 3 }])
    const kv = createMemoryStore({ [PROFILES_KEY]: text, [LIBRARY_MARK_KEY]: markOf(libraryText) })
    const { read, profiles, merged } = heldStart(kv, { profiles: text, mark: kv.get(LIBRARY_MARK_KEY) })

    const checkin = record('BG4AAA', { qth: '苏州' })
    expect(profiles.addRecord(checkin, true)).toMatchObject({ qth: '苏州', checkinCount: 1 })
    profiles.setRecords([checkin])
    // nothing of the store is written while it is being read
    await vi.advanceTimersByTimeAsync(200)
    expect(kv.get(PROFILES_KEY)).toBe(text)

    await read.release()
    expect(await merged).toEqual({ kind: 'loaded', count: 3 })
    const shown = profiles.entryProfile(entry('BG4AAA'))
    expect(shown).toMatchObject({ qth: '苏州', checkinCount: 4, lastCheckinAt: checkin.time })
    expect(shown?.history.qth).toEqual(['苏州', '南京'])
    expect(profiles.historyCount(entry('BG4AAA'), shown)).toBe(4)

    await vi.advanceTimersByTimeAsync(200)
    const written = stored(kv).filter((p) => p.callsign === 'BG4AAA')
    expect(written).toEqual([expect.objectContaining({ qth: '苏州', checkinCount: 4 })])
    expect(kv.get(PROFILE_JOURNAL_KEY)).toBeNull()

    // the next start reads it as written: no check-in counted again
    const next = service(kv)
    next.restore()
    expect(next.entryProfile(entry('BG4AAA'))).toMatchObject({ checkinCount: 4 })
  })

  it('finds a station from its piece before the whole store is in', async () => {
    const many = Array.from({ length: 700 }, (_, i) => ({ callsign: `BH${i}AB`, qth: `地点${i}` }))
    const text = storedText(many)
    const kv = createMemoryStore({ [PROFILES_KEY]: text })
    const { read, profiles, merged } = heldStart(kv, { profiles: text, mark: null })
    await read.release(1)
    // the first piece holds the library and the first stations; the 600th is in a later one
    expect(profiles.entryProfile(entry('BH10AB'))).toMatchObject({ qth: '地点10' })
    expect(profiles.entryProfile(entry('BH600AB'))).toBeNull()
    await read.release(2)
    expect(profiles.entryProfile(entry('BH600AB'))).toMatchObject({ qth: '地点600' })
    await read.release()
    await merged
    expect(profiles.profiles()).toHaveLength(703)
  })

  it('asks for the station typed in the form, which comes ahead of its piece and is shown until the piece brings it', async () => {
    const many = Array.from({ length: 700 }, (_, i) => ({ callsign: `BH${i}AB`, qth: `地点${i}` }))
    const text = storedText(many)
    const kv = createMemoryStore({ [PROFILES_KEY]: text })
    const wishes: string[][] = []
    const messages: StoredMessage[] = []
    let post: (message: StoredMessage) => void = () => {}
    const source = createStoredProfilesSource((p) => {
      post = p
      return (callsigns) => void wishes.push([...callsigns])
    })
    const profiles = service(kv, source)
    profiles.restore()
    void profiles.mergeBaseLibrary()
    expect(profiles.entryProfile(entry('BH600AB'))).toBeNull()
    expect(wishes).toEqual([['BH600AB']])

    // the read hears the wish between two pieces and sends that station first
    const queue = [...wishes.flat()]
    await runStoredLoad(
      {
        readStored: async () => ({ profiles: text, mark: null }),
        fetchText: async () => ({ status: 200, text: libraryText }),
        libraryUrl: 'lib',
        now: () => START.toISOString(),
        wanted: () => queue.splice(0),
        yieldTurn: async () => {},
      },
      (message) => messages.push(message),
    )
    expect(messages[0]).toMatchObject({ kind: 'glimpse', callsigns: ['BH600AB'] })
    const glimpse = messages.shift()!
    post(glimpse)
    expect(profiles.entryProfile(entry('BH600AB'))).toMatchObject({ qth: '地点600' })
    for (const message of messages) post(message)
    await vi.waitFor(() => expect(profiles.profiles()).toHaveLength(703))
    // a glimpse is never stored twice: the station is where its piece put it
    expect(profiles.profiles().filter((p) => p.callsign === 'BH600AB')).toHaveLength(1)
    expect(profiles.profiles().findIndex((p) => p.callsign === 'BH600AB')).toBe(603)
  })

  it('holds the pieces while the page draws its form, answering a station asked for meanwhile, and sends them all once told', async () => {
    const many = Array.from({ length: 300 }, (_, i) => ({ callsign: `BH${i}AB`, qth: `地点${i}` }))
    const text = storedText(many)
    const messages: StoredMessage[] = []
    const queue: string[] = []
    let held = true
    let wake: () => void = () => {}
    let parked = 0
    const said = (): void => wake()
    const done = runStoredLoad(
      {
        readStored: async () => ({ profiles: text, mark: markOf(libraryText) }),
        fetchText: async () => ({ status: 200, text: libraryText }),
        libraryUrl: 'lib',
        now: () => START.toISOString(),
        wanted: () => queue.splice(0),
        yieldTurn: async () => {},
        held: () => held,
        woken: () => {
          parked++
          return new Promise<void>((resolve) => (wake = resolve))
        },
      },
      (message) => messages.push(message),
    )
    await vi.waitFor(() => expect(parked).toBe(1))
    expect(messages).toEqual([])
    queue.push('BH250AB')
    said()
    await vi.waitFor(() => expect(parked).toBe(2))
    expect(messages).toEqual([expect.objectContaining({ kind: 'glimpse', callsigns: ['BH250AB'] })])
    held = false
    said()
    await done
    const pieces = messages.filter((m) => m.kind === 'piece')
    expect(pieces.flatMap((m) => (m.kind === 'piece' ? m.callsigns : []))).toHaveLength(303)
    expect(messages.at(-1)).toMatchObject({ kind: 'end', ok: true, library: { kind: 'unchanged' } })
  })

  type Close = (profiles: ProfileService, kv: ReturnType<typeof createMemoryStore>) => void
  it.each<[string, Close]>([
    ['a check-in', (profiles) => profiles.addRecord(record('BG4AAA', { qth: '苏州' }), true)],
    ['a check-in whose callsign is then corrected', (profiles) => {
      const wrong = record('BG4AAB', { qth: '苏州' })
      profiles.addRecord(wrong, true)
      profiles.recordEdited('BG4AAB', { ...wrong, callsign: 'BG4AAA' })
    }],
  ])('after %s and a page closed during the read, the next start counts it once and writes the store without it', async (_title, act) => {
    const text = storedText([{ callsign: 'BG4AAA', qth: '南京', checkinCount: 3 }])
    const kv = createMemoryStore({ [PROFILES_KEY]: text, [LIBRARY_MARK_KEY]: markOf(libraryText) })
    // the page goes (its flush, as on leaving) before the read has ended
    const first = service(kv, heldRead({ profiles: text, mark: kv.get(LIBRARY_MARK_KEY) }).source)
    first.restore()
    void first.mergeBaseLibrary()
    act(first, kv)
    first.flush()
    expect(kv.get(PROFILES_KEY)).toBe(text)
    expect(kv.get(PROFILE_JOURNAL_KEY)).not.toBeNull()

    // the next start reads the same store, and closes during its read too before a third finishes
    const second = service(kv, heldRead({ profiles: text, mark: kv.get(LIBRARY_MARK_KEY) }).source)
    second.restore()
    void second.mergeBaseLibrary()
    second.flush()
    const third = service(kv, undefined)
    const { read, profiles: reading, merged } = heldStart(kv, { profiles: kv.get(PROFILES_KEY), mark: kv.get(LIBRARY_MARK_KEY) })
    expect(reading.entryProfile(entry('BG4AAA'))).toMatchObject({ qth: '苏州' })
    await read.release()
    await merged
    expect(reading.entryProfile(entry('BG4AAA'))).toMatchObject({ qth: '苏州', checkinCount: 4 })
    expect(reading.profiles().map((p) => p.callsign)).not.toContain('BG4AAB')
    await vi.advanceTimersByTimeAsync(200)
    expect(kv.get(PROFILE_JOURNAL_KEY)).toBeNull()
    expect(stored(kv).filter((p) => p.callsign === 'BG4AAA')).toEqual([expect.objectContaining({ checkinCount: 4 })])
    third.restore()
    expect(third.entryProfile(entry('BG4AAA'))).toMatchObject({ checkinCount: 4 })
  })

  it('keeps an unreadable stored text aside and starts from the library', async () => {
    const kv = createMemoryStore({ [PROFILES_KEY]: '[{"callsign":' })
    const { read, profiles, merged } = heldStart(kv, { profiles: '[{"callsign":', mark: null })
    await read.release()
    await merged
    expect(profiles.profiles().map((p) => p.callsign)).toEqual(['BA1AA', 'BD4XYZ', 'BG7ABC'])
    const aside = kv.keys().filter((key) => key.startsWith(`${PROFILES_KEY}:unreadable-`))
    expect(aside.map((key) => kv.get(key))).toEqual(['[{"callsign":'])
  })
})

describe('the base library at a warm start', () => {
  it('is not merged again when the store holds the same file: nothing renewed, nothing written', async () => {
    const text = storedText([{ callsign: 'BG4AAA', qth: '南京', checkinCount: 3 }])
    const read = heldRead({ profiles: text, mark: markOf(libraryText) })
    await read.release(0)
    const end = read.messages.at(-1)
    expect(end).toMatchObject({ kind: 'end', ok: true, library: { kind: 'unchanged' } })
    const pieces = read.messages.filter((m) => m.kind === 'piece')
    const profiles = pieces.flatMap((m) => (m.kind === 'piece' ? m.lines.split('\n').map((line) => JSON.parse(line)) : []))
    expect(profiles.map((p) => p.updatedAt)).toEqual(Array(4).fill(EARLIER))

    const kv = createMemoryStore({ [PROFILES_KEY]: text, [LIBRARY_MARK_KEY]: markOf(libraryText) })
    const setJsonArray = vi.spyOn(kv as Required<typeof kv>, 'setJsonArray')
    const { read: startup, profiles: warm, merged } = heldStart(kv, { profiles: text, mark: kv.get(LIBRARY_MARK_KEY) })
    await startup.release()
    expect(await merged).toEqual({ kind: 'loaded', count: 3 })
    expect(warm.syncStatus()).toEqual({ zh: '本地测试基础库 3 条', en: 'Local test library: 3 profiles' })
    await vi.advanceTimersByTimeAsync(1000)
    expect(setJsonArray).not.toHaveBeenCalled()
    expect(kv.get(PROFILES_KEY)).toBe(text)
  })

  const changedLibrary = JSON.stringify({ ...library, profiles: library.profiles.map((p, i) => (i === 1 ? { ...p, device: 'FT-991' } : p)) })
  // the same length, one character swapped: only the hash tells them apart
  const sameSize = libraryText.replace('天津市', '津天市')
  it.each<[string, StoredTexts, string, string | null]>([
    ['a changed file', { profiles: storedText(), mark: markOf(libraryText) }, changedLibrary, 'FT-991'],
    ['a file of the same size with other content', { profiles: storedText(), mark: markOf(libraryText) }, sameSize, null],
    ['a store written without a mark', { profiles: storedText(), mark: null }, libraryText, null],
    ['a mark without a store', { profiles: null, mark: markOf(libraryText) }, libraryText, null],
    ['a mark beside an unreadable store', { profiles: '{]', mark: markOf(libraryText) }, libraryText, null],
  ])('is merged for %s, and its mark written with the store in one write', async (_title, texts, reply, device) => {
    const kv = createMemoryStore({
      ...(texts.profiles !== null ? { [PROFILES_KEY]: texts.profiles } : {}),
      ...(texts.mark !== null ? { [LIBRARY_MARK_KEY]: texts.mark } : {}),
    })
    const setJsonArray = vi.spyOn(kv as Required<typeof kv>, 'setJsonArray')
    const { read, profiles, merged } = heldStart(kv, texts, reply)
    await read.release()
    expect(await merged).toEqual({ kind: 'loaded', count: 3 })
    expect(profiles.indexGet('BD4XYZ')?.device).toBe(device ?? '')
    expect(profiles.profiles().every((p) => p.updatedAt === START.toISOString())).toBe(true)
    await vi.advanceTimersByTimeAsync(200)
    expect(setJsonArray).toHaveBeenCalledTimes(1)
    expect(setJsonArray.mock.calls[0]?.[2]).toContainEqual([LIBRARY_MARK_KEY, markOf(reply)])
    expect(readLibraryMark(kv.get(LIBRARY_MARK_KEY))).toMatchObject(libraryFingerprint(reply))
  })

  it('is not merged again by a sync cycle that finds the same file, and is when the file has changed', async () => {
    const text = storedText()
    const kv = createMemoryStore({ [PROFILES_KEY]: text, [LIBRARY_MARK_KEY]: markOf(libraryText) })
    let reply = libraryText
    const profiles = createProfileService({
      store: kv,
      clock: { now: () => new Date() },
      fetchText: async () => ({ status: 200, text: reply }),
      slices: { budgetMs: 0, clock: () => 0, yieldToPage: async () => {} },
    })
    profiles.restore()
    await profiles.mergeBaseLibrary()
    await vi.advanceTimersByTimeAsync(200)
    expect(kv.get(PROFILES_KEY)).toBe(text)
    expect(profiles.profiles().every((p) => p.updatedAt === EARLIER)).toBe(true)

    reply = changedLibrary
    vi.setSystemTime(new Date('2025-03-01T09:00:00.000Z'))
    expect(await profiles.loadBaseLibrary()).toEqual({ kind: 'loaded', count: 3 })
    expect(profiles.indexGet('BD4XYZ')?.device).toBe('FT-991')
    await vi.advanceTimersByTimeAsync(200)
    expect(readLibraryMark(kv.get(LIBRARY_MARK_KEY))).toMatchObject(libraryFingerprint(changedLibrary))
    expect(stored(kv).find((p) => p.callsign === 'BD4XYZ')).toMatchObject({ device: 'FT-991' })
  })
})

describe('the stored text read a piece at a time', () => {
  it.each([
    ['[]'],
    [' [ {"a":"[,]"} , [1,[2]] , "x\\"]" ,3 ] \n'],
    ['[{"callsign":"BA1AA","history":{"qth":["a","b"]}}]'],
  ])('finds the elements JSON.parse finds in %s', (text) => {
    const scanner = scanArrayElements(text)
    const spans: number[] = []
    for (let part = scanner.next(2); part !== null && part.length > 0; part = scanner.next(2)) spans.push(...part)
    const elements: unknown[] = []
    for (let k = 0; k < spans.length; k += 2) elements.push(JSON.parse(text.slice(spans[k], spans[k + 1])))
    expect(elements).toEqual(JSON.parse(text))
  })

  it.each([['{}'], ['[1,]'], ['[,1]'], ['[1'], ['[1] x'], ['["a]'], ['[1]]']])('refuses %s', (text) => {
    const scanner = scanArrayElements(text)
    let part = scanner.next(1)
    while (part !== null && part.length > 0) part = scanner.next(1)
    expect(part).toBeNull()
  })
})

describe('the operations kept while the store is read', () => {
  it('are read back from stored text item by item, anything else skipped', () => {
    const add = { kind: 'add', record: { callsign: 'BG4AAA' }, justAdded: true, at: EARLIER }
    const withdraw = { kind: 'withdraw', callsign: 'BG4AAB', at: EARLIER }
    const text = JSON.stringify([add, null, 7, { kind: 'add', record: 'x', justAdded: true, at: EARLIER }, { ...withdraw, at: 5 }, { kind: 'drop', at: EARLIER }, withdraw])
    expect(readJournal(text)).toEqual([add, withdraw])
    expect(readJournal('{')).toEqual([])
    expect(readJournal('{"kind":"add"}')).toEqual([])
    expect(readJournal(null)).toEqual([])
  })
})

describe('an import of past logs taken while the stored store is read', () => {
  it('comes out as the same import taken once the store is in, and the lists a keystroke reads are made again', async () => {
    const many = Array.from({ length: 700 }, (_, i) => ({ callsign: `BH${i}AB`, qth: `地点${i}` }))
    const text = storedText([...many, { callsign: 'BG4AAA', qth: '南京', device: 'FT-991', checkinCount: 3 }])
    // what the import read: a newer QTH and an antenna for a stored station, and a station new to the store
    const imported = storeFromItems(
      [
        { callsign: 'BG4AAA', qth: '上海', antenna: 'GP', lastCheckinAt: '2025-02-20T00:00:00.000Z', updatedAt: '2025-02-20T00:00:00.000Z' },
        { callsign: 'BH9ZZZ', qth: '成都', updatedAt: '2024-01-01T00:00:00.000Z' },
      ],
      '2024-01-01T00:00:00.000Z',
    ).profiles
    const importInto = (profiles: ProfileService): void => {
      const basis = profiles.importBasis(imported.map((p) => p.callsign))
      // as the import's worker does: each station merged over what the store held when asked
      profiles.commitImport(
        imported.map((p) => ({ imported: p, merged: mergeStation(basis.get(p.callsign), p, START.toISOString()) })),
        basis,
      )
    }

    const settledKv = createMemoryStore({ [PROFILES_KEY]: text })
    const settled = service(settledKv)
    settled.restore()
    importInto(settled)
    await vi.advanceTimersByTimeAsync(200)

    const kv = createMemoryStore({ [PROFILES_KEY]: text })
    const { read, profiles, merged } = heldStart(kv, { profiles: text, mark: null })
    await read.release(1)
    importInto(profiles)
    await read.release()
    await merged
    await vi.advanceTimersByTimeAsync(200)

    expect(profiles.profiles()).toHaveLength(705)
    // the same but for when it was taken
    const taken = (p: unknown) => ({ ...(p as Record<string, unknown>), updatedAt: undefined })
    for (const callsign of ['BG4AAA', 'BH9ZZZ', 'BH600AB']) {
      expect(taken(profiles.entryProfile(entry(callsign)))).toEqual(taken(settled.entryProfile(entry(callsign))))
    }
    expect(profiles.entryProfile(entry('BH9ZZZ'))).toMatchObject({ qth: '成都' })
    expect(profiles.callsignCompletions('BH9Z')).toContain('BH9ZZZ')
    const written = (kv: ReturnType<typeof createMemoryStore>) => stored(kv).filter((p) => p.callsign === 'BG4AAA' || p.callsign === 'BH9ZZZ')
    expect(written(kv).map(taken)).toEqual(written(settledKv).map(taken))
    expect(stored(kv)).toHaveLength(705)
  })
})

describe('the status line of a warm start', () => {
  it('says the library is loaded when the stored read ended before the merge was asked for', async () => {
    const text = storedText()
    const kv = createMemoryStore({ [PROFILES_KEY]: text, [LIBRARY_MARK_KEY]: markOf(libraryText) })
    const read = heldRead({ profiles: text, mark: kv.get(LIBRARY_MARK_KEY) })
    const profiles = service(kv, read.source)
    profiles.restore()
    await read.release()
    await vi.advanceTimersByTimeAsync(0)
    expect(await profiles.mergeBaseLibrary()).toEqual({ kind: 'loaded', count: 3 })
    expect(profiles.syncStatus()).toEqual({ zh: '本地测试基础库 3 条', en: 'Local test library: 3 profiles' })
  })
})

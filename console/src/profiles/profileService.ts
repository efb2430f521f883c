// The profile store as the console uses it: restore, base library, merging saved records,
// persistence, and the queries of the entry form and the menus. Framework-free: the store
// is plain data behind a version counter that the UI mirrors through subscribe().
import { createChangeSignal } from '../log/changeSignal'
import { keepAside } from '../log/activity'
import { callsignText, sameStation } from '../log/callsign'
import { logOrder } from '../log/records'
import type { Bilingual, CheckinRecord } from '../log/types'
import type { KeyValueStore } from '../platform/keyValueStore'
import { arrayDocumentText } from '../platform/arrayDocument'
import { createDebouncedWrite, createPersister, globalTimers, PERSIST_DELAY_MS, type PersistTimers } from '../log/persist'
import { baseLibraryTexts, type FetchText } from './baseLibrary'
import { createStagedLibrary, prepareInSlices, stagedProfilesOf, yieldToPage, type SliceOptions, type StagedLibrary } from './baseLibraryMerge'
import { createBaseLibrarySource, pageRunner, type BaseLibrarySource } from './baseLibrarySource'
import {
  entryProfile as entryProfileOf,
  historyCount as historyCountOf,
  indexGet as indexGetOf,
  loggedNow as loggedNowOf,
  overlayIndex,
  storedProfilesOf,
  type EntryCallsign,
  type LookupIndex,
} from './lookupIndex'
import {
  PROFILES_KEY,
  addRecordToStore,
  createProfileStore,
  createStoreWriter,
  mergeProfilesIntoStore,
  profileStats,
  readProfileStore,
  storeCallsignCandidates,
  withdrawCheckin,
  type ProfileStats,
  type ProfileStore,
} from './profileStore'
import {
  PROFILE_SYNC_KEY,
  defaultSyncSettings,
  restoreSyncSettings,
  serialiseSyncSettings,
  syncSettingsUnreadable,
  type ProfileSyncSettings,
} from './profileSyncSettings'
import { PROFILE_FIELDS, profileCallsign, type ProfileField, type StationProfile } from './stationProfile'
import { commitImport, importBasis } from './import/importCommit'
import { indexCandidatesInSlices } from './completionIndex'
import type { ImportedEntry } from './import/importJob'
import { LIBRARY_MARK_KEY, readLibraryMark, serialiseLibraryMark, type LibraryMark } from './libraryMark'
import {
  PROFILE_JOURNAL_KEY,
  applyJournalOp,
  createReadingStore,
  journalOverlay,
  journalRecord,
  readJournal,
  serialiseJournal,
  type JournalOp,
} from './profileJournal'
import type { StoredEnd } from './storedProfilesLoad'
import type { StoredPart, StoredProfilesSource } from './storedProfilesSource'
import { createPendingPieces, yieldToFrame, type PendingPieces } from './storedPieces'
import type { StoredProfiles } from './lookupIndex'
import { memoBaseCallsign } from './callsignCandidates'
import {
  buildCallsignCandidates,
  buildLocalValues,
  LocalValuesBuilder,
  callsignCompletions as completionsOf,
  fieldSuggestions as suggestionsOf,
  type CallsignCandidates,
  type FieldListContext,
  type KeyedList,
} from './suggestions'

const LIST_STEP = 512

export interface ProfileClock {
  now(): Date
}

export interface ProfileServiceDeps {
  store: KeyValueStore
  fetchText: FetchText
  clock: ProfileClock
  timers?: PersistTimers
  /** A write of the profiles that the store refused. */
  onWriteError?(error: unknown): void
  /** Where the base library comes from (the library worker); by default the page reads it with `fetchText`. */
  baseLibrary?: BaseLibrarySource
  /** How the library merge shares the page's thread; by default slices of 8 ms. */
  slices?: SliceOptions
  /**
   * Reads the stored store (and merges the base library) away from the page (the profile worker).
   * Without one, `restore` reads the store from `store` at once.
   */
  storedProfiles?: StoredProfilesSource
}

export type BaseLibraryResult =
  | { kind: 'loaded'; count: number }
  | { kind: 'failed'; message: Bilingual }
  /** The callsign-database switch is off: nothing was fetched. */
  | { kind: 'off' }

export interface ProfileService {
  /** Rises with every change of the store, the log it sees, the settings or the status line. */
  readonly version: number
  subscribe(listener: () => void): () => void
  /** Called after every add or saved edit, so that a sync can be scheduled. */
  onSyncRequest(listener: () => void): () => void

  /** Reads the shared-profile settings, then the store. */
  restore(): void
  /** The start-up step: switch the callsign database on, then load the base library without a notice. */
  mergeBaseLibrary(): Promise<BaseLibraryResult>
  /** Settles once the start-up merge of the base library has ended, loaded or not. */
  baseLibraryMerged(): Promise<void>
  /** Fetches the base library and merges it, stored values preferred; does nothing while the switch is off. */
  loadBaseLibrary(): Promise<BaseLibraryResult>
  /** Merges a list of incoming profiles, stored values preferred. */
  mergeProfiles(items: readonly unknown[]): number
  /** The stored profiles of these callsigns, which an import of past logs starts from. */
  importBasis(callsigns: readonly string[]): ReadonlyMap<string, StationProfile>
  /** Takes the result of an import of past logs in one step. */
  commitImport(entries: readonly ImportedEntry[], basis: ReadonlyMap<string, StationProfile>): void
  /** Merges a record just added (`justAdded`) or whose edit was saved. */
  addRecord(record: CheckinRecord, justAdded: boolean): StationProfile | null
  /**
   * Merges a record whose edit was saved; `formerCallsign` is its callsign before the edit. When
   * the edit made it another station, the check-in moves from the former station to the new one.
   */
  recordEdited(formerCallsign: string, record: CheckinRecord): StationProfile | null
  /** The current activity's log, as a plain array (not a reactive proxy). */
  setRecords(records: readonly CheckinRecord[]): void

  profiles(): readonly StationProfile[]
  /** The settings as the operator sees them; `profileKey` is always empty here, the key is kept elsewhere. */
  syncSettings(): Readonly<ProfileSyncSettings>
  /** Changes settings; they are written 140 ms after the last change. */
  updateSyncSettings(patch: Partial<Omit<ProfileSyncSettings, 'profileKey'>>): void
  /** A key that an earlier version wrote into the stored record, or '' when there was none. */
  legacyProfileKey(): string
  /** The legacy key has been moved to safe keeping: the record is written without it from now on. */
  dropLegacyProfileKey(): void
  /** The sync status line; null while empty. */
  syncStatus(): Bilingual | null
  setSyncStatus(status: Bilingual | null): void

  indexGet(callsign: string): StationProfile | undefined
  entryProfile(entry: EntryCallsign): StationProfile | null
  loggedNow(entry: EntryCallsign): boolean
  historyCount(entry: EntryCallsign, profile: StationProfile | null): number
  /** The entries of the open menu of a field, whose text is `fieldText`, in the entry form or the edit dialog. */
  fieldSuggestions(field: ProfileField, fieldText: string, entry: EntryCallsign): string[]
  callsignCompletions(text: string): string[]
  /** Settles once the lists a keystroke reads are ready again after the latest change (made between tasks). */
  listsPrepared(): Promise<void>
  stats(): ProfileStats

  /** Writes a pending change of the profiles now. */
  flush(): void
  dispose(): void
}

export function createProfileService(deps: ProfileServiceDeps): ProfileService {
  const now = (): string => deps.clock.now().toISOString()
  let store: ProfileStore = createProfileStore()
  let settings: ProfileSyncSettings = defaultSyncSettings()
  // Stays in the stored record, as it was read, until it has been moved to the key store.
  let legacyKey = ''
  let status: Bilingual | null = null
  let markMerged = (): void => undefined
  const merged = new Promise<void>((resolve) => (markMerged = resolve))
  let records: readonly CheckinRecord[] = []
  // Callsigns a profile source (the base library) supplied: a station the operator mistyped into
  // one of them stays known when the typing error is corrected.
  const supplied = new Set<string>()

  // version: anything the UI shows. contentVersion: profile values, counts and histories, which
  // the derived lists depend on (a merge that only renews update times leaves it). recordsVersion: the log.
  const signal = createChangeSignal()
  let contentVersion = 0
  let recordsVersion = 0
  const syncListeners = new Set<() => void>()

  const writer = createStoreWriter()
  // While the stored store is being read (`reading`), what is written is the operations made
  // meanwhile; the store is written only once it is whole, in the same write that drops them.
  let reading: { ops: JournalOp[]; pieces: PendingPieces } | null = null
  // operations an earlier start wrote and its store does not hold yet
  let journal: JournalOp[] = []
  let journalStored = false
  // the library the store holds, and the mark still to be written with the store that holds it
  let heldMark: LibraryMark | null = null
  let pendingMark: LibraryMark | null = null
  const writeProfiles = (): void => {
    try {
      if (reading) {
        deps.store.set(PROFILE_JOURNAL_KEY, serialiseJournal([...journal, ...reading.ops]))
        journalStored = true
        return
      }
      const companions: Array<[string, string | null]> = []
      if (pendingMark) companions.push([LIBRARY_MARK_KEY, serialiseLibraryMark(pendingMark)])
      if (journalStored) companions.push([PROFILE_JOURNAL_KEY, null])
      // as element texts: the store sends on only the profiles that changed since its last write
      const elements = writer.elements(store)
      if (deps.store.setJsonArray) {
        deps.store.setJsonArray(PROFILES_KEY, elements, companions)
      } else {
        deps.store.set(PROFILES_KEY, arrayDocumentText(elements))
        for (const [key, value] of companions) {
          if (value === null) deps.store.remove(key)
          else deps.store.set(key, value)
        }
      }
      pendingMark = null
      journalStored = false
    } catch (error) {
      // memory keeps the state; the next change writes the whole of it again
      deps.onWriteError?.(error)
    }
  }
  const persister = createDebouncedWrite(writeProfiles, PERSIST_DELAY_MS, deps.timers)

  const notify = signal.changed
  const storeChanged = (contentChanged: boolean): void => {
    if (contentChanged) contentVersion++
    persister.schedule()
    settleLists()
    prepareLists()
    notify()
  }
  const settingsPersister = createPersister(
    deps.store,
    () => PROFILE_SYNC_KEY,
    () => serialiseSyncSettings(settings, legacyKey),
    PERSIST_DELAY_MS,
    deps.timers,
    { onError: (error) => deps.onWriteError?.(error) },
  )
  const writeSettings = (): void => settingsPersister.schedule()
  const keepUnreadable = (key: string, text: string): void => {
    try {
      keepAside(deps.store, key, text, deps.clock.now())
    } catch (error) {
      deps.onWriteError?.(error)
    }
  }
  const setStatus = (next: Bilingual | null): void => {
    status = next
    notify()
  }

  // ---- derived data, rebuilt on the first query after a change -------------------------

  let logOrdered: { at: number; list: CheckinRecord[] } | null = null
  const recordsInLogOrder = (): CheckinRecord[] => {
    if (logOrdered?.at !== recordsVersion) logOrdered = { at: recordsVersion, list: logOrder(records) }
    return logOrdered.list
  }

  // A library being merged: the lookups see it merged already; `stagedVersion` rises as it comes in.
  let staged: StagedLibrary | null = null
  let stagedVersion = 0
  let index: { content: number; records: number; staged: number; value: LookupIndex } | null = null
  const isSupplied = (callsign: string): boolean => supplied.has(callsign)
  // The profiles read so far with the operations made meanwhile over them.
  let overlay: { content: number; ops: number; value: StoredProfiles } | null = null
  const readingProfiles = (): StoredProfiles => {
    const read = reading ? reading.pieces.view(store) : storedProfilesOf(store)
    const ops = reading ? [...journal, ...reading.ops] : journal
    if (ops.length === 0) return read
    if (overlay?.content !== contentVersion || overlay.ops !== ops.length) {
      overlay = { content: contentVersion, ops: ops.length, value: journalOverlay(read, ops, isSupplied) }
    }
    return overlay.value
  }
  const lookupIndex = (): LookupIndex => {
    if (index?.content !== contentVersion || index.records !== recordsVersion || index.staged !== stagedVersion) {
      const stored = reading ? readingProfiles() : staged ? stagedProfilesOf(store, staged) : storedProfilesOf(store)
      const value = overlayIndex(stored, recordsInLogOrder(), now())
      index = { content: contentVersion, records: recordsVersion, staged: stagedVersion, value }
    }
    return index.value
  }

  let lastEntry: { index: LookupIndex; composed: string; callsign: string; value: StationProfile | null } | null = null
  // While the store is read, a station typed in the form is asked for ahead of its piece.
  const asked = new Set<string>()
  const askAhead = (entry: EntryCallsign): void => {
    const wanted = [callsignText(entry.composed, true), callsignText(entry.callsign, true)]
    const base = memoBaseCallsign(wanted[0] || wanted[1] || '')
    // no callsign is shorter than three characters
    const fresh = [...new Set([...wanted, base])].filter((callsign) => callsign.length >= 3 && !asked.has(callsign))
    if (fresh.length === 0) return
    for (const callsign of fresh) asked.add(callsign)
    deps.storedProfiles?.want(fresh)
  }
  const entryProfile = (entry: EntryCallsign): StationProfile | null => {
    // An empty form has no station; the index (perhaps due for a rebuild after an add) is not needed.
    if (entry.composed === '' && entry.callsign === '') return null
    if (reading) askAhead(entry)
    const current = lookupIndex()
    if (lastEntry?.index !== current || lastEntry.composed !== entry.composed || lastEntry.callsign !== entry.callsign) {
      lastEntry = { index: current, ...entry, value: entryProfileOf(current, entry, now()) }
    }
    return lastEntry.value
  }

  // Right after an add the open menu asks for its list again, within the frame that shows the new
  // row. A rebuild walks the whole store, so it then gets the list as it was, and the rebuilt one
  // when subscribers are told a moment later, after that frame.
  const timers = deps.timers ?? globalTimers
  let settling = false
  let servedEarlierList = false
  const settleLists = (): void => {
    if (settling) return
    settling = true
    timers.setTimeout(() => {
      settling = false
      if (!servedEarlierList) return
      servedEarlierList = false
      notify()
    }, 0)
  }

  const localValues = new Map<ProfileField, { content: number; records: number; value: KeyedList }>()
  const localValuesOf = (field: ProfileField): KeyedList => {
    const cached = localValues.get(field)
    if (cached?.content === contentVersion && cached.records === recordsVersion) return cached.value
    if (cached && settling) {
      servedEarlierList = true
      return cached.value
    }
    const value = buildLocalValues(field, records, store.profiles)
    localValues.set(field, { content: contentVersion, records: recordsVersion, value })
    return value
  }

  // The lists a keystroke reads (the completion's sorted list and piece index, each field's local
  // values) are made again between tasks after a change, in slices, so that the keystroke after a
  // big merge or a check-in finds them ready rather than going through the whole store itself.
  let listsDue: Promise<void> | null = null
  let listsReady: Promise<void> = Promise.resolve()
  const prepareLists = (): void => {
    if (listsDue) return
    const due = new Promise<void>((resolve) => {
      timers.setTimeout(() => {
        listsDue = null
        void listsInSlices().then(resolve, resolve)
      }, 0)
    })
    listsDue = due
    listsReady = due
  }
  const listsInSlices = async (): Promise<void> => {
    await indexCandidatesInSlices(storeCallsignCandidates(store), slices)
    for (const field of PROFILE_FIELDS) {
      const content = contentVersion
      const logged = recordsVersion
      const cached = localValues.get(field)
      if (cached?.content === content && cached.records === logged) continue
      const profiles = store.profiles
      const builder = new LocalValuesBuilder(field)
      builder.addRecords(records)
      let at = 0
      while (at < profiles.length) {
        const start = slices.clock()
        do {
          const end = Math.min(profiles.length, at + LIST_STEP)
          builder.addProfiles(profiles, at, end)
          at = end
        } while (at < profiles.length && slices.clock() - start < slices.budgetMs)
        if (at >= profiles.length) break
        await slices.yieldToPage()
        // a change meanwhile has asked for lists of its own
        if (contentVersion !== content || recordsVersion !== logged || store.profiles !== profiles) return
      }
      localValues.set(field, { content, records: logged, value: builder.result() })
    }
  }

  // The store keeps its own candidates up to date as callsigns are appended.
  let logCandidates: { at: number; value: CallsignCandidates } | null = null
  const candidates = (): [CallsignCandidates, CallsignCandidates] => {
    if (logCandidates?.at !== recordsVersion) {
      logCandidates = { at: recordsVersion, value: buildCallsignCandidates(records.map((r) => r.callsign ?? '')) }
    }
    return [logCandidates.value, storeCallsignCandidates(store)]
  }

  // ---- operations ----------------------------------------------------------------------

  const mergeProfiles = (items: readonly unknown[]): number => {
    for (const item of items) {
      const callsign = profileCallsign(item)
      if (callsign !== '') supplied.add(callsign)
    }
    if (reading) {
      const merged = items.filter((item) => profileCallsign(item) !== '').length
      if (merged === 0) return 0
      reading.ops.push({ kind: 'merge', items: JSON.parse(JSON.stringify(items)) as unknown[], at: now() })
      storeChanged(true)
      return merged
    }
    const summary = mergeProfilesIntoStore(store, items, now())
    if (summary.merged > 0) storeChanged(summary.changed > 0)
    return summary.merged
  }

  const addRecord = (record: CheckinRecord, justAdded: boolean): StationProfile | null => {
    if (reading) {
      // kept as an operation, and shown at once over what has been read
      const callsign = profileCallsign(record)
      if (callsign === '') return null
      reading.ops.push({ kind: 'add', record: journalRecord(record), justAdded, at: now() })
      storeChanged(true)
      for (const listener of [...syncListeners]) listener()
      return readingProfiles().get(callsign) ?? null
    }
    const merged = addRecordToStore(store, record, justAdded, now())
    if (!merged) return null
    storeChanged(true)
    for (const listener of [...syncListeners]) listener()
    return merged
  }

  const librarySource = deps.baseLibrary ?? createBaseLibrarySource(pageRunner(deps.fetchText))
  const slices: SliceOptions = deps.slices ?? { budgetMs: 8, clock: () => performance.now(), yieldToPage }
  // for the start-up bench, which prints the page's marks
  const mark = (name: string): void => void globalThis.performance?.mark?.(name)
  const stagedChanged = (): void => {
    stagedVersion++
    notify()
  }

  // The library arrives in pieces and is merged in slices between which the page answers the
  // operator; the store takes the result in one step, over whatever was added meanwhile.
  const loadOnce = async (): Promise<BaseLibraryResult> => {
    if (!settings.enabled) return { kind: 'off' }
    const at = now()
    const library = createStagedLibrary(at)
    staged = library
    const loading = librarySource.load({ stored: [...store.positions.keys()], now: at, held: heldMark }, (part) => {
      if (part.kind === 'merged') {
        library.receiveMerged(part)
        return
      }
      library.receive(part)
      for (const callsign of part.callsigns) supplied.add(callsign)
      stagedChanged()
    })
    try {
      const end = await loading.end
      if (!end.ok) return { kind: 'failed', message: end.message }
      if (end.unchanged) {
        // the store holds this very file: merging it again would change nothing but update times
        mark('corvane:library-unchanged')
        settings = { ...settings, lastPulledAt: now() }
        writeSettings()
        setStatus(baseLibraryTexts.loaded(end.count))
        return { kind: 'loaded', count: end.count }
      }
      mark('corvane:library-read')
      // the store's next write finds the merged profiles' texts ready
      await prepareInSlices(library, () => store, slices, (profile, text) => writer.prepare(profile, text))
      const summary = library.commit(store)
      staged = null
      stagedVersion++
      if (end.mark) {
        // written with the store that holds the merge, never before it
        heldMark = end.mark
        pendingMark = end.mark
        persister.schedule()
      }
      if (summary.merged > 0) storeChanged(summary.changed > 0)
      mark('corvane:library-merged')
      settings = { ...settings, lastPulledAt: now() }
      writeSettings()
      setStatus(baseLibraryTexts.loaded(end.count))
      return { kind: 'loaded', count: end.count }
    } finally {
      loading.release()
      if (staged === library) {
        staged = null
        stagedChanged()
      }
    }
  }
  // One load at a time: a sync cycle's reload waits for the merge (or the stored read) under way.
  // With none under way the request goes out at once.
  let underWay: Promise<void> | null = null

  // ---- the stored store read off the page ----------------------------------------------

  let readResult: Promise<BaseLibraryResult> | null = null
  // The stored read under way, kept for what must wait for its end (an import of past logs).
  let storedRead: Promise<BaseLibraryResult> | null = null
  // Once all pieces are in, they go into the store a slice a frame, so the frames keep coming;
  // until then the lookups take each station from its piece.
  const TELL_EVERY_MS = 100
  let toldAt = -Infinity
  const readSlices: SliceOptions = deps.slices ?? { budgetMs: 8, clock: () => performance.now(), yieldToPage: yieldToFrame }
  const adoptPieces = async (pieces: PendingPieces): Promise<void> => {
    for (;;) {
      const until = readSlices.clock() + readSlices.budgetMs
      // the first write after start finds each profile's text ready
      if (pieces.adopt(store, () => readSlices.clock() < until, (profile, text) => writer.prepare(profile, text))) return
      await readSlices.yieldToPage()
    }
  }
  const takePart = (part: StoredPart): void => {
    if (!reading) return
    if (part.kind === 'unreadable') {
      keepUnreadable(PROFILES_KEY, part.text)
      return
    }
    if (part.kind === 'restart') {
      store = createReadingStore()
      reading.pieces = createPendingPieces()
    } else if (part.kind === 'glimpse') {
      mark('corvane:profiles-glimpse')
      reading.pieces.glimpse(part)
    } else {
      if (store.profiles.length === 0 && reading.pieces.waiting === 0) mark('corvane:profiles-first-piece')
      reading.pieces.add(part)
      contentVersion++
      // The lookups see every piece at once; those who follow the store are told when the piece
      // holds the station in the form, and otherwise now and then: fifty pieces in a row must not
      // mean fifty rounds of work for the page.
      const base = lastEntry ? memoBaseCallsign(lastEntry.composed || lastEntry.callsign) : ''
      const at = readSlices.clock()
      if ((base !== '' && part.bases.includes(base)) || at - toldAt >= TELL_EVERY_MS) {
        toldAt = at
        notify()
      }
      return
    }
    contentVersion++
    notify()
  }
  const finishRead = async (end: StoredEnd): Promise<BaseLibraryResult> => {
    // Unread, the store is never written this time: the operations go on being kept instead.
    if (!end.ok) return { kind: 'failed', message: { zh: end.message, en: end.message } }
    if (reading) await adoptPieces(reading.pieces)
    const ops = [...journal, ...(reading?.ops ?? [])]
    journal = []
    reading = null
    overlay = null
    const { library } = end
    if (library.kind !== 'failed') {
      heldMark = library.mark
      for (const callsign of library.mark.callsigns) supplied.add(callsign)
    }
    if (library.kind === 'merged') pendingMark = library.mark
    for (const op of ops) applyJournalOp(store, op, isSupplied)
    mark('corvane:profiles-read')
    if (ops.length > 0 || library.kind === 'merged' || journalStored) persister.schedule()
    contentVersion++
    prepareLists()
    notify()
    if (library.kind === 'failed') return { kind: 'failed', message: library.message }
    settings = { ...settings, lastPulledAt: now() }
    writeSettings()
    setStatus(baseLibraryTexts.loaded(library.mark.count))
    return { kind: 'loaded', count: library.mark.count }
  }
  const startReading = (source: StoredProfilesSource): void => {
    store = createReadingStore()
    reading = { ops: [], pieces: createPendingPieces() }
    const result = source.load(takePart).then(finishRead)
    readResult = result
    storedRead = result
    const settled = result.then(
      () => undefined,
      () => undefined,
    )
    underWay = settled
    void settled.then(() => {
      if (underWay === settled) underWay = null
    })
  }
  const loadBaseLibrary = (): Promise<BaseLibraryResult> => {
    const run = underWay ? underWay.then(loadOnce) : loadOnce()
    const settled = run.then(
      () => undefined,
      () => undefined,
    )
    underWay = settled
    void settled.then(() => {
      if (underWay === settled) underWay = null
    })
    return run
  }

  return {
    get version() {
      return signal.version
    },
    subscribe: signal.subscribe,
    onSyncRequest(listener) {
      syncListeners.add(listener)
      return () => syncListeners.delete(listener)
    },

    restore() {
      // Unreadable texts start the defaults, as they must; a copy is kept under a key of its
      // own first, since the next write replaces them.
      const storedSettings = deps.store.get(PROFILE_SYNC_KEY)
      if (storedSettings !== null && syncSettingsUnreadable(storedSettings)) keepUnreadable(PROFILE_SYNC_KEY, storedSettings)
      const restored = restoreSyncSettings(storedSettings)
      legacyKey = restored.profileKey
      settings = { ...restored, profileKey: '' }
      heldMark = readLibraryMark(deps.store.get(LIBRARY_MARK_KEY))
      for (const callsign of heldMark?.callsigns ?? []) supplied.add(callsign)
      const storedJournal = deps.store.get(PROFILE_JOURNAL_KEY)
      journal = readJournal(storedJournal)
      journalStored = storedJournal !== null
      if (deps.storedProfiles) {
        startReading(deps.storedProfiles)
        contentVersion++
        notify()
        return
      }
      const storedProfiles = deps.store.get(PROFILES_KEY)
      const read = readProfileStore(storedProfiles, now())
      if (read.unreadable && storedProfiles !== null) keepUnreadable(PROFILES_KEY, storedProfiles)
      store = read.store
      // an earlier start closed while its store was read: what it did meanwhile comes in now
      for (const op of journal) applyJournalOp(store, op, isSupplied)
      if (journalStored) persister.schedule()
      journal = []
      contentVersion++
      prepareLists()
      notify()
    },

    async mergeBaseLibrary() {
      try {
        settings = { ...settings, enabled: true }
        writeSettings()
        setStatus(baseLibraryTexts.loading)
        const reads = readResult
        readResult = null
        const result = reads ? await reads : await loadBaseLibrary()
        if (result.kind === 'failed') setStatus(baseLibraryTexts.startFailed)
        // A stored read can end before this is asked for, and its word would be lost under "loading".
        else if (result.kind === 'loaded' && status === baseLibraryTexts.loading) setStatus(baseLibraryTexts.loaded(result.count))
        return result
      } finally {
        markMerged()
      }
    },
    baseLibraryMerged: () => merged,

    loadBaseLibrary,
    mergeProfiles,
    importBasis: (callsigns) => importBasis(store, callsigns),
    commitImport(entries, basis) {
      // The store still being read would lose the import under the pieces still to come: it is
      // taken once they are in, merged again over what they brought.
      if (reading && storedRead) {
        void storedRead.then(
          () => {
            if (!reading && commitImport(store, entries, basis, now()) > 0) storeChanged(true)
          },
          () => undefined,
        )
        return
      }
      if (commitImport(store, entries, basis, now()) > 0) storeChanged(true)
    },

    addRecord,

    recordEdited(formerCallsign, record) {
      if (sameStation(formerCallsign, record.callsign ?? '')) return addRecord(record, false)
      const former = callsignText(formerCallsign, true)
      if (reading) {
        if (former !== '') {
          reading.ops.push({ kind: 'withdraw', callsign: former, at: now() })
          storeChanged(true)
        }
        return addRecord(record, true)
      }
      const withdrawn = former !== '' && withdrawCheckin(store, former, supplied.has(former), now()) !== 'none'
      const merged = addRecord(record, true)
      if (merged === null && withdrawn) storeChanged(true)
      return merged
    },

    setRecords(next) {
      if (next === records) return
      records = next
      recordsVersion++
      settleLists()
      prepareLists()
      notify()
    },

    profiles: () => store.profiles,
    syncSettings: () => settings,
    updateSyncSettings(patch) {
      settings = { ...settings, ...patch, profileKey: '' }
      writeSettings()
      notify()
    },
    legacyProfileKey: () => legacyKey,
    dropLegacyProfileKey() {
      if (legacyKey === '') return
      legacyKey = ''
      writeSettings()
    },
    syncStatus: () => status,
    setSyncStatus: setStatus,

    indexGet: (callsign) => indexGetOf(lookupIndex(), callsign),
    entryProfile,
    loggedNow: (entry) => loggedNowOf(records, entry),
    historyCount: (entry, profile) => historyCountOf(records, entry, profile),

    fieldSuggestions(field, fieldText, entry) {
      const context: FieldListContext = {
        hasCallsign: entry.composed !== '',
        profile: entryProfile(entry),
        localValues: localValuesOf,
      }
      return suggestionsOf(field, fieldText, context)
    },

    callsignCompletions(text) {
      const [fromLog, fromStore] = candidates()
      return completionsOf(text, fromLog, fromStore)
    },

    listsPrepared: () => listsReady,
    stats: () => profileStats(store, now()),
    flush() {
      persister.flush()
      settingsPersister.flush()
    },
    dispose() {
      persister.flush()
      settingsPersister.flush()
      signal.clear()
      syncListeners.clear()
    },
  }
}

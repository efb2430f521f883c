// The state of the check-in log and its header, composed with Vue reactivity: the domain functions
// of the log do the work, this file holds the current activity and writes every change through.

import { computed, reactive, ref, shallowRef, toRaw, watch, type ComputedRef, type Ref } from 'vue'
import {
  activityKey,
  CURRENT_ACTIVITY_ID_KEY,
  DEFAULT_ACTIVITY_WIRE_ID,
  defaultActivity,
  defaultActivityName,
  hasActivityParam,
  isOwnServer,
  keepAside,
  NEW_ACTIVITY_NOTICE,
  recordsKey,
  restoreActivity,
  restoreRecords,
  serialiseActivity,
  skippedEntriesNotice,
  STORE_WRITE_FAILED_NOTICE,
  unreadableHeaderNotice,
  unreadableLogNotice,
  chooseActivityId,
  withActivityParam,
} from '../log/activity'
import { createDebouncedWrite, globalTimers, PERSIST_DELAY_MS, writeDocument, type PersistTimers } from '../log/persist'
import * as log from '../log/records'
import type { RecordEdit, RecordFields, SetLoggedCountResult } from '../log/records'
import type { ActivityInfo, Bilingual, CheckinRecord, Language } from '../log/types'
import type { WriteHealthListener } from '../platform/indexedDbStore'
import type { KeyValueStore } from '../platform/keyValueStore'
import type { PageAddress } from '../platform/pageAddress'
import { randomUuid } from '../platform/uuid'

export interface ConsoleClock {
  now(): Date
}

export interface ConsoleStateDeps {
  store: KeyValueStore
  notify(message: Bilingual, position?: 'top' | 'bottom'): void
  /** The language at this moment: default names are made in it. */
  language(): Language
  clock?: ConsoleClock
  /** The page address: the activity id comes from it, and New may write one into it. */
  location: PageAddress
  /** Random version-4 UUIDs. */
  newId?: () => string
  timers?: PersistTimers
  /**
   * The durable store's report of refused writes (the IndexedDB store is one). The operator is told
   * once per run of refused writes, by a notice; a successful write ends the run.
   */
  storeHealth?: { watchWrites(listener: WriteHealthListener): () => void }
}

export type LogChange = 'log' | 'header'

export interface ConsoleState {
  records: Ref<CheckinRecord[]>
  activity: ActivityInfo
  /** Null is the default activity. */
  activityId: Ref<string | null>
  /** The id as sent to the outside: "default" for the default activity. */
  activityWireId: ComputedRef<string>
  currentSerial: ComputedRef<number>
  loggedCount: ComputedRef<number>
  logOrderRecords: ComputedRef<CheckinRecord[]>
  displayOrderRecords: ComputedRef<CheckinRecord[]>

  addRecord(fields: RecordFields): CheckinRecord
  /** Null when no record has that id any more. */
  updateRecord(id: string, edit: RecordEdit): CheckinRecord | null
  deleteRecords(ids: Iterable<string>): void
  /** False when nothing moved. */
  moveRecord(dragId: string, targetId: string): boolean
  /** Shows the confirmation or the refusal and returns it. */
  setLoggedCount(entered: string | number): SetLoggedCountResult
  sameStationCount(callsign: string, leaveOutId?: string): number
  newActivity(): void
  /** Reads the header, then the log, of the current activity from the store. */
  restore(): void

  /** After every Add and Update, with the saved record. */
  onRecordSaved(listener: (record: CheckinRecord) => void): () => void
  /** After every change of the log or of the header. */
  onLogChanged(listener: (change: LogChange) => void): () => void
  /** When New has started a blank activity: the parts that reset with it register here. */
  onNewActivity(listener: (activityId: string) => void): () => void

  /** Reports a write the store refused; the notice is shown once per run of refusals. */
  reportStoreWriteError(error?: unknown): void
  /** Writes pending changes at once, for when the page goes away. */
  flush(): void
  dispose(): void
}

function hookList<T>(): { add(listener: (value: T) => void): () => void; run(value: T): void } {
  const listeners = new Set<(value: T) => void>()
  return {
    add(listener) {
      listeners.add(listener)
      return () => listeners.delete(listener)
    },
    run(value) {
      for (const listener of [...listeners]) {
        try {
          listener(value)
        } catch (error) {
          // One part's failure must not undo or block the change that was already made.
          console.error(error)
        }
      }
    },
  }
}

export function createConsoleState(deps: ConsoleStateDeps): ConsoleState {
  const { store } = deps
  const clock = deps.clock ?? { now: () => new Date() }
  const newId = deps.newId ?? randomUuid
  const timers = deps.timers ?? globalTimers

  const activityId = ref<string | null>(chooseActivityId(deps.location.href, store))
  // Every change replaces the whole list (the domain functions never edit in place), so the list
  // is shallow: no proxies around 500 records, and a change is seen without walking them.
  const records = shallowRef<CheckinRecord[]>([])
  const activity = reactive<ActivityInfo>(defaultActivity(deps.language(), clock.now()))

  const recordSaved = hookList<CheckinRecord>()
  const logChanged = hookList<LogChange>()
  const newActivityStarted = hookList<string>()

  let writeFailureShown = false
  function reportStoreWriteError(error?: unknown): void {
    if (error !== undefined) console.error(error)
    if (writeFailureShown) return
    writeFailureShown = true
    deps.notify(STORE_WRITE_FAILED_NOTICE)
  }
  const stopWatchingWrites = deps.storeHealth?.watchWrites({
    onWriteError: reportStoreWriteError,
    onWriteRecovered: () => {
      writeFailureShown = false
    },
  })

  const persistOptions = { onError: (error: unknown) => reportStoreWriteError(error) }
  // The log and the header (which holds the next serial) share one delay and are written in the
  // same turn, so the store puts them in one transaction: a stored log never disagrees with its
  // next serial, whenever the program ends.
  let logUnwritten = false
  let headerUnwritten = false
  const logAndHeader = createDebouncedWrite(
    () => {
      // What the store refuses stays unwritten and goes out again with the next change.
      if (logUnwritten) {
        logUnwritten = !writeDocument(store, () => recordsKey(activityId.value), () => JSON.stringify(toRaw(records.value)), persistOptions)
      }
      if (headerUnwritten) {
        headerUnwritten = !writeDocument(store, () => activityKey(activityId.value), () => serialiseActivity(toRaw(activity)), persistOptions)
      }
    },
    PERSIST_DELAY_MS,
    timers,
  )
  function writeLogAndHeaderNow(): void {
    logUnwritten = true
    headerUnwritten = true
    logAndHeader.writeNow()
  }

  // Synchronous watchers: the delay starts at the change itself, and New can cancel what its own
  // changes scheduled right after writing them.
  const stopRecordsWatch = watch(
    records,
    () => {
      logUnwritten = true
      logAndHeader.schedule()
      logChanged.run('log')
    },
    { flush: 'sync' },
  )
  const stopActivityWatch = watch(
    activity,
    () => {
      headerUnwritten = true
      logAndHeader.schedule()
      logChanged.run('header')
    },
    { deep: true, flush: 'sync' },
  )

  const list = (): CheckinRecord[] => toRaw(records.value)

  function restore(): void {
    const id = activityId.value
    const notices: Bilingual[] = []
    const now = clock.now()

    // Unreadable text is copied aside before the state changes, so no write can replace it first.
    const headerKey = activityKey(id)
    const headerText = store.get(headerKey)
    const header = restoreActivity(headerText, activity.name)
    if (header.unreadable && headerText !== null) {
      notices.push(unreadableHeaderNotice(keepAside(store, headerKey, headerText, now)))
    }
    Object.assign(activity, header.activity)

    const logKey = recordsKey(id)
    const logText = store.get(logKey)
    const restored = restoreRecords(logText, activity.serialStart, newId)
    if (logText !== null && (restored.unreadable || restored.skipped > 0)) {
      const aside = keepAside(store, logKey, logText, now)
      notices.push(restored.unreadable ? unreadableLogNotice(aside) : skippedEntriesNotice(restored.skipped, aside))
    }
    records.value = restored.records
    const nextSerial = log.reconciledNextSerial(restored.records, activity.nextSerial)
    if (nextSerial !== activity.nextSerial) activity.nextSerial = nextSerial

    // One notice line: both messages in one notice, so neither hides the other.
    if (notices.length > 0) {
      deps.notify({ zh: notices.map((n) => n.zh).join(' '), en: notices.map((n) => n.en).join(' ') })
    }
  }

  function newActivity(): void {
    const now = clock.now()
    writeLogAndHeaderNow()

    const id = newId()
    activityId.value = id
    const href = deps.location.href
    if (isOwnServer(href)) {
      store.set(CURRENT_ACTIVITY_ID_KEY, id)
      // An address still naming the old activity would open it again on the next reload.
      if (hasActivityParam(href)) deps.location.replace(withActivityParam(href, id))
    } else {
      deps.location.replace(withActivityParam(href, id))
    }

    records.value = []
    Object.assign(activity, {
      name: defaultActivityName(deps.language(), now),
      serialStart: 1,
      nextSerial: null,
    })
    writeLogAndHeaderNow()

    newActivityStarted.run(id)
    deps.notify(NEW_ACTIVITY_NOTICE)
  }

  return {
    records,
    activity,
    activityId,
    activityWireId: computed(() => activityId.value ?? DEFAULT_ACTIVITY_WIRE_ID),
    currentSerial: computed(() => log.currentSerial(records.value, activity.nextSerial)),
    loggedCount: computed(() => log.loggedCount(records.value, activity.nextSerial)),
    logOrderRecords: computed(() => log.logOrder(records.value)),
    displayOrderRecords: computed(() => log.displayOrder(records.value)),

    addRecord(fields) {
      const result = log.addRecord(list(), fields, toRaw(activity), clock.now(), newId)
      records.value = result.records
      activity.nextSerial = result.nextSerial
      recordSaved.run(result.record)
      return result.record
    },
    updateRecord(id, edit) {
      const result = log.updateRecord(list(), id, edit, clock.now())
      if (result.record === null) return null
      records.value = result.records
      recordSaved.run(result.record)
      return result.record
    },
    deleteRecords(ids) {
      const left = log.deleteRecords(list(), ids)
      if (left.length !== list().length) records.value = left
    },
    moveRecord(dragId, targetId) {
      const result = log.moveRecord(list(), dragId, targetId, activity.nextSerial)
      if (result === null) return false
      records.value = result.records
      activity.nextSerial = result.nextSerial
      return true
    },
    setLoggedCount(entered) {
      const result = log.setLoggedCount(list(), entered)
      if (result.ok) activity.nextSerial = result.nextSerial
      deps.notify(result.notice)
      return result
    },
    sameStationCount(callsign, leaveOutId) {
      return log.sameStationCount(records.value, callsign, leaveOutId)
    },
    newActivity,
    restore,

    onRecordSaved: recordSaved.add,
    onLogChanged: logChanged.add,
    onNewActivity: newActivityStarted.add,

    reportStoreWriteError,
    flush() {
      logAndHeader.flush()
    },
    dispose() {
      stopRecordsWatch()
      stopActivityWatch()
      stopWatchingWrites?.()
      logAndHeader.cancel()
    },
  }
}

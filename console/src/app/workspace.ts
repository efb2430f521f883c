// Joins the entry form, the log table, the profile store and the exports to the log state.
// Created once by the composition root; the panels only read what it holds.
import { shallowRef, toRaw, watch, type Ref } from 'vue'
import type { ConsoleState } from './consoleState'
import type { ExportHooks } from '../export/exportActions'
import { useLogExports, type LogExports } from '../export/useLogExports'
import type { SaveLocalFile } from '../export/localFile'
import { fill } from '../profiles/fill'
import type { EntryCallsign } from '../profiles/lookupIndex'
import { createMenuState, type MenuState, type MenuTimers } from '../log/entry/menuState'
import type { ProfileService } from '../profiles/profileService'
import type { ProfileField, StationProfile } from '../profiles/stationProfile'
import type { TableLog } from '../log/table/tableLog'
import type { Bilingual, Language } from '../log/types'
import { createEntryFormState, type EntryFormState, type EntryProfileSource } from '../log/entry/entryFormState'

export interface WorkspaceDeps {
  state: ConsoleState
  profiles: ProfileService
  notify(message: Bilingual): void
  language(): Language
  now(): Date
  timers: MenuTimers & { setTimeout(callback: () => void, ms: number): unknown }
  saveFile: SaveLocalFile
  /** What follows a written export file (the usage event, the server save). */
  exportHooks?: ExportHooks
}

export interface Workspace {
  log: ConsoleState
  /** The log as the table changes it: an edit that corrects a callsign moves the check-in. */
  table: TableLog
  profiles: ProfileService
  /** Follows every change of the profile store and of the log it sees. */
  profileVersion: Readonly<Ref<number>>
  menu: MenuState
  entry: EntryFormState<StationProfile>
  exports: LogExports
  /** The open menu's entries of a field; the profile part always comes from the entry form's callsign. */
  suggest(field: ProfileField, text: string): string[]
  completions(text: string): string[]
  /** Each callsign Enter refused as already logged; the candidate queue drops that station's cards. */
  onDuplicateRefused(listener: (callsign: string) => void): () => void
}

const emptyEntry = (e: EntryCallsign): boolean => e.composed === '' && e.callsign === ''

export function createWorkspace(deps: WorkspaceDeps): Workspace {
  const { state, profiles } = deps

  const profileVersion = shallowRef(profiles.version)
  profiles.subscribe(() => {
    profileVersion.value = profiles.version
  })

  // The profile store reads the current log as a plain array, never through proxies.
  watch(state.records, (records) => profiles.setRecords(toRaw(records)), { immediate: true, flush: 'sync' })

  // The form is where records are added; an edit merges without counting a check-in, unless it
  // made the record another station: then the check-in moves to the corrected callsign.
  let adding = false
  let editedFrom: string | null = null
  state.onRecordSaved((record) => {
    if (editedFrom !== null) profiles.recordEdited(editedFrom, toRaw(record))
    else profiles.addRecord(toRaw(record), adding)
  })
  const table: TableLog = {
    records: state.records,
    displayOrderRecords: state.displayOrderRecords,
    activityId: state.activityId,
    deleteRecords: (ids) => state.deleteRecords(ids),
    moveRecord: (dragId, targetId) => state.moveRecord(dragId, targetId),
    updateRecord(id, edit) {
      editedFrom = toRaw(state.records.value).find((r) => r.id === id)?.callsign ?? null
      try {
        return state.updateRecord(id, edit)
      } finally {
        editedFrom = null
      }
    },
  }

  // The derived lists of the profile store are rebuilt after a change of the store or the log.
  // Do that once the new row is on screen, so the next keystroke finds them ready.
  let warmPending = false
  const warm = (): void => {
    warmPending = false
    profiles.indexGet('')
    profiles.callsignCompletions('')
  }
  profiles.subscribe(() => {
    if (warmPending) return
    warmPending = true
    deps.timers.setTimeout(warm, 0)
  })

  const source: EntryProfileSource<StationProfile> = {
    version: profileVersion,
    // An empty form has no station: no need to look at the store at all.
    entryProfile: (e): StationProfile | null => (emptyEntry(e) ? null : profiles.entryProfile(e)),
    loggedNow: (e) => !emptyEntry(e) && profiles.loggedNow(e),
    historyCount: (e, p) => (emptyEntry(e) ? 0 : profiles.historyCount(e, p)),
    fill: (fields, p, overwrite) => void fill(fields, p, overwrite),
  }

  const refusedListeners = new Set<(callsign: string) => void>()
  const entry = createEntryFormState({
    records: state.records,
    addRecord(fields) {
      adding = true
      try {
        return state.addRecord(fields)
      } finally {
        adding = false
      }
    },
    sameStationCount: (callsign) => state.sameStationCount(callsign),
    notify: deps.notify,
    profiles: source,
    dropQueuedStation(callsign) {
      for (const listener of [...refusedListeners]) listener(callsign)
    },
  })
  state.onNewActivity(() => entry.reset())

  const menu = createMenuState(deps.timers)

  const exports = useLogExports({
    records: () => toRaw(state.records.value),
    activity: () => toRaw(state.activity),
    language: deps.language,
    now: deps.now,
    saveFile: deps.saveFile,
    notify: deps.notify,
    hooks: deps.exportHooks,
  })

  return {
    log: state,
    table,
    profiles,
    profileVersion,
    menu,
    entry,
    exports,
    suggest: (field, text) =>
      profiles.fieldSuggestions(field, text, { composed: entry.composed.value, callsign: entry.fields.callsign }),
    completions: (text) => profiles.callsignCompletions(text),
    onDuplicateRefused(listener) {
      refusedListeners.add(listener)
      return () => refusedListeners.delete(listener)
    },
  }
}

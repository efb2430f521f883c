// The entry form's live state: the fields, what the profile store knows about the
// callsign being typed, the automatic fill and note, and the Enter-key add.
import { computed, reactive, watch, type Ref } from 'vue'
import type { RecordFields } from '../records'
import type { Bilingual, CheckinRecord } from '../types'
import {
  composeCallsign,
  decideAdd,
  defaultEntryFields,
  firstCheckinNote,
  indicatorLine,
  prefixRule,
  resetEntryFields,
  splitCallsign,
  type AddDecision,
  type EntryCallsign,
  type EntryFields,
} from './entryForm'

/** What the form asks of the profile store; the form only hands the profile back to it. */
export interface EntryProfileSource<P> {
  /** Changes whenever the store or its lookup index changes. */
  readonly version: Readonly<Ref<number>>
  entryProfile(entry: EntryCallsign): P | null
  loggedNow(entry: EntryCallsign): boolean
  historyCount(entry: EntryCallsign, profile: P | null): number
  /** Copies the profile's values into the empty fields, or over all of them with `overwrite`. */
  fill(fields: EntryFields, profile: P | null, overwrite: boolean): void
}

export interface EntryFormDeps<P> {
  records: Readonly<Ref<readonly CheckinRecord[]>>
  addRecord(fields: RecordFields): unknown
  sameStationCount(callsign: string): number
  notify(message: Bilingual): void
  profiles: EntryProfileSource<P>
  /** Drops a refused station's cards from the candidate queue, once there is one. */
  dropQueuedStation?(callsign: string): void
}

export interface EntryFormState<P = unknown> {
  fields: EntryFields
  composed: Readonly<Ref<string>>
  profile: Readonly<Ref<P | null>>
  loggedNow: Readonly<Ref<boolean>>
  historyCount: Readonly<Ref<number>>
  indicator: Readonly<Ref<Bilingual | null>>
  /** Enter or the submit button. */
  submit(): AddDecision
  reset(): void
  applyPrefixRule(): void
  /** Puts a full callsign into the prefix and callsign fields. */
  setCallsign(full: string): void
  /** Copies the entry profile's values in, over what the fields hold when `overwrite` is set. */
  fillFromProfile(overwrite: boolean): void
}

export function createEntryFormState<P>(deps: EntryFormDeps<P>): EntryFormState<P> {
  const fields = reactive<EntryFields>(defaultEntryFields())
  const composed = computed(() => composeCallsign(fields.prefix, fields.callsign))
  const entry = computed<EntryCallsign>(() => ({ composed: composed.value, callsign: fields.callsign }))

  const profile = computed(() => {
    void deps.profiles.version.value
    void deps.records.value
    return deps.profiles.entryProfile(entry.value)
  })
  const loggedNow = computed(() => {
    void deps.records.value
    return deps.profiles.loggedNow(entry.value)
  })
  const historyCount = computed(() => {
    void deps.records.value
    return deps.profiles.historyCount(entry.value, profile.value)
  })
  const indicator = computed(() =>
    indicatorLine({ callsign: fields.callsign, loggedNow: loggedNow.value, historyCount: historyCount.value, hasProfile: profile.value !== null }),
  )

  // Synchronous, so that Enter pressed right after a keystroke sees the filled form.
  watch(profile, (p) => deps.profiles.fill(fields, p, false), { flush: 'sync' })
  const updateNote = (): void => {
    fields.remarks = firstCheckinNote({
      callsign: fields.callsign,
      remarks: fields.remarks,
      historyCount: historyCount.value,
      hasProfile: profile.value !== null,
    })
  }
  watch([() => fields.prefix, () => fields.callsign, historyCount], updateNote, { flush: 'sync' })

  function reset(): void {
    resetEntryFields(fields)
  }

  function submit(): AddDecision {
    const decision = decideAdd(fields, deps.sameStationCount)
    if (decision.kind === 'noCallsign') {
      deps.notify(decision.notice)
    } else if (decision.kind === 'duplicate') {
      deps.dropQueuedStation?.(decision.callsign)
      deps.notify(decision.notice)
    } else {
      // Emptied first, so that nothing looks the station up again while the log takes it.
      const typed = { ...fields }
      reset()
      try {
        deps.addRecord(decision.fields)
      } catch (error) {
        Object.assign(fields, typed)
        throw error
      }
      deps.notify(decision.notice)
    }
    return decision
  }

  return {
    fields,
    composed,
    profile,
    loggedNow,
    historyCount,
    indicator,
    submit,
    reset,
    applyPrefixRule() {
      fields.prefix = prefixRule(fields.prefix)
    },
    setCallsign(full: string) {
      Object.assign(fields, splitCallsign(full))
    },
    fillFromProfile(overwrite: boolean) {
      deps.profiles.fill(fields, profile.value, overwrite)
    },
  }
}

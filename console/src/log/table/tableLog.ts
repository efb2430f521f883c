// What the log table needs from the console state; the state object satisfies it as it is.
import type { Ref } from 'vue'
import type { RecordEdit } from '../records'
import type { CheckinRecord } from '../types'

export interface TableLog {
  records: Readonly<Ref<readonly CheckinRecord[]>>
  displayOrderRecords: Readonly<Ref<readonly CheckinRecord[]>>
  activityId: Readonly<Ref<string | null>>
  deleteRecords(ids: string[]): unknown
  moveRecord(dragId: string, targetId: string): unknown
  updateRecord(id: string, fields: RecordEdit): unknown
}

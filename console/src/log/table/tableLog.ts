// What the log table needs from the console state and the exports; the state object and the
// exports satisfy them as they are.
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

/** The table's two export buttons; the Excel column dialog is the exports' own and comes in through a slot. */
export interface TableExports {
  openExcelDialog(): void
  runAdif(): Promise<unknown>
}

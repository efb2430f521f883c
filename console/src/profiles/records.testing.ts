// Test-only: a record as the entry form would log it, with the form's defaults.
import { addRecord, type RecordFields } from '../log/records'
import type { CheckinRecord } from '../log/types'

let ids = 0

export function loggedRecord(callsign: string, fields: Partial<RecordFields> = {}, at = new Date('2025-03-01T08:00:00.000Z')): CheckinRecord {
  const full: RecordFields = { prefix: '', callsign, qth: '', device: '', antenna: '原装', power: 'L', mode: '', signal: '59', remarks: '', ...fields }
  const header = { name: 'Net', controlCallsign: '', controlQth: '', controlDevice: '', controlAntenna: '', nextSerial: null }
  return addRecord([], full, header, at, () => `r${++ids}`).record
}

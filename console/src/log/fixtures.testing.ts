// Test-only fixtures: a record with every field blank, so a test names only what it is about.
import type { CheckinRecord } from './types'

let counter = 0

export function makeRecord(fields: Partial<CheckinRecord>): CheckinRecord {
  counter += 1
  return {
    id: `00000000-0000-4000-8000-${String(counter).padStart(12, '0')}`,
    createdAt: '2024-06-05T12:00:00.000Z',
    serial: 1,
    prefix: '',
    callsign: '',
    time: '',
    qth: '',
    device: '',
    antenna: '',
    power: '',
    mode: '',
    signal: '',
    remarks: '',
    activityName: '',
    controlCallsign: '',
    controlQth: '',
    controlDevice: '',
    controlAntenna: '',
    updatedAt: '2024-06-05T12:00:00.000Z',
    ...fields,
  }
}

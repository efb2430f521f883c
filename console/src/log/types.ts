// Shared shapes of the check-in log.

/** A message the operator sees, in both languages. */
export interface Bilingual {
  zh: string
  en: string
}

export type Language = 'zh' | 'en'

/** The six station fields of a record that a station's profile remembers and fills in. */
export const PROFILE_FIELDS = ['qth', 'device', 'antenna', 'power', 'mode', 'signal'] as const
export type ProfileField = (typeof PROFILE_FIELDS)[number]

/** One logged check-in. Every field but `serial` is text; a missing text reads as empty. */
export interface CheckinRecord {
  id: string
  createdAt: string
  serial: number
  prefix: string
  callsign: string
  time: string
  qth: string
  device: string
  antenna: string
  power: string
  mode: string
  signal: string
  remarks: string
  activityName: string
  controlCallsign: string
  controlQth: string
  controlDevice: string
  controlAntenna: string
  updatedAt: string
  operatorName?: string
  frequency?: string
}

/** The header of the current net activity. */
export interface ActivityInfo {
  name: string
  controlCallsign: string
  controlQth: string
  controlDevice: string
  controlAntenna: string
  controlPower: string
  serialStart: number
  nextSerial: number | null
}

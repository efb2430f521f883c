// The rows the remote service reads from YSF and D-Star dashboards, as recent-list candidates.
import { extractCallsign } from '../../profiles/callsignParsing'
import { timeFromDashboardText } from '../candidateTime'
import type { MonitorCandidate } from '../types'
import type { ProfileLookup } from './brandmeisterRecords'
import { field, isObject, textOf } from './hostRequests'

export const YSF_SOURCE_LABEL = 'YSF Dashboard'
export const DSTAR_SOURCE_LABEL = 'D-Star Dashboard'

const YSF_LIVE = /tx|transmit|active/i

function rowText(row: Record<string, unknown>, name: string): string {
  return textOf(field(row, name))
}

function joinPresent(parts: readonly string[]): string {
  return parts.filter((part) => part.trim() !== '').join(' / ')
}

export interface RowContext {
  now: Date
  profile: ProfileLookup
}

export interface YsfReflectorNames {
  id: string
  name: string
}

/** The candidates of a YSF dashboard's rows, in row order; rows without a callsign are left out. */
export function ysfCandidates(rows: readonly unknown[], reflector: YsfReflectorNames, ctx: RowContext): MonitorCandidate[] {
  const relayName = `${reflector.id} ${reflector.name}`.trim()
  const out: MonitorCandidate[] = []
  rows.forEach((row, position) => {
    if (!isObject(row)) return
    const callsign = extractCallsign(rowText(row, 'callsign'))
    if (callsign === '') return
    const timeText = rowText(row, 'timeText')
    const stream = rowText(row, 'stream')
    const speaking = YSF_LIVE.test(rowText(row, 'status'))
    const profile = ctx.profile(callsign)
    const radio = rowText(row, 'radio')
    out.push({
      id: `ysf-${timeText !== '' ? timeText : position}-${callsign}-${stream}`,
      callsign,
      time: timeFromDashboardText(timeText, ctx.now),
      durationSeconds: 0,
      liveStartedAt: speaking ? ctx.now.getTime() : 0,
      qth: profile?.qth ?? '',
      grid: '',
      device: radio !== '' ? radio : (profile?.device ?? ''),
      power: profile?.power ?? '',
      mode: 'YSF',
      comment: joinPresent([rowText(row, 'gateway'), rowText(row, 'target'), stream !== '' ? `Stream ${stream}` : '']),
      relayName,
      sourceLabel: YSF_SOURCE_LABEL,
      isSpeaking: speaking,
      raw: row,
    })
  })
  return out
}

export interface DstarModuleNames {
  reflector: string
  module: string
}

/** The candidates of a D-Star dashboard's rows, in row order; rows without a callsign are left out. */
export function dstarCandidates(rows: readonly unknown[], target: DstarModuleNames, ctx: RowContext): MonitorCandidate[] {
  const out: MonitorCandidate[] = []
  rows.forEach((row, position) => {
    if (!isObject(row)) return
    const callsign = extractCallsign(rowText(row, 'callsign'))
    if (callsign === '') return
    const timeText = rowText(row, 'timeText')
    const module = rowText(row, 'module')
    const speaking = field(row, 'isSpeaking') === true
    const profile = ctx.profile(callsign)
    const suffix = rowText(row, 'suffix')
    out.push({
      id: `dstar-${timeText !== '' ? timeText : position}-${callsign}-${module}`,
      callsign,
      time: timeFromDashboardText(timeText, ctx.now),
      durationSeconds: 0,
      liveStartedAt: speaking ? ctx.now.getTime() : 0,
      qth: profile?.qth ?? '',
      grid: '',
      device: suffix !== '' ? suffix : (profile?.device ?? ''),
      power: profile?.power ?? '',
      mode: 'D-STAR',
      comment: joinPresent([rowText(row, 'via'), module !== '' ? `Module ${module}` : '']),
      relayName: `${target.reflector} ${target.module}`,
      sourceLabel: DSTAR_SOURCE_LABEL,
      isSpeaking: speaking,
      raw: row,
    })
  })
  return out
}

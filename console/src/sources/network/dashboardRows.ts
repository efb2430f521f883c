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

// What tells one dashboard's rows from another's; the rest of a candidate is built the same way.
interface RowShape {
  idPrefix: string
  mode: string
  relayName: string
  sourceLabel: string
  /** The part of the id that tells two rows of one callsign at one time apart (stream, module). */
  idPart(row: Record<string, unknown>): string
  speaking(row: Record<string, unknown>): boolean
  /** The radio the row names, or '' to take the profile's. */
  device(row: Record<string, unknown>): string
  comment(row: Record<string, unknown>): string
}

function dashboardCandidates(rows: readonly unknown[], shape: RowShape, ctx: RowContext): MonitorCandidate[] {
  const out: MonitorCandidate[] = []
  rows.forEach((row, position) => {
    if (!isObject(row)) return
    const callsign = extractCallsign(rowText(row, 'callsign'))
    if (callsign === '') return
    const timeText = rowText(row, 'timeText')
    const speaking = shape.speaking(row)
    const profile = ctx.profile(callsign)
    const device = shape.device(row)
    out.push({
      id: `${shape.idPrefix}-${timeText !== '' ? timeText : position}-${callsign}-${shape.idPart(row)}`,
      callsign,
      time: timeFromDashboardText(timeText, ctx.now),
      durationSeconds: 0,
      liveStartedAt: speaking ? ctx.now.getTime() : 0,
      qth: profile?.qth ?? '',
      grid: '',
      device: device !== '' ? device : (profile?.device ?? ''),
      power: profile?.power ?? '',
      mode: shape.mode,
      comment: shape.comment(row),
      relayName: shape.relayName,
      sourceLabel: shape.sourceLabel,
      isSpeaking: speaking,
      raw: row,
    })
  })
  return out
}

export interface YsfReflectorNames {
  id: string
  name: string
}

/** The candidates of a YSF dashboard's rows, in row order; rows without a callsign are left out. */
export function ysfCandidates(rows: readonly unknown[], reflector: YsfReflectorNames, ctx: RowContext): MonitorCandidate[] {
  return dashboardCandidates(
    rows,
    {
      idPrefix: 'ysf',
      mode: 'YSF',
      relayName: `${reflector.id} ${reflector.name}`.trim(),
      sourceLabel: YSF_SOURCE_LABEL,
      idPart: (row) => rowText(row, 'stream'),
      speaking: (row) => YSF_LIVE.test(rowText(row, 'status')),
      device: (row) => rowText(row, 'radio'),
      comment: (row) => {
        const stream = rowText(row, 'stream')
        return joinPresent([rowText(row, 'gateway'), rowText(row, 'target'), stream !== '' ? `Stream ${stream}` : ''])
      },
    },
    ctx,
  )
}

export interface DstarModuleNames {
  reflector: string
  module: string
}

/** The candidates of a D-Star dashboard's rows, in row order; rows without a callsign are left out. */
export function dstarCandidates(rows: readonly unknown[], target: DstarModuleNames, ctx: RowContext): MonitorCandidate[] {
  return dashboardCandidates(
    rows,
    {
      idPrefix: 'dstar',
      mode: 'D-STAR',
      relayName: `${target.reflector} ${target.module}`,
      sourceLabel: DSTAR_SOURCE_LABEL,
      idPart: (row) => rowText(row, 'module'),
      speaking: (row) => field(row, 'isSpeaking') === true,
      device: (row) => rowText(row, 'suffix'),
      comment: (row) => {
        const module = rowText(row, 'module')
        return joinPresent([rowText(row, 'via'), module !== '' ? `Module ${module}` : ''])
      },
    },
    ctx,
  )
}

// The monitor source `mmdvm`: the last-heard table of an MMDVM hotspot on the LAN, read through
// the host, filtered to the chosen DMR timeslot.
import type { Bilingual } from '../../log/types'
import { timeFromDashboardText } from '../candidateTime'
import { isValidDeviceAddress, normalizeDeviceAddress } from '../deviceAddress'
import { runRead } from '../monitorController'
import type { MonitorCandidate, MonitorSourceConfig, ReaderContext, SourceReader } from '../types'
import { createSharedFetch, profileValues, type DashboardReaderDeps, type ProfileLookup } from './dashboardRead'
import { MMDVM_ROW_LIMIT, normalizeTimeslot, readMmdvmRows, type MmdvmRow, type Timeslot } from './mmdvmPage'

export const mmdvmTexts = {
  invalidAddress: { zh: '请输入有效的 MMDVM 地址', en: 'Enter a valid MMDVM address.' },
  reading: { zh: '读取 MMDVM Last Heard', en: 'Reading MMDVM Last Heard' },
  refreshed: (clock: string): Bilingual => ({ zh: `MMDVM 已刷新 ${clock}`, en: `MMDVM refreshed ${clock}` }),
  failed: { zh: 'MMDVM 读取失败', en: 'MMDVM read failed' },
  failureNotice: { zh: 'MMDVM 页面读取失败', en: 'Failed to read MMDVM page.' },
} as const

export const MMDVM_ALL_HEADING = 'MMDVM Last Heard'

/** Turns page text into a document; the browser's own HTML parser in the console. */
export type HtmlParser = (html: string) => Document

export const browserHtmlParser: HtmlParser = (html) => new DOMParser().parseFromString(html, 'text/html')

export function mmdvmPageUrl(address: string): string {
  return `http://${normalizeDeviceAddress(address)}/mmdvmhost/lh.php`
}

/**
 * The target first heard on each slot of one hotspot: a DMR slot usually carries one talkgroup,
 * so its name stays the heading while other rows come and go. Another hotspot starts afresh.
 */
export class SlotHeadings {
  private address = ''
  private readonly remembered: Record<'TS1' | 'TS2', string> = { TS1: '', TS2: '' }

  /** The heading after a read of `address` with `slot` selected ("" for all) that kept `rows`. */
  headingFor(address: string, slot: Timeslot, rows: readonly MmdvmRow[]): string {
    if (address !== this.address) {
      this.address = address
      this.remembered.TS1 = ''
      this.remembered.TS2 = ''
    }
    if (slot === '') return MMDVM_ALL_HEADING
    if (this.remembered[slot] === '') {
      this.remembered[slot] = rows.find((row) => row.target !== '')?.target ?? ''
    }
    return this.remembered[slot] !== '' ? this.remembered[slot] : `${slot} Last Heard`
  }
}

export function selectedTimeslot(config: Pick<MonitorSourceConfig, 'mmdvmTimeslot'>): Timeslot {
  return config.mmdvmTimeslot === 'TS1' || config.mmdvmTimeslot === 'TS2' ? config.mmdvmTimeslot : ''
}

/** The rows of the selected slot; every row when none is selected. */
export function rowsOfSlot(rows: readonly MmdvmRow[], slot: Timeslot): MmdvmRow[] {
  return slot === '' ? [...rows] : rows.filter((row) => normalizeTimeslot(row.timeslot) === slot)
}

function firstDigits(text: string): number {
  const digits = /\d+/.exec(text)
  return digits === null ? 0 : Number(digits[0])
}

export function mmdvmCandidate(row: MmdvmRow, position: number, heading: string, lookup: ProfileLookup, now: Date): MonitorCandidate {
  const profile = profileValues(lookup, row.callsign)
  const slot = normalizeTimeslot(row.timeslot)
  const relayName = row.target !== '' ? row.target : heading
  return {
    id: `mmdvm-${row.timeText !== '' ? row.timeText : position}-${row.callsign}`,
    callsign: row.callsign,
    time: timeFromDashboardText(row.timeText, now),
    durationSeconds: firstDigits(row.duration),
    liveStartedAt: 0,
    qth: profile.qth,
    grid: '',
    device: profile.device,
    power: profile.power,
    mode: row.mode,
    comment: relayName !== '' ? relayName : row.rawText,
    relayName,
    sourceLabel: slot === '' ? 'MMDVM' : `MMDVM ${slot}`,
    isSpeaking: false,
    timeslot: slot,
    raw: { ...row },
  }
}

export interface MmdvmReaderDeps extends DashboardReaderDeps {
  parseHtml?: HtmlParser
}

export interface MmdvmReader extends SourceReader {
  /** Lives as long as the console: restarts and timeslot changes keep it. */
  readonly headings: SlotHeadings
}

export function createMmdvmReader(deps: MmdvmReaderDeps): MmdvmReader {
  const parse = deps.parseHtml ?? browserHtmlParser
  const pages = createSharedFetch(deps)
  const headings = new SlotHeadings()

  async function readMmdvmLastHeard(address: string): Promise<MmdvmRow[]> {
    const body = await pages.get(mmdvmPageUrl(address), {})
    return readMmdvmRows(parse(body), MMDVM_ROW_LIMIT)
  }

  async function refresh(ctx: ReaderContext): Promise<void> {
    if (!isValidDeviceAddress(ctx.config.mmdvmHost)) {
      ctx.notify(mmdvmTexts.invalidAddress)
      return
    }
    const address = normalizeDeviceAddress(ctx.config.mmdvmHost)
    const slot = selectedTimeslot(ctx.config)
    await runRead(
      ctx,
      {
        reading: mmdvmTexts.reading,
        refreshed: mmdvmTexts.refreshed,
        failed: mmdvmTexts.failed,
        failureNotice: mmdvmTexts.failureNotice,
        emptyOnFailure: false,
        async read() {
          const rows = await readMmdvmLastHeard(address)
          // An overtaken read must not teach the heading memory anything.
          if (!ctx.isCurrent()) return { candidates: [] }
          const kept = rowsOfSlot(rows, slot).slice(0, MMDVM_ROW_LIMIT)
          const heading = headings.headingFor(address, slot, kept)
          const now = deps.now()
          return { heading, candidates: kept.map((row, i) => mmdvmCandidate(row, i, heading, deps.lookupProfile, now)) }
        },
      },
      deps.now,
    )
  }

  return {
    sources: ['mmdvm'],
    headings,
    refresh,
    stop() {
      pages.abort()
    },
  }
}

// Record times are local wall-clock times: these checks run in a UTC+8 zone (and one other),
// set before any date is made.
const RUNNER_TZ = process.env.TZ
process.env.TZ = 'Asia/Shanghai'

import { AdifParser } from 'adif-parser-ts'
import { afterAll, beforeEach, describe, expect, it } from 'vitest'
import { ADIF_MEDIA_TYPE, adifField, adifHeaderText, buildAdif, cleanAdifValue, recordInstant } from './adif'
import { readAdiStrict } from './adifStrictReader.testing'
import { makeActivity, makeRecord, netLog } from './fixtures.testing'
import type { ActivityInfo, CheckinRecord } from '../log/types'

beforeEach(() => {
  process.env.TZ = 'Asia/Shanghai'
})
afterAll(() => {
  if (RUNNER_TZ === undefined) delete process.env.TZ
  else process.env.TZ = RUNNER_TZ
})

const NOW = new Date('2024-06-05T13:30:00.000Z')
const DEFAULT_NAME = '台网活动 2024-06-05'
/** The line of text, the four header fields and <EOH>. */
const HEADER_LINES = 6

function adif(records: CheckinRecord[], activity: ActivityInfo = makeActivity()): string {
  return buildAdif(records, activity, { now: NOW, defaultName: DEFAULT_NAME })
}

/**
 * Parses with the npm ADIF parser, which counts UTF-16 units. Each character outside the BMP is
 * swapped for one private-use character first, so the parser counts code points as the file does.
 */
function parse(text: string): { header: Record<string, string>; records: Record<string, string>[] } {
  const swapped = new Map<string, string>()
  let next = 0xe000
  const mapped = Array.from(text, (ch) => {
    if (ch.length === 1) return ch
    const stand = String.fromCharCode(next++)
    swapped.set(stand, ch)
    return stand
  }).join('')
  const restore = (value: string): string => Array.from(value, (ch) => swapped.get(ch) ?? ch).join('')
  const parsed = AdifParser.parseAdi(mapped)
  const fix = (o: Record<string, string> = {}): Record<string, string> =>
    Object.fromEntries(Object.entries(o).map(([k, v]) => [k, restore(v)]))
  return { header: fix(parsed.header), records: (parsed.records ?? []).map(fix) }
}

const fieldNames = (line: string): string[] => [...line.matchAll(/<([A-Z_0-9]+)(?::\d+)?>/g)].map((m) => m[1]!)

describe('ADIF file layout', () => {
  it('starts with a line of text, then the header fields and <EOH>, one per line, and ends every line with LF', () => {
    const text = adif(netLog())
    const lines = text.split('\n')
    expect(lines.slice(0, HEADER_LINES)).toEqual([
      'Corvane V1.04.03 ADIF export, created 2024-06-05 13:30:00 UTC',
      '<ADIF_VER:5>3.1.6',
      '<PROGRAMID:7>Corvane',
      '<PROGRAMVERSION:8>V1.04.03',
      '<CREATED_TIMESTAMP:15>20240605 133000',
      '<EOH>',
    ])
    expect(text.endsWith('<EOR>\n')).toBe(true)
    expect(lines).toHaveLength(HEADER_LINES + 3 + 1)
    expect(lines[HEADER_LINES + 3]).toBe('')
    expect(text).not.toContain('\r')
    expect(text[0]).not.toBe('<')
    expect(ADIF_MEDIA_TYPE).toBe('application/octet-stream;charset=utf-8')
  })

  it('writes one line per check-in in log order, fields separated by single blanks, ending " <EOR>"', () => {
    const lines = adif(netLog()).split('\n').slice(HEADER_LINES, HEADER_LINES + 3)
    expect(lines.map((l) => /<CALL:\d+>(\S+)/.exec(l)?.[1])).toEqual(['BD4BBB', 'BG4CCC/P', 'B4/BG4AAA'])
    for (const line of lines) {
      expect(line.endsWith(' <EOR>')).toBe(true)
      expect(line).not.toMatch(/ {2}/)
    }
  })

  it('reads back with an ADIF parser, field by field', () => {
    const parsed = parse(adif(netLog()))
    expect(parsed.header).toEqual({
      text: 'Corvane V1.04.03 ADIF export, created 2024-06-05 13:30:00 UTC',
      adif_ver: '3.1.6',
      programid: 'Corvane',
      programversion: 'V1.04.03',
      created_timestamp: '20240605 133000',
    })
    const common = {
      station_callsign: 'BG4/XYZ',
      qso_date: '20240605',
      comment: 'via Corvane',
      my_qth: '江苏南京',
      app_corvane_activity: '周三晚间台网',
      app_corvane_my_device: 'MMDVM 热点',
      app_corvane_my_antenna: 'GP',
      app_corvane_my_power: '25W',
    }
    expect(parsed.records).toEqual([
      {
        ...common, call: 'BD4BBB', time_on: '120100', mode: 'FM', rst_sent: '57', rst_rcvd: '57', qth: '苏州',
        app_corvane_logid: '1', app_corvane_device: '车台', app_corvane_antenna: '车载', app_corvane_power: '25W',
        app_corvane_comment_utf8: '移动中',
      },
      {
        ...common, call: 'BG4CCC/P', time_on: '120500', mode: 'DMR', rst_sent: '59', rst_rcvd: '59', qth: '无锡 滨湖',
        app_corvane_logid: '2', app_corvane_device: 'IC-705', app_corvane_antenna: '八木', app_corvane_power: '5W',
      },
      {
        ...common, call: 'B4/BG4AAA', time_on: '121200', mode: 'FM', rst_sent: '59', rst_rcvd: '59', qth: '南京鼓楼',
        app_corvane_logid: '3', app_corvane_device: 'FT-60R', app_corvane_antenna: '原装', app_corvane_power: 'L',
        app_corvane_comment_utf8: '首次',
      },
    ])
  })

  it('writes the record fields in the fixed order', () => {
    const line = adif([makeRecord({ serial: 7, callsign: 'bg4abc', time: '2024-06-05T20:15', qth: 'Q', device: 'D', antenna: 'A', power: 'P', mode: 'M', signal: 'S', remarks: 'R' })]).split('\n')[HEADER_LINES]!
    expect(fieldNames(line)).toEqual([
      'CALL', 'STATION_CALLSIGN', 'QSO_DATE', 'TIME_ON', 'MODE', 'RST_SENT', 'RST_RCVD', 'COMMENT', 'QTH', 'MY_QTH',
      'APP_CORVANE_LOGID', 'APP_CORVANE_ACTIVITY', 'APP_CORVANE_DEVICE', 'APP_CORVANE_MY_DEVICE', 'APP_CORVANE_ANTENNA',
      'APP_CORVANE_MY_ANTENNA', 'APP_CORVANE_POWER', 'APP_CORVANE_MY_POWER', 'APP_CORVANE_COMMENT_UTF8', 'EOR',
    ])
    expect(line.startsWith('<CALL:6>BG4ABC <STATION_CALLSIGN:7>BG4/XYZ <QSO_DATE:8>20240605 <TIME_ON:6>121500 ')).toBe(true)
  })
})

describe('ADIF field lengths and values', () => {
  it.each([
    ['Chinese text counts characters, not bytes', 'QTH', '江苏省南京市', 6],
    ['a character outside the BMP counts once', 'APP_CORVANE_COMMENT_UTF8', '𠮷野家🙂', 4],
    ['mixed text', 'APP_CORVANE_DEVICE', 'FT-60R 手台 📻', 11],
  ])('%s', (_title, field, value, length) => {
    const record = makeRecord({ serial: 1, callsign: 'BG4ABC', time: '2024-06-05T20:00', qth: value, device: value, remarks: value })
    const text = adif([record])
    expect(text).toContain(`<${field}:${length}>${value}`)
    expect(parse(text).records[0]![field.toLowerCase()]).toBe(value)
  })

  it('puts blanks for line breaks and angle brackets, keeps the record on one line and counts the cleaned text', () => {
    const remarks = '  信号<弱>\r\n明天再来 🙂 '
    const text = adif([makeRecord({ serial: 1, callsign: 'BG4ABC', time: '2024-06-05T20:00', remarks })])
    const lines = text.split('\n')
    expect(lines).toHaveLength(HEADER_LINES + 2)
    const cleaned = '信号 弱   明天再来 🙂'
    expect(lines[HEADER_LINES]).toContain(`<APP_CORVANE_COMMENT_UTF8:${Array.from(cleaned).length}>${cleaned} <EOR>`)
    expect(parse(text).records[0]!.app_corvane_comment_utf8).toBe(cleaned)
  })

  it.each([
    [undefined, ''],
    [null, ''],
    ['  \n ', ''],
    ['a>b', 'a b'],
    [42, '42'],
  ])('cleans %j to %j', (value, cleaned) => {
    expect(cleanAdifValue(value)).toBe(cleaned)
  })

  it('leaves out a field whose cleaned value is empty', () => {
    expect(adifField('QTH', ' <> ')).toBe('')
    expect(adifField('QTH', 'X')).toBe('<QTH:1>X')
  })

  it('writes MODE "FM" without a mode and "59" both ways without a report', () => {
    const fields = parse(adif([makeRecord({ serial: 1, callsign: 'BG4ABC', time: '2024-06-05T20:00', mode: ' ', signal: '' })])).records[0]!
    expect(fields).toMatchObject({ mode: 'FM', rst_sent: '59', rst_rcvd: '59' })
  })

  it('copies mode and report as typed, without mapping', () => {
    const fields = parse(adif([makeRecord({ serial: 1, callsign: 'BG4ABC', time: '2024-06-05T20:00', mode: 'C4FM', signal: '5/9+' })])).records[0]!
    expect(fields).toMatchObject({ mode: 'C4FM', rst_sent: '5/9+', rst_rcvd: '5/9+' })
  })

  it('has no STATION_CALLSIGN without a control callsign, and the next field follows CALL', () => {
    const text = adif([makeRecord({ serial: 1, callsign: 'BG4ABC', time: '2024-06-05T20:00' })], makeActivity({ controlCallsign: '' }))
    expect(text.split('\n')[HEADER_LINES]!.startsWith('<CALL:6>BG4ABC <QSO_DATE:8>20240605 ')).toBe(true)
    expect(parse(text).records[0]).not.toHaveProperty('station_callsign')
  })

  it('writes callsigns as callsign text: folded, upper case, "/" kept', () => {
    const fields = parse(adif([makeRecord({ serial: 1, callsign: 'ｂｇ４ａｂｃ/p', time: '2024-06-05T20:00' })], makeActivity({ controlCallsign: ' b4-bg4xyz ' }))).records[0]!
    expect(fields.call).toBe('BG4ABC/P')
    expect(fields.station_callsign).toBe('B4BG4XYZ')
  })

  it('leaves out the serial of a record without one', () => {
    const fields = parse(adif([makeRecord({ serial: 0, callsign: 'BG4ABC', time: '2024-06-05T20:00' })])).records[0]!
    expect(fields).not.toHaveProperty('app_corvane_logid')
  })

  it('writes the default activity name when the name is empty, and a long name in full', () => {
    const record = makeRecord({ serial: 1, callsign: 'BG4ABC', time: '2024-06-05T20:00' })
    expect(parse(adif([record], makeActivity({ name: '' }))).records[0]!.app_corvane_activity).toBe(DEFAULT_NAME)
    const long = '华东地区业余无线电爱好者周三晚间固定台网活动第一百二十三期暨新年特别节目与技术交流会'
    expect(Array.from(long).length).toBeGreaterThan(40)
    expect(parse(adif([record], makeActivity({ name: long }))).records[0]!.app_corvane_activity).toBe(long)
  })

  it('follows the serials after a reorder, not the order of adding', () => {
    const records = [
      makeRecord({ serial: 2, callsign: 'BG4AAA', time: '2024-06-05T20:00' }),
      makeRecord({ serial: 1, callsign: 'BG4BBB', time: '2024-06-05T20:03' }),
    ]
    expect(parse(adif(records)).records.map((r) => r.call)).toEqual(['BG4BBB', 'BG4AAA'])
  })
})

describe('ADIF times in UTC', () => {
  const timesOf = (time: string): { qso_date?: string; time_on?: string } => {
    const fields = parse(adif([makeRecord({ serial: 1, callsign: 'BG4ABC', time })])).records[0]!
    return { qso_date: fields.qso_date, time_on: fields.time_on }
  }

  it.each([
    ['a check-in at 20:15 local is 12:15 UTC the same day', '2024-06-05T20:15', '20240605', '121500'],
    ['a check-in at 05:00 local lands on the previous UTC day', '2024-06-05T05:00', '20240604', '210000'],
    ['seconds are kept when stored', '2024-06-05T00:00:30', '20240604', '160030'],
    ['a year boundary', '2025-01-01T07:59', '20241231', '235900'],
  ])('in a UTC+8 zone, %s', (_title, time, date, timeOn) => {
    expect(timesOf(time)).toEqual({ qso_date: date, time_on: timeOn })
  })

  it('converts with the zone of the computer, not a fixed offset', () => {
    process.env.TZ = 'America/New_York'
    expect(timesOf('2024-06-05T20:15')).toEqual({ qso_date: '20240606', time_on: '001500' })
    expect(timesOf('2024-01-05T20:15')).toEqual({ qso_date: '20240106', time_on: '011500' })
  })

  it.each([
    ['a zoned time as written', '2024-06-05T03:04:05Z', new Date('2024-06-05T03:04:05Z')],
    ['an empty time as the moment of writing', '', NOW],
    ['an unreadable time as the moment of writing', '昨天晚上', NOW],
  ])('reads %s', (_title, time, instant) => {
    expect(recordInstant(time, NOW).getTime()).toBe(instant.getTime())
  })

  it('writes the moment of writing for a record without a time', () => {
    expect(timesOf('')).toEqual({ qso_date: '20240605', time_on: '133000' })
  })
})

describe('ADIF header as strict readers see it', () => {
  const readers = [
    ['the npm ADIF parser', (text: string) => { const p = parse(text); return { header: p.header, records: p.records } }],
    ['a strict reader', (text: string) => { const p = readAdiStrict(text); return { header: p.header?.fields, records: p.records } }],
  ] as const

  it.each(readers)('%s finds the header fields in the header and exactly the logged contacts after it', (_reader, read) => {
    const { header, records } = read(adif(netLog()))
    expect(header).toMatchObject({ adif_ver: '3.1.6', programid: 'Corvane', programversion: 'V1.04.03', created_timestamp: '20240605 133000' })
    expect(records.map((r) => r.call)).toEqual(['BD4BBB', 'BG4CCC/P', 'B4/BG4AAA'])
    for (const field of ['adif_ver', 'programid', 'programversion', 'created_timestamp', 'eoh']) {
      expect(records[0]).not.toHaveProperty(field)
    }
  })

  it('the strict reader takes a file beginning with "<" as headerless, its header fields joining the first contact', () => {
    const withoutText = adif(netLog()).split('\n').slice(1).join('\n')
    const read = readAdiStrict(withoutText)
    expect(read.header).toBeNull()
    expect(read.records[0]).toMatchObject({ adif_ver: '3.1.6', programid: 'Corvane', eoh: '', call: 'BD4BBB' })
  })

  it.each([
    [new Date('2024-06-05T13:30:00.000Z'), 'V1.04.03', 'Corvane V1.04.03 ADIF export, created 2024-06-05 13:30:00 UTC'],
    [new Date('2025-01-01T00:00:09.000Z'), 'V2.0', 'Corvane V2.0 ADIF export, created 2025-01-01 00:00:09 UTC'],
  ])('the header text for %s names program, version %s and the UTC time', (now, version, line) => {
    expect(adifHeaderText(now, version)).toBe(line)
    expect(buildAdif([], makeActivity(), { now, defaultName: DEFAULT_NAME, programVersion: version }).split('\n')[0]).toBe(line)
  })
})

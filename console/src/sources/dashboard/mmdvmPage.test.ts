// @vitest-environment happy-dom
import { readFileSync } from 'node:fs'
import path from 'node:path'
import { describe, expect, it } from 'vitest'
import { normalizeTimeslot, readMmdvmRows, timeslotFromMode, type MmdvmRow } from './mmdvmPage'

const parse = (html: string): Document => new DOMParser().parseFromString(html, 'text/html')
// Under happy-dom the module's own address is not a file URL, so the folder comes from __dirname.
const fixture = (name: string): Document => parse(readFileSync(path.join(__dirname, 'fixtures', name), 'utf8'))

function row(fields: Partial<MmdvmRow> & { callsign: string; rawText: string }): MmdvmRow {
  return { timeText: '', target: '', mode: 'MMDVM', timeslot: '', duration: '', ...fields }
}

describe('reading the last-heard table of a saved dashboard page', () => {
  it.each([
    {
      page: 'lh-time-utc.html',
      about: 'headers with tooltips and line breaks, slots in the mode text, a divider row, a numeric id, a cell spanning two columns',
      rows: [
        row({
          callsign: 'BG7ABC',
          timeText: '2024-05-01 12:03:10',
          target: 'TG 46001',
          mode: 'DMR TS2',
          timeslot: 'TS2',
          duration: '4.3',
          rawText: '2024-05-01 12:03:10 | DMR TS2 | BG7ABC Zhang | TG 46001 | Net | 4.3 | 0% | 0.0%',
        }),
        row({
          callsign: 'BD4QRS',
          timeText: '2024-05-01 12:02:41',
          target: 'TG 9',
          mode: 'DMR TS 1',
          timeslot: 'TS1',
          duration: '12',
          rawText: '2024-05-01 12:02:41 | DMR TS 1 | bd4qrs/p | TG 9 | RF | 12 | 0% | 0.1%',
        }),
        row({
          callsign: 'BH4XYZ',
          timeText: '2024-05-01 11:57:30',
          target: 'YSF 88888 China-Link',
          mode: 'YSF',
          duration: '35 s',
          rawText: '2024-05-01 11:57:30 | YSF | BH4XYZ-RPT | YSF 88888 China-Link | 35 s | 1% | 0.4%',
        }),
        row({ callsign: 'BA7TUV', timeText: '2024-05-01 11:50:00', rawText: '2024-05-01 11:50:00 |  | BA7TUV |  | RF |  |  | ' }),
      ],
    },
    {
      page: 'lh-chinese.html',
      about: 'Chinese headers in a thead, a slot column, a name after the callsign, a full-width callsign, an empty row',
      rows: [
        row({ callsign: 'BG7ABC', timeText: '12:03:10', target: 'TG46001 中国', mode: 'DMR', timeslot: '时隙1', duration: '5秒', rawText: '12:03:10 | DMR | 时隙1 | BG7ABC 张三 | TG46001 中国 | 5秒' }),
        row({ callsign: 'BI1MNO', timeText: '9:58', target: 'TG4600', mode: 'DMR', timeslot: '2', duration: '18', rawText: '9:58 | DMR | 2 | ＢＩ１ＭＮＯ | TG4600 | 18' }),
        row({ callsign: 'BY4MOB', timeText: '09:57', target: 'TG4600', mode: 'DMR', timeslot: 'TS2', duration: '1', rawText: '09:57 | DMR | TS2 | BY4MOB | TG4600 | 1' }),
        row({ callsign: 'BG2JKL', timeText: '09:55', mode: 'DMR', rawText: '09:55 | DMR |  | BG2JKL |  | ' }),
      ],
    },
    {
      page: 'lh-local-time.html',
      about: 'a table nested in a layout table, a title row above the headers, "Time (local)" and "Call", a time cell spanning two rows',
      rows: [
        row({ callsign: 'BG5QRS', timeText: '2024/5/1 20:03', target: 'TG 46025', mode: 'DMR', timeslot: '1', duration: '7', rawText: '2024/5/1 20:03 | BG5QRS | 1 | TG 46025 | DMR | 7' }),
        row({ callsign: 'BD7ABC', timeText: '2024/5/1 20:03', target: 'TG 46001', mode: 'DMR', timeslot: 'Slot 2', duration: '3', rawText: 'BD7ABC | Slot 2 | TG 46001 | DMR | 3' }),
        row({ callsign: 'DL1ABC', timeText: '2024/5/1 19:59', target: 'XLX 999 A', mode: 'D-Star', duration: '2', rawText: '2024/5/1 19:59 | DL1ABC |  | XLX 999 A | D-Star | 2' }),
      ],
    },
  ])('$page: $about', ({ page, rows }) => {
    expect(readMmdvmRows(fixture(page))).toEqual(rows)
  })

  const table = (header: string, body: string): string => `<table><tr>${header}</tr>${body}</table>`

  it.each([
    ['no table at all', '<p>Dashboard is starting…</p>'],
    ['a header row with a single header cell', table('<th>Callsign</th><td>Target</td>', '<tr><td>BG7ABC</td><td>TG 1</td></tr>')],
    ['headers that name no callsign', table('<th>Time</th><th>Target</th>', '<tr><td>BG7ABC</td><td>TG 1</td></tr>')],
    ['a "call" header that is not a callsign column', table('<th>Time</th><th>Caller ID</th>', '<tr><td>12:00</td><td>BG7ABC</td></tr>')],
    ['only header cells in td rows', '<table><tr><td>Callsign</td><td>Time</td></tr><tr><td>BG7ABC</td><td>12:00</td></tr></table>'],
  ])('finds no station list in a page with %s', (_, html) => {
    expect(readMmdvmRows(parse(html))).toEqual([])
  })

  it('keeps the first 20 rows across all station-list tables, in page order', () => {
    const rowsOf = (start: number, count: number): string =>
      Array.from({ length: count }, (_, i) => `<tr><td>BG${(start + i) % 10}A${String.fromCharCode(65 + ((start + i) % 26))}Q</td><td>TG ${start + i}</td></tr>`).join('')
    const html = table('<th>Callsign</th><th>Target</th>', rowsOf(0, 12)) + table('<th>Callsign</th><th>Target</th>', rowsOf(12, 12))
    const rows = readMmdvmRows(parse(html))
    expect(rows).toHaveLength(20)
    expect(rows.map((r) => r.target)).toEqual(Array.from({ length: 20 }, (_, i) => `TG ${i}`))
  })

  it('takes each field from the first matching header from the left, whatever the column order', () => {
    const html = table(
      '<th>Dur(s)</th><th>Target</th><th>Reflector</th><th>CALLSIGN</th><th>Date</th><th>Time</th><th>TS</th><th>Mode</th>',
      '<tr><td>9</td><td>TG 46001</td><td>XLX 1</td><td>bg7abc</td><td>2024-05-01</td><td>12:00</td><td>2</td><td>DMR TS1</td></tr>',
    )
    expect(readMmdvmRows(parse(html))).toEqual([
      {
        callsign: 'BG7ABC',
        timeText: '2024-05-01',
        target: 'TG 46001',
        mode: 'DMR TS1',
        // the slot column wins over the mode text
        timeslot: '2',
        duration: '9',
        rawText: '9 | TG 46001 | XLX 1 | bg7abc | 2024-05-01 | 12:00 | 2 | DMR TS1',
      },
    ])
  })

  it('reads markup in a cell as text, never as markup to match', () => {
    const html = table(
      '<th>Callsign</th><th>Target</th>',
      '<tr><td><script>document.write("BX9ZZZ")</script><!-- BY1OLD --><a title="BA1FAKE">BG7ABC</a></td><td>TG &lt;1&gt;</td></tr>',
    )
    expect(readMmdvmRows(parse(html))).toEqual([row({ callsign: 'BG7ABC', target: 'TG <1>', rawText: 'BG7ABC | TG <1>' })])
  })
})

describe('timeslot texts', () => {
  it.each([
    ['', ''],
    ['   ', ''],
    ['TS1', 'TS1'],
    ['ts 2', 'TS2'],
    ['Slot 1', 'TS1'],
    ['SLOT2', 'TS2'],
    ['时隙1', 'TS1'],
    ['时隙 2', 'TS2'],
    ['1', 'TS1'],
    ['2', 'TS2'],
    ['T2 (TG 9)', 'TS2'],
    ['DMR TS2 TG 1', 'TS2'],
    ['Net', ''],
    ['3', ''],
  ])('"%s" is the slot "%s"', (text, slot) => {
    expect(normalizeTimeslot(text)).toBe(slot)
  })

  it.each([
    ['DMR TS2', 'TS2'],
    ['DMR TS 1', 'TS1'],
    ['dmr ts1', 'TS1'],
    ['TS2/TG 46001', 'TS2'],
    ['DMRTS2', ''],
    ['DMR TS12', ''],
    ['DMR Slot 2', ''],
    ['YSF', ''],
  ])('the mode text "%s" names the slot "%s"', (mode, slot) => {
    expect(timeslotFromMode(mode)).toBe(slot)
  })
})

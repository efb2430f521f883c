// Contact times are local wall-clock texts: these checks run in a UTC+8 zone.
const RUNNER_TZ = process.env.TZ
process.env.TZ = 'Asia/Shanghai'

import { afterAll, describe, expect, it } from 'vitest'
import { readLogFile, type LogFile } from './logFile'
import { loadExcelJs } from '../../export/workbook'
import type { FileReading, ImportedContact } from './contact'

afterAll(() => {
  if (RUNNER_TZ === undefined) delete process.env.TZ
  else process.env.TZ = RUNNER_TZ
})

const utf8 = new TextEncoder()
const field = (name: string, value: string, bytes = false): string =>
  `<${name}:${bytes ? utf8.encode(value).length : [...value].length}>${value}`

function file(name: string, text: string): LogFile {
  return { name, bytes: utf8.encode(text), lastModified: 0 }
}

async function read(name: string, text: string): Promise<FileReading> {
  return readLogFile(file(name, text), loadExcelJs)
}

async function contactsOf(name: string, text: string): Promise<ImportedContact[]> {
  const reading = await read(name, text)
  if (!reading.ok) throw new Error(`refused: ${reading.reason.en}`)
  expect(reading.problems).toEqual([])
  return reading.contacts
}

const QSO = (eor = '<EOR>'): string =>
  `${field('CALL', 'bg4abc/p')} ${field('QSO_DATE', '20261210')} ${field('TIME_ON', '1215')} ${field('QTH', 'Nanjing, Jiangsu, China')} ${field('RIG', 'IC-705')} ${field('RX_PWR', '5')} ${field('ANT', 'GP')}${eor}\n`

const EXPECTED: ImportedContact = {
  callsign: 'BG4ABC/P',
  qth: '江苏省 南京市',
  device: 'IC-705',
  antenna: 'GP',
  power: '5W',
  time: '2026-12-10T20:15',
}

describe('ADIF files of the common shapes give the same contacts', () => {
  it.each([
    ['with a header of free text', `Exported by some logger\n${field('ADIF_VER', '3.1.4')}<EOH>\n${QSO()}`],
    ['without a header', QSO()],
    ['with a header of fields only', `${field('ADIF_VER', '3.1.4')}\n<eoh>\n${QSO()}`],
    ['with lower-case field names', QSO().replace(/<([A-Z_]+):/g, (_m, name: string) => `<${name.toLowerCase()}:`)],
    ['with <EOR> in odd case', QSO('<eOr>')],
    ['with type indicators', QSO().replace('<QSO_DATE:8>', '<QSO_DATE:8:D>').replace('<TIME_ON:4>', '<TIME_ON:4:T>').replace('<RX_PWR:1>', '<RX_PWR:1:N>')],
    ['with CRLF line ends and a byte-order mark', `\uFEFF${QSO().replace(/\n/g, '\r\n')}`],
  ])('%s', async (_shape, text) => {
    expect(await contactsOf('log.adi', text)).toEqual([EXPECTED])
  })

  it('takes ANTENNA before ANT, GRIDSQUARE when there is no QTH, and keeps a power that has its unit', async () => {
    const text = `${field('CALL', 'K1ABC')}${field('GRIDSQUARE', 'FN42')}${field('ANTENNA', 'Yagi')}${field('ANT', 'GP')}${field('RX_PWR', '100W')}<EOR>`
    expect(await contactsOf('a.adif', text)).toEqual([
      { callsign: 'K1ABC', qth: 'FN42', device: '', antenna: 'Yagi', power: '100W', time: '' },
    ])
  })

  it('treats values made of blanks as empty', async () => {
    const text = `${field('CALL', 'BG4ABC')}${field('QTH', '   ')}${field('RIG', ' \t ')}<EOR>`
    expect(await contactsOf('a.adi', text)).toEqual([{ callsign: 'BG4ABC', qth: '', device: '', antenna: '', power: '', time: '' }])
  })
})

describe('CJK text in UTF-8', () => {
  const qso = (bytes: boolean): string =>
    `${field('CALL', 'BA1XYZ', bytes)}${field('QTH', '北京市 海淀区', bytes)}${field('RIG', '车台 🚗', bytes)}${field('COMMENT', '周三晚点名', bytes)}<EOR>\n`

  it.each([
    ['lengths in characters (as ADIF and our export count)', false],
    ['lengths in UTF-8 bytes (as many loggers count)', true],
  ])('reads %s', async (_how, bytes) => {
    const contacts = await contactsOf('cjk.adi', `${field('ADIF_VER', '3.1.6')}<EOH>\n${qso(bytes)}${qso(bytes).replace('BA1XYZ', 'BA1XYW')}`)
    expect(contacts.map((c) => [c.callsign, c.qth, c.device])).toEqual([
      ['BA1XYZ', '北京市 海淀区', '车台 🚗'],
      ['BA1XYW', '北京市 海淀区', '车台 🚗'],
    ])
  })

  it('reads a file written in GB18030', async () => {
    const gbk = new Uint8Array([...utf8.encode('<CALL:6>BA1XYZ<QTH:6>'), 0xb1, 0xb1, 0xbe, 0xa9, 0xca, 0xd0, ...utf8.encode('<EOR>')])
    const reading = await readLogFile({ name: 'gbk.adi', bytes: gbk, lastModified: 0 }, loadExcelJs)
    expect(reading.ok && reading.contacts.map((c) => c.qth)).toEqual(['北京市'])
  })
})

describe('a broken ADIF file', () => {
  const good = (call: string): string => `${field('CALL', call)}${field('QTH', 'Shanghai')}<EOR>\n`
  const text = [
    `${field('ADIF_VER', '3.1.6')}<EOH>\n`,
    good('BG5AAA'),
    `<CALL>BG5BBB<EOR>\n`,
    `${field('QTH', 'Hangzhou')}<EOR>\n`,
    `${field('CALL', '12345')}<EOR>\n`,
    good('BG5CCC'),
    `${field('CALL', 'BG5DDD')}<QTH:8>Ning`,
  ].join('')

  it('keeps every readable record and lists each other one with its line and reason', async () => {
    const reading = await read('broken.adi', text)
    if (!reading.ok) throw new Error('refused')
    expect(reading.contacts.map((c) => c.callsign)).toEqual(['BG5AAA', 'BG5CCC'])
    expect(reading.problems.map((p) => [p.place, p.reason.en.split(':')[0]])).toEqual([
      [{ kind: 'line', at: 3 }, 'Cannot be parsed'],
      [{ kind: 'line', at: 7 }, 'Incomplete record (no <EOR>)'],
      [{ kind: 'line', at: 4 }, 'No callsign'],
      [{ kind: 'line', at: 5 }, '"12345" is not a callsign'],
    ])
  })
})

describe('files that are not logs are refused with a reason', () => {
  it.each([
    ['an empty file', 'log.adi', '', 'The file is empty'],
    ['an ADIF file with a header and no records', 'log.adi', `${field('ADIF_VER', '3.1.6')}<EOH>\n`, 'No ADIF contact records found'],
    ['a text that is not ADIF', 'notes.adi', 'Dear OM, see you on the net.', 'No ADIF contact records found'],
    ['a CSV without a callsign column', 'a.csv', 'name,city\nTom,Paris\n', 'No "Callsign" (呼号) column'],
    ['a file of another kind', 'photo.png', '\u0000PNG', 'Not an ADIF, xlsx or CSV file'],
    ['a workbook that is not one', 'log.xlsx', 'PK this is no zip', 'Not a readable xlsx workbook'],
  ])('%s', async (_what, name, text, reason) => {
    const reading = await read(name, text)
    expect(reading.ok).toBe(false)
    if (!reading.ok) expect(reading.reason.en.startsWith(reason)).toBe(true)
  })
})

describe('a generated file of 100,000 contacts', () => {
  it('reads every contact with its values', async () => {
    const lines = [`${field('ADIF_VER', '3.1.6')}<EOH>`]
    const letter = (n: number): string => String.fromCharCode(65 + (Math.floor(n) % 26))
    const callOf = (i: number): string => `BG${i % 10}${letter(i)}${letter(i / 26)}${letter(i / 676)}`
    for (let i = 0; i < 100_000; i++) {
      const call = callOf(i)
      const day = String(1 + (i % 28)).padStart(2, '0')
      lines.push(`${field('CALL', call)} ${field('QSO_DATE', `202611${day}`)} ${field('TIME_ON', '123000')} ${field('QTH', `第${i}号`)} ${field('RIG', 'FT-991A')} <EOR>`)
    }
    const contacts = await contactsOf('year.adi', lines.join('\n'))
    expect(contacts).toHaveLength(100_000)
    // 99,999 = 3846 × 26 + 3, and 99,999 mod 28 = 11: BG9 D Y R on the 12th, 12:30 UTC
    expect(contacts[99_999]).toEqual({ callsign: 'BG9DYR', qth: '第99999号', device: 'FT-991A', antenna: '', power: '', time: '2026-11-12T20:30' })
    expect(contacts.every((c, i) => c.callsign === callOf(i) && c.qth === `第${i}号`)).toBe(true)
  })
})

describe('hostile contents are reported, never stored', () => {
  it.each([
    ['a QTH of a megabyte', `${field('CALL', 'BG4ABC')}${field('QTH', 'x'.repeat(1_000_000))}<EOR>`, 'QTH is longer than 256 characters'],
    ['a callsign of 300 characters', `${field('CALL', `BG4${'A'.repeat(297)}`)}<EOR>`, 'is not a callsign'],
    ['a field named __proto__ before the callsign', `${field('__proto__', 'polluted')}${field('CALL', 'BG4ABC')}<EOR>`, null],
  ])('%s', async (_what, text, reason) => {
    const reading = await read('evil.adi', text)
    if (!reading.ok) throw new Error('refused')
    if (reason === null) {
      expect(reading.contacts.map((c) => c.callsign)).toEqual(['BG4ABC'])
    } else {
      expect(reading.contacts).toEqual([])
      expect(reading.problems.map((p) => p.reason.en)).toEqual([expect.stringContaining(reason)])
    }
  })

  it('CSV headings named like object members are no columns', async () => {
    const reading = await read('evil.csv', '__proto__,constructor,Callsign\nx,y,BG4ABC\n')
    expect(reading.ok && reading.contacts).toEqual([{ callsign: 'BG4ABC', qth: '', device: '', antenna: '', power: '', time: '' }])
  })
})

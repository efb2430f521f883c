import { describe, expect, it } from 'vitest'
import { keyFileName, keyFileText, readKeyFile, usableCredentials } from './keyFile'

const KEY = '0123456789abcdef0123456789abcdef0123'

describe('reading a key file', () => {
  it.each([
    ['the names the export writes', { app: 'Corvane', type: 'shared-profile-access-key', version: 1, callsign: 'BG7ABC', key: KEY, issuedAt: '2025-03-01T08:00:00.000Z' }],
    ['registrationCallsign for callsign', { registrationCallsign: 'BG7ABC', key: KEY }],
    ['profileKey for key', { callsign: 'BG7ABC', profileKey: KEY }],
    ['both older names', { registrationCallsign: 'BG7ABC', profileKey: KEY }],
    ['a callsign in lower case and full width, the key with blanks', { callsign: ' ｂｇ７abc ', key: `\n ${KEY} \t` }],
    ['app, type, version and issuedAt of any kind', { app: 'Other', type: 3, version: 'x', issuedAt: null, callsign: 'BG7ABC', key: KEY }],
    ['an empty callsign and the older name beside it', { callsign: '', registrationCallsign: 'BG7ABC', key: KEY }],
  ])('accepts %s', (_what, file) => {
    const read = readKeyFile(JSON.stringify(file))
    expect(read).toEqual({ ok: true, content: { callsign: 'BG7ABC', key: KEY, cracCertificate: '', qth: '', repeater: '' } })
  })

  it.each([
    ['cracCertificate, qth and repeater', { cracCertificate: ' A1234 ', qth: ' 广州 ', repeater: ' TG46001 ' }],
    ['certificate, registrationQth and registrationRepeater', { certificate: 'A1234', registrationQth: '广州', registrationRepeater: 'TG46001' }],
  ])('reads the optional members under %s', (_what, extras) => {
    const read = readKeyFile(JSON.stringify({ callsign: 'BG7ABC', key: KEY, ...extras }))
    expect(read).toEqual({ ok: true, content: { callsign: 'BG7ABC', key: KEY, cracCertificate: 'A1234', qth: '广州', repeater: 'TG46001' } })
  })

  it('reads a file that starts with a byte-order mark', () => {
    expect(readKeyFile(`\uFEFF${JSON.stringify({ callsign: 'BG7ABC', key: KEY })}`).ok).toBe(true)
  })

  it('keeps a "/" of a portable callsign', () => {
    const read = readKeyFile(JSON.stringify({ callsign: 'bg7abc/p', key: KEY }))
    expect(read.ok && read.content.callsign).toBe('BG7ABC/P')
  })

  it('accepts a key of 20 characters, which cannot sync', () => {
    const read = readKeyFile(JSON.stringify({ callsign: 'BG7ABC', key: 'k'.repeat(20) }))
    expect(read).toMatchObject({ ok: true, content: { key: 'k'.repeat(20) } })
    expect(usableCredentials('BG7ABC', 'k'.repeat(20))).toBe(false)
  })

  const incomplete = { zh: '密钥文件内容不完整', en: 'The key file is incomplete.' }

  it.each([
    ['no key member', { callsign: 'BG7ABC' }],
    ['a key of blanks', { callsign: 'BG7ABC', key: '   ' }],
    ['a key that is a number', { callsign: 'BG7ABC', key: 12345678901234567890123456789012345 }],
    ['no callsign member', { key: KEY }],
    ['a callsign with no callsign characters', { callsign: '——', key: KEY }],
    ['a callsign that is no text', { callsign: ['BG7ABC'], key: KEY }],
    ['an array', [{ callsign: 'BG7ABC', key: KEY }]],
    ['a text', 'BG7ABC'],
    ['null', null],
  ])('refuses a file with %s as incomplete', (_what, file) => {
    expect(readKeyFile(JSON.stringify(file))).toEqual({ ok: false, message: incomplete })
  })

  it.each([
    ['a line break inside', `${KEY.slice(0, 10)}\n${KEY.slice(10)}`, 11, 'U+000A'],
    ['a non-ASCII character', `${KEY}é`, KEY.length + 1, 'U+00E9'],
    ['a full-width digit', `０${KEY}`, 1, 'U+FF10'],
  ])('refuses a key with %s, saying which character cannot go in a header', (_what, key, position, codePoint) => {
    const read = readKeyFile(JSON.stringify({ callsign: 'BG7ABC', key }))
    expect(read.ok).toBe(false)
    const message = read.ok ? null : read.message
    expect(message?.zh).toContain(`第 ${position} 个字符（${codePoint}）不能放入请求头`)
    expect(message?.en).toContain(`Character ${position} of the verification key (${codePoint}) cannot go in a request header`)
  })

  it.each([
    ['an empty file', ''],
    ['cut short', '{"callsign": "BG7ABC", "key": "'],
    ['not JSON at all', 'BG7ABC 0123456789abcdef'],
  ])('refuses %s with the reader\'s own text', (_what, text) => {
    let expected = ''
    try {
      JSON.parse(text)
    } catch (error) {
      expected = (error as Error).message
    }
    expect(expected).not.toBe('')
    expect(readKeyFile(text)).toEqual({ ok: false, message: { zh: expected, en: expected } })
  })
})

describe('writing a key file', () => {
  it('writes the members in their order with two blanks of indentation', () => {
    const text = keyFileText('bg7abc', ` ${KEY} `, new Date('2025-03-01T08:00:00.000Z'))
    expect(text).toBe(
      [
        '{',
        '  "app": "Corvane",',
        '  "type": "shared-profile-access-key",',
        '  "version": 1,',
        '  "callsign": "BG7ABC",',
        `  "key": "${KEY}",`,
        '  "issuedAt": "2025-03-01T08:00:00.000Z"',
        '}',
      ].join('\n'),
    )
  })

  it('is read back with the same callsign and key', () => {
    const read = readKeyFile(keyFileText('BG7ABC', KEY, new Date()))
    expect(read).toEqual({ ok: true, content: { callsign: 'BG7ABC', key: KEY, cracCertificate: '', qth: '', repeater: '' } })
  })

  it.each([
    ['BG7ABC', 'HAM-callsign-db-key-BG7ABC.json'],
    [' bg7abc ', 'HAM-callsign-db-key-BG7ABC.json'],
    ['', 'HAM-callsign-db-key-CALLSIGN.json'],
  ])('names the file for %j as %s', (callsign, name) => {
    expect(keyFileName(callsign)).toBe(name)
  })
})

describe('usable credentials', () => {
  it.each([
    ['BG7ABC', 'k'.repeat(32), true],
    ['BG7ABC', ` ${'k'.repeat(32)} `, true],
    ['BG7ABC', 'k'.repeat(31), false],
    ['BG7ABC', ` ${'k'.repeat(31)} `, false],
    ['', 'k'.repeat(40), false],
    ['——', 'k'.repeat(40), false],
  ])('callsign %j with a key of %j: %s', (callsign, key, usable) => {
    expect(usableCredentials(callsign, key)).toBe(usable)
  })
})

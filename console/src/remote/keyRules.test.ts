import { describe, expect, it } from 'vitest'
import { keyHeaderProblem, keyMayGoTo } from './keyRules'

describe('where the key may be sent', () => {
  it.each([
    ['an https base', 'https://corvane.example/checkin', true],
    ['an https base on a LAN address', 'https://192.168.31.10:8443/checkin', true],
    ['plain http to 127.0.0.1', 'http://127.0.0.1:8080/checkin', true],
    ['plain http to another loopback address', 'http://127.10.0.2/checkin', true],
    ['plain http to localhost', 'http://localhost:3000', true],
    ['plain http to localhost in capitals', 'http://LOCALHOST:3000', true],
    ['plain http to the IPv6 loopback', 'http://[::1]:3000/checkin', true],
    ['plain http to a public name', 'http://corvane.example/checkin', false],
    ['plain http to a LAN address', 'http://192.168.31.10/checkin', false],
    ['plain http to a name that starts like loopback', 'http://127.0.0.1.evil.example/', false],
    ['plain http to a name that ends like localhost', 'http://localhost.evil.example/', false],
    ['credentials that look like loopback', 'http://127.0.0.1@evil.example/', false],
    ['a WebSocket address', 'ws://127.0.0.1/', false],
    ['no address at all', '', false],
    ['text that is no address', 'corvane.example/checkin', false],
  ])('%s: %s', (_what, base, allowed) => {
    expect(keyMayGoTo(base)).toBe(allowed)
  })
})

describe('what the key may hold', () => {
  it.each([
    ['hex', '0123456789abcdef0123456789abcdef'],
    ['Base64 with its signs', 'AbC+/=_-.~0123456789abcdefghijklmnop'],
    ['a blank inside', 'abc def'],
    ['every printable ASCII character', Array.from({ length: 95 }, (_, i) => String.fromCharCode(0x20 + i)).join('')],
  ])('accepts %s', (_what, key) => {
    expect(keyHeaderProblem(key)).toBeNull()
  })

  it.each([
    ['a line break', 'abc\ndef', 4, 'U+000A'],
    ['a carriage return', 'abcd\r', 5, 'U+000D'],
    ['a NUL', '\u0000abc', 1, 'U+0000'],
    ['a tab', 'ab\tc', 3, 'U+0009'],
    ['DEL', 'ab\u007f', 3, 'U+007F'],
    ['a letter beyond ASCII', 'abcé', 4, 'U+00E9'],
    ['a Chinese character', '密钥abc', 1, 'U+5BC6'],
    ['a full-width letter', 'ａbc', 1, 'U+FF41'],
    ['an emoji, named as one character', 'ab🙂', 3, 'U+1F642'],
  ])('refuses %s and names where and what it is', (_what, key, position, codePoint) => {
    const problem = keyHeaderProblem(key)
    expect(problem).not.toBeNull()
    expect(problem!.zh).toContain(`第 ${position} 个字符（${codePoint}）`)
    expect(problem!.en).toContain(`Character ${position} of the verification key (${codePoint})`)
  })
})

import { describe, expect, it } from 'vitest'
import {
  buildDeviceSocketUrl,
  DOT_LOCAL_WARNING,
  dotLocalWarning,
  hasTypedScheme,
  isValidDeviceAddress,
  normalizeDeviceAddress,
  protocolFromAddress,
} from './deviceAddress'

describe('normalizeDeviceAddress', () => {
  it.each([
    ['', ''],
    ['192.168.40.3', '192.168.40.3'],
    ['  192.168.40.3:8080  ', '192.168.40.3:8080'],
    ['ws://192.168.40.3/ws', '192.168.40.3'],
    ['http://192.168.40.3/', '192.168.40.3'],
    ['HTTPS://vornik.example:443/path?x=1#top', 'vornik.example:443'],
    ['wss:192.168.40.3', 'wss:192.168.40.3'],
    ['http//192.168.40.3', '192.168.40.3'],
    ['192.168.40.3：81', '192.168.40.3:81'],
    ['gateway?token=1', 'gateway'],
    ['gateway#frag', 'gateway'],
  ])('%j becomes %j', (typed, expected) => {
    expect(normalizeDeviceAddress(typed)).toBe(expected)
  })

  it('gives empty text for a missing value', () => {
    expect(normalizeDeviceAddress(undefined)).toBe('')
    expect(normalizeDeviceAddress(null)).toBe('')
  })
})

describe('isValidDeviceAddress', () => {
  it.each([
    ['192.168.40.3', true],
    ['192.168.40.3:65535', true],
    ['192.168.40.3:1', true],
    ['192.168.40.3:0', false],
    ['192.168.40.3:65536', false],
    ['192.168.40.3:', false],
    ['300.1.1.1', true],
    ['1.2.3', true],
    ['vornik.local', true],
    ['my_gateway-2', true],
    ['-gateway', false],
    ['gateway-', false],
    ['.gateway', false],
    ['vor nik', false],
    ['192.168.40. 3', false],
    ['', false],
    ['   ', false],
    ['ws://192.168.40.3:8080/ws', true],
    ['https://', false],
    ['网关', false],
    [`${'a'.repeat(253)}`, true],
    [`${'a'.repeat(254)}`, false],
  ])('%j is valid: %s', (typed, valid) => {
    expect(isValidDeviceAddress(typed)).toBe(valid)
  })
})

describe('protocolFromAddress', () => {
  it.each([
    ['wss://gw', undefined, 'wss'],
    ['HTTPS://gw', 'ws', 'wss'],
    ['ws://gw', 'wss', 'ws'],
    ['  http://gw', 'wss', 'ws'],
    ['gw', undefined, 'ws'],
    ['gw', 'wss', 'wss'],
    ['gw', 'tls', 'ws'],
  ] as const)('%j with fallback %j gives %s', (typed, fallback, expected) => {
    expect(protocolFromAddress(typed, fallback)).toBe(expected)
  })
})

describe('hasTypedScheme', () => {
  it.each([
    ['ws://gw', true],
    ['WSS://gw', true],
    ['http://gw', true],
    ['https://gw', true],
    ['http//gw', false],
    ['gw', false],
  ])('%j: %s', (typed, expected) => {
    expect(hasTypedScheme(typed)).toBe(expected)
  })
})

describe('buildDeviceSocketUrl', () => {
  it.each(['ws://192.168.40.3/ws', 'http://192.168.40.3/', '192.168.40.3'])(
    'typed %j leads to the same control and event URLs',
    (typed) => {
      expect(buildDeviceSocketUrl(typed, 'ws', '/ws')).toBe('ws://192.168.40.3/ws')
      expect(buildDeviceSocketUrl(typed, 'ws', '/events')).toBe('ws://192.168.40.3/events')
    },
  )

  it('defaults to ws and the control path, and puts a slash before a bare path', () => {
    expect(buildDeviceSocketUrl('gw:81')).toBe('ws://gw:81/ws')
    expect(buildDeviceSocketUrl('gw', 'wss', 'events')).toBe('wss://gw/events')
    expect(buildDeviceSocketUrl('gw', 'anything')).toBe('ws://gw/ws')
  })
})

describe('dotLocalWarning', () => {
  it.each([
    ['vornik.local', DOT_LOCAL_WARNING],
    ['ws://Vornik.LOCAL:8080/ws', DOT_LOCAL_WARNING],
    ['vornik.local.lan', ''],
    ['192.168.40.3', ''],
    ['', ''],
  ])('%j warns %j', (typed, expected) => {
    expect(dotLocalWarning(typed)).toBe(expected)
  })
})

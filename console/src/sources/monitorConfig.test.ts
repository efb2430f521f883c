import { describe, expect, it } from 'vitest'
import {
  defaultHeading,
  defaultMonitorConfig,
  loadMonitorConfig,
  monitorHint,
  NETWORK_HINT,
  protocolForHostChange,
  serialiseMonitorConfig,
  sourceAddress,
  validNetworkTarget,
} from './monitorConfig'
import { DOT_LOCAL_WARNING } from './deviceAddress'
import type { MonitorSourceConfig } from './types'

const stored = (value: Record<string, unknown>): string => JSON.stringify(value)

describe('loading the stored settings', () => {
  it.each([[null], [''], ['{not json'], ['[1,2]'], ['null'], ['"vornik"']])('%j gives every default', (text) => {
    expect(loadMonitorConfig(text)).toEqual(defaultMonitorConfig())
  })

  it('takes every stored field that is usable', () => {
    const config: MonitorSourceConfig = {
      source: 'hambox',
      host: '10.0.0.5:81',
      mmdvmHost: '10.0.0.6',
      mmdvmTimeslot: 'TS2',
      hamboxHost: '10.0.0.7',
      bmTalkgroup: '46025',
      networkTarget: 'YSF-12345',
      protocol: 'wss',
      fromCallsign: 'BG4ABC',
      autoRefresh: true,
    }
    expect(loadMonitorConfig(stored({ ...config }))).toEqual(config)
  })

  it.each([
    [{ source: 'icom' }, { source: 'vornik' }],
    [{ source: 'ysf' }, { source: 'ysf' }],
    [{ mmdvmHost: '192.168.3.65' }, { mmdvmHost: '192.168.31.119' }],
    [{ mmdvmHost: '' }, { mmdvmHost: '192.168.31.119' }],
    [{ mmdvmTimeslot: 'TS3' }, { mmdvmTimeslot: 'all' }],
    [{ mmdvmTimeslot: 'ts1' }, { mmdvmTimeslot: 'all' }],
    [{ host: 'wss://gw.lan/ws' }, { host: 'wss://gw.lan/ws', protocol: 'wss' }],
    [{ host: 'https://gw.lan' }, { protocol: 'wss' }],
    [{ host: 'wss://gw.lan', protocol: 'ws' }, { protocol: 'ws' }],
    [{ host: 'https://gw.lan', protocol: 'tls' }, { protocol: 'wss' }],
    [{ host: 'gw.lan' }, { protocol: 'ws' }],
    [{ autoRefresh: 1 }, { autoRefresh: true }],
    [{ autoRefresh: 'false' }, { autoRefresh: true }],
    [{ autoRefresh: 0 }, { autoRefresh: false }],
    [{ bmTalkgroup: '' }, { bmTalkgroup: '46001' }],
    [{ bmTalkgroup: 91 }, { bmTalkgroup: '91' }],
    [{ hamboxHost: null }, { hamboxHost: '192.168.31.120' }],
    [{ fromCallsign: { call: 'x' } }, { fromCallsign: '' }],
  ])('%j loads as %j', (value, expected) => {
    expect(loadMonitorConfig(stored(value))).toMatchObject(expected)
  })

  it('writes every field back in the order of the table', () => {
    const text = serialiseMonitorConfig(defaultMonitorConfig())
    expect(Object.keys(JSON.parse(text))).toEqual([
      'source',
      'host',
      'mmdvmHost',
      'mmdvmTimeslot',
      'hamboxHost',
      'bmTalkgroup',
      'networkTarget',
      'protocol',
      'fromCallsign',
      'autoRefresh',
    ])
    expect(loadMonitorConfig(text)).toEqual(defaultMonitorConfig())
  })
})

describe('settings decisions', () => {
  const targets = [
    { value: 'YSF-00001', label: 'One' },
    { value: 'YSF-00002', label: 'Two' },
  ]

  it.each([
    ['YSF-00002', targets, 'YSF-00002'],
    ['YSF-99999', targets, 'YSF-00001'],
    ['', targets, 'YSF-00001'],
    ['YSF-99999', [], 'YSF-99999'],
  ])('network target %j among %j becomes %j', (current, list, expected) => {
    expect(validNetworkTarget(current, list)).toBe(expected)
  })

  it.each([
    [{ source: 'bm', bmTalkgroup: '  46001 ' }, '46001'],
    [{ source: 'bm', bmTalkgroup: '  ' }, ''],
    [{ source: 'mmdvm', mmdvmHost: 'http://10.0.0.6/index.php' }, '10.0.0.6'],
    [{ source: 'hambox', hamboxHost: '' }, ''],
    [{ source: 'ysf', networkTarget: ' YSF-00001 ' }, 'YSF-00001'],
    [{ source: 'vornik', host: 'ws://gw:81/ws' }, 'gw:81'],
    [{ source: 'p25', host: 'gw' }, ''],
  ] as const)('%j reads from %j', (patch, address) => {
    expect(sourceAddress({ ...defaultMonitorConfig(), ...patch })).toBe(address)
  })

  it.each([
    ['', 'wss://gw', 'ws', 'wss'],
    ['', 'HTTP://gw', 'wss', 'ws'],
    ['', 'ws://gw', 'ws', null],
    ['', 'gw', 'wss', null],
    ['wss://gw', 'wss://gw', 'ws', null],
  ] as const)('host %j → %j with protocol %s asks for %j', (before, after, protocol, expected) => {
    expect(protocolForHostChange(before, after, protocol)).toBe(expected)
  })

  it.each([
    [{ source: 'mmdvm' }, 'en', 'MMDVM Last Heard'],
    [{ source: 'hambox' }, 'zh', 'HAMBOX Last Heard'],
    [{ source: 'bm', bmTalkgroup: '91' }, 'zh', 'BrandMeister TG91'],
    [{ source: 'ysf' }, 'en', 'YSF Reflector'],
    [{ source: 'dstar' }, 'zh', 'D-Star / XLX 反射器'],
    [{ source: 'vornik' }, 'zh', '当前中继/服务器'],
    [{ source: 'vornik' }, 'en', 'Current Repeater / Server'],
  ] as const)('the default heading of %j in %s is %j', (patch, language, heading) => {
    expect(defaultHeading({ ...defaultMonitorConfig(), ...patch }, language)).toBe(heading)
  })

  it.each([
    [{ source: 'ysf' }, NETWORK_HINT],
    [{ source: 'dstar' }, NETWORK_HINT],
    [{ source: 'vornik', host: 'gw.local' }, { zh: DOT_LOCAL_WARNING, en: DOT_LOCAL_WARNING }],
    [{ source: 'vornik', host: '192.168.40.3' }, null],
    [{ source: 'vornik', host: '' }, null],
    [{ source: 'mmdvm', host: 'gw.local' }, null],
  ] as const)('hint of %j', (patch, hint) => {
    expect(monitorHint({ ...defaultMonitorConfig(), ...patch })).toEqual(hint)
  })
})

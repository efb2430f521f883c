import { readFileSync } from 'node:fs'
import { createServer, type Server } from 'node:http'
import type { AddressInfo } from 'node:net'
import { afterEach, describe, expect, it } from 'vitest'
import {
  BUILT_IN_INSTALLATION,
  INSTALLATION_PATH,
  loadInstallation,
  normaliseInstallation,
  type InstallationSettings,
  type InstallationTimers,
} from './installation'
import { BUILT_IN_REFLECTORS, type ReflectorTables } from '../sources/network/reflectorTables'

const fileText = readFileSync(new URL('../../../config/installation.json', import.meta.url), 'utf8')
const reflectorsText = readFileSync(new URL('../../../config/reflectors.json', import.meta.url), 'utf8')

const CLUB_TABLES: ReflectorTables = {
  standIn: false,
  ysfVerified: [{ number: '12345', name: 'Club', description: '', host: 'ysf.club.test', port: '42000', dmr2ysf: '', dashboardUrl: 'http://ysf.club.test/' }],
  ysfFallback: [],
  dstar: [{ reflector: 'XLX999', modules: ['A'], name: 'Club', url: 'https://xlx.club.test/' }],
}

const defaults: InstallationSettings = {
  remoteBase: 'https://remote.example/checkin',
  brandmeisterFeedBase: 'wss://feed.example',
  ysfDirectoryUrl: 'https://ysf.example/list/',
  gridServiceBase: 'https://grid.example',
  positionServiceBase: 'https://position.example',
  downloadPage: 'https://downloads.example/',
  supportContact: 'Support',
  updateHosts: ['a.example'],
  reflectors: CLUB_TABLES,
  reflectorsProblem: null,
}

describe('the built-in settings', () => {
  it('are the values of config/installation.json', () => {
    const file = JSON.parse(fileText) as Record<string, unknown>
    const { reflectors, reflectorsProblem, ...settings } = BUILT_IN_INSTALLATION
    expect(reflectors).toEqual(JSON.parse(reflectorsText))
    expect(reflectorsProblem).toBeNull()
    for (const [key, value] of Object.entries(settings)) {
      expect(file, key).toHaveProperty(key)
      expect(value, key).toEqual(file[key])
    }
  })

  it('leave the services of our own unconfigured until they exist', () => {
    expect(BUILT_IN_INSTALLATION.remoteBase).toBe('')
    expect(BUILT_IN_INSTALLATION.gridServiceBase).toBe('')
    expect(BUILT_IN_INSTALLATION.positionServiceBase).toBe('')
  })
})

describe('reading the settings', () => {
  it('reads the reply the host writes', () => {
    const reply =
      '{"ok":true,"remoteBase":"http://127.0.0.1:9/checkin","brandmeisterFeedBase":"","ysfDirectoryUrl":"http://y/",' +
      '"gridServiceBase":"http://g","positionServiceBase":"http://p","downloadPage":"https://d/",' +
      '"supportContact":"BG7XYZ","updateHosts":["x.example","y.example"]}'
    expect(normaliseInstallation(JSON.parse(reply), defaults)).toEqual({
      remoteBase: 'http://127.0.0.1:9/checkin',
      brandmeisterFeedBase: '',
      ysfDirectoryUrl: 'http://y/',
      gridServiceBase: 'http://g',
      positionServiceBase: 'http://p',
      downloadPage: 'https://d/',
      supportContact: 'BG7XYZ',
      updateHosts: ['x.example', 'y.example'],
      reflectors: CLUB_TABLES,
      reflectorsProblem: null,
    })
  })

  it('takes the reflector tables of the reply in place of the defaults', () => {
    const read = normaliseInstallation({ ok: true, reflectors: BUILT_IN_REFLECTORS, reflectorsProblem: null }, defaults)
    expect(read.reflectors).toEqual(BUILT_IN_REFLECTORS)
    expect(read.reflectorsProblem).toBeNull()
  })

  it('passes on a reflector file the host did not use, with its reason', () => {
    const problem = { file: '/etc/club.json', problem: 'not JSON (error at byte 3)' }
    expect(normaliseInstallation({ reflectors: BUILT_IN_REFLECTORS, reflectorsProblem: problem }, defaults).reflectorsProblem).toEqual(problem)
  })

  it.each([
    ['missing', undefined],
    ['null', null],
    ['without the D-Star table', { ysfVerified: [], ysfFallback: [] }],
    ['with a row of another form', { ...CLUB_TABLES, dstar: [{ reflector: 'XLX1', modules: 'A', name: 'x', url: 'http://x/' }] }],
    ['with an address that is not http(s)', { ...CLUB_TABLES, dstar: [{ reflector: 'XLX1', modules: ['A'], name: 'x', url: 'file:///etc/passwd' }] }],
    ['with a verified YSF row without a dashboard', { ...CLUB_TABLES, ysfVerified: [{ ...CLUB_TABLES.ysfVerified[0], dashboardUrl: '' }] }],
  ])('keeps the default tables when the reply\'s are %s', (_name, reflectors) => {
    expect(normaliseInstallation({ ok: true, reflectors }, defaults).reflectors).toBe(CLUB_TABLES)
  })

  it.each([
    ['null', null],
    ['an array', [1, 2]],
    ['a text', 'remoteBase'],
    ['a number', 7],
    ['a refusal', { ok: false, remoteBase: 'http://ignored' }],
    ['an empty object', {}],
  ])('gives the defaults for %s', (_name, value) => {
    expect(normaliseInstallation(value, defaults)).toEqual(defaults)
  })

  it.each([
    ['a number', 42],
    ['null', null],
    ['an object', { url: 'http://x' }],
    ['an array', ['http://x']],
    ['a boolean', true],
  ])('keeps the default of a member that holds %s', (_name, odd) => {
    const read = normaliseInstallation({ remoteBase: odd, gridServiceBase: 'http://grid' }, defaults)
    expect(read.remoteBase).toBe(defaults.remoteBase)
    expect(read.gridServiceBase).toBe('http://grid')
  })

  it('keeps an empty address: the service is switched off', () => {
    expect(normaliseInstallation({ remoteBase: '', positionServiceBase: '  ' }, defaults)).toMatchObject({
      remoteBase: '',
      positionServiceBase: '',
    })
  })

  it('drops trailing slashes of bases only, and blanks around every text', () => {
    const read = normaliseInstallation(
      { remoteBase: ' http://r/checkin// ', gridServiceBase: 'http://g/', ysfDirectoryUrl: ' http://y/list/ ', supportContact: ' S ' },
      defaults,
    )
    expect(read.remoteBase).toBe('http://r/checkin')
    expect(read.gridServiceBase).toBe('http://g')
    expect(read.ysfDirectoryUrl).toBe('http://y/list/')
    expect(read.supportContact).toBe('S')
  })

  it('keeps the usable host names and the default list when there is no list', () => {
    expect(normaliseInstallation({ updateHosts: [' a ', 3, null, '', 'b', { h: 'c' }] }, defaults).updateHosts).toEqual(['a', 'b'])
    expect(normaliseInstallation({ updateHosts: 'a,b' }, defaults).updateHosts).toEqual(['a.example'])
    expect(normaliseInstallation({ updateHosts: [] }, defaults).updateHosts).toEqual([])
  })

  it('drops members it does not know', () => {
    const read = normaliseInstallation({ brandmeisterApiBase: 'http://host-only', updatePublicKey: 'k', extra: 1 }, defaults)
    expect(Object.keys(read).sort()).toEqual(Object.keys(defaults).sort())
  })

  it('never shares or changes the defaults', () => {
    const read = normaliseInstallation({}, defaults)
    read.updateHosts.push('changed')
    expect(defaults.updateHosts).toEqual(['a.example'])
  })
})

// ---- asking the host ----

type Answer = { status: number; type: string; body: string } | 'hold'

let server: Server | undefined
afterEach(async () => {
  if (server === undefined) return
  const s = server
  server = undefined
  s.closeAllConnections()
  await new Promise<void>((resolve) => s.close(() => resolve()))
})

async function startHost(answer: Answer, seen: string[]): Promise<string> {
  server = createServer((req, res) => {
    seen.push(req.url ?? '')
    if (answer === 'hold') return
    res.writeHead(answer.status, { 'content-type': answer.type })
    res.end(answer.body)
  })
  await new Promise<void>((resolve) => server!.listen(0, '127.0.0.1', () => resolve()))
  return `http://127.0.0.1:${(server.address() as AddressInfo).port}`
}

/** Timers whose time-out the test fires itself. */
function manualTimers(): InstallationTimers & { fire(): void; cleared: boolean } {
  let pending: (() => void) | undefined
  const timers = {
    cleared: false,
    setTimeout(callback: () => void) {
      pending = callback
      return 1
    },
    clearTimeout() {
      timers.cleared = true
    },
    fire() {
      pending?.()
    },
  }
  return timers
}

async function until(condition: () => boolean): Promise<void> {
  while (!condition()) await new Promise((resolve) => setImmediate(resolve))
}

describe('loading the settings from the host', () => {
  it('asks the page server once and applies what the host gives', async () => {
    const seen: string[] = []
    const origin = await startHost(
      { status: 200, type: 'application/json; charset=utf-8', body: '{"ok":true,"remoteBase":"http://127.0.0.1:9/checkin"}' },
      seen,
    )
    const timers = manualTimers()
    const settings = await loadInstallation({ fetch: (url, init) => fetch(origin + url, init), timers })
    expect(seen).toEqual([INSTALLATION_PATH])
    expect(settings.remoteBase).toBe('http://127.0.0.1:9/checkin')
    expect(settings.supportContact).toBe(BUILT_IN_INSTALLATION.supportContact)
    expect(timers.cleared).toBe(true)
  })

  it.each<[string, Answer]>([
    ['a page instead of JSON', { status: 200, type: 'text/html', body: '<!doctype html><title>console</title>' }],
    ['a status other than 200', { status: 404, type: 'application/json', body: '{"remoteBase":"http://ignored"}' }],
    ['a JSON array', { status: 200, type: 'application/json', body: '[]' }],
  ])('uses the built-in settings for %s', async (_name, answer) => {
    const origin = await startHost(answer, [])
    const settings = await loadInstallation({ fetch: (url, init) => fetch(origin + url, init), timers: manualTimers() })
    expect(settings).toEqual(BUILT_IN_INSTALLATION)
  })

  it('uses the built-in settings when nothing answers', async () => {
    const origin = await startHost({ status: 200, type: 'application/json', body: '{}' }, [])
    await new Promise<void>((resolve) => server!.close(() => resolve()))
    server = undefined
    const settings = await loadInstallation({ fetch: (url, init) => fetch(origin + url, init), timers: manualTimers() })
    expect(settings).toEqual(BUILT_IN_INSTALLATION)
  })

  it('gives up after its time-out and uses the built-in settings', async () => {
    const seen: string[] = []
    const origin = await startHost('hold', seen)
    const timers = manualTimers()
    const loading = loadInstallation({ fetch: (url, init) => fetch(origin + url, init), timers })
    await until(() => seen.length === 1)
    timers.fire()
    await expect(loading).resolves.toEqual(BUILT_IN_INSTALLATION)
  })
})

import { Window } from 'happy-dom'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { HostFetch, HostRequestInit } from './hostRequests'
import {
  createYsfDirectory,
  csvAddressOf,
  DIRECTORY_TIMEOUT_MS,
  loadYsfDirectory,
  parseDirectoryCsv,
  parseDirectoryPage,
  splitCsvLine,
  ysfTargets,
  type YsfDirectoryDeps,
  type YsfReflector,
} from './ysfDirectory'
import { BUILT_IN_REFLECTORS, type ReflectorTables } from './reflectorTables'
import { FALLBACK_YSF_DIRECTORY, VERIFIED_YSF_REFLECTORS } from './builtInYsf.testing'

// An installation's own tables, as the host hands them over.
const CLUB: ReflectorTables = {
  standIn: false,
  ysfVerified: [
    { number: '23456', name: 'Club-B', description: '', host: 'b.club.test', port: '42001', dmr2ysf: '', dashboardUrl: 'http://b.club.test/' },
    { number: '700', name: 'Club-A', description: 'Ours', host: 'a.club.test', port: '42000', dmr2ysf: '', dashboardUrl: 'https://a.club.test/ysf/' },
  ],
  ysfFallback: [{ number: '11111', name: 'Fallback', description: '', host: 'f.club.test', port: '42000', dmr2ysf: '', dashboardUrl: '' }],
  dstar: [],
}

const window = new Window()
const parseHtml = (html: string): Document => new window.DOMParser().parseFromString(html, 'text/html') as unknown as Document

const PAGE = 'https://directory.example/digital-radio-lists/ysf-reflectors/'

describe('the directory page', () => {
  it('reads the cells by their data-label, in whatever order they stand', () => {
    const html = `<table>
      <tr><th>Reflector ID</th><th>Name</th></tr>
      <tr>
        <td data-label="Connected Users"> 12 </td>
        <td data-label="Hostname / Host/IP">ysf.bj.example</td>
        <td data-label="Reflector Name">CN  Beijing
          Link</td>
        <td data-label="Reflector ID"><a href="http://dash.bj.example/">ysf-46004</a><a href="/other"></a></td>
        <td data-label="Port">42000</td>
        <td data-label="Description">Beijing, China</td>
        <td data-label="DMR2YSF">46004</td>
      </tr>
    </table>`
    expect(parseDirectoryPage(parseHtml(html), PAGE)).toEqual([
      {
        number: '46004',
        id: 'YSF-46004',
        name: 'CN Beijing Link',
        description: 'Beijing, China',
        host: 'ysf.bj.example',
        port: '42000',
        dmr2ysf: '46004',
        dashboardUrl: 'http://dash.bj.example/',
        connectedUsers: 12,
      },
    ])
  })

  it('reads cells without labels by their position, and resolves a relative link', () => {
    const html = `<table>
      <tr><td><a href="../dash/12345">YSF-12345</a></td><td>Alpha</td><td>First</td><td>a.example</td><td>42001</td><td></td><td></td></tr>
      <tr><td>YSF-00007</td><td>Beta</td><td></td><td>b.example</td><td>42002</td><td>7</td><td>3</td></tr>
    </table>`
    expect(parseDirectoryPage(parseHtml(html), PAGE)).toEqual([
      {
        number: '12345',
        id: 'YSF-12345',
        name: 'Alpha',
        description: 'First',
        host: 'a.example',
        port: '42001',
        dmr2ysf: '',
        dashboardUrl: 'https://directory.example/digital-radio-lists/dash/12345',
        connectedUsers: 0,
      },
      { number: '00007', id: 'YSF-00007', name: 'Beta', description: '', host: 'b.example', port: '42002', dmr2ysf: '7', dashboardUrl: '', connectedUsers: 3 },
    ])
  })

  it.each([
    ['a heading row', '<tr><th>YSF-12345</th><th>x</th></tr>'],
    ['an id of four digits', '<tr><td>YSF-1234</td><td>x</td></tr>'],
    ['an id with more after it', '<tr><td>YSF-12345 (old)</td><td>x</td></tr>'],
    ['another kind of reflector', '<tr><td>FCS-00123</td><td>x</td></tr>'],
    ['an empty row', '<tr></tr>'],
  ])('skips %s', (_title, row) => {
    expect(parseDirectoryPage(parseHtml(`<table>${row}</table>`), PAGE)).toEqual([])
  })
})

describe('the CSV download', () => {
  it.each([
    ['a,b,c', ['a', 'b', 'c']],
    ['"Beijing, China", x ,', ['Beijing, China', 'x', '']],
    ['"say ""hi""",b', ['say "hi"', 'b']],
    ['a"b,c"d', ['ab,cd']],
  ])('splits %j', (line, fields) => {
    expect(splitCsvLine(line)).toEqual(fields)
  })

  it('skips the heading and short or unnamed lines, and pads the number', () => {
    const csv = [
      'Reflector ID,Name,Description,Host,Port,DMR2YSF',
      '46004,CN-Beijing,"Beijing, China",ysf.bj.example,42000,46004',
      '7,Short,Only five,h.example,42000',
      ',NoNumber,x,h,1,2',
      'too,few,fields,here',
      '',
    ].join('\r\n')
    expect(parseDirectoryCsv(csv)).toEqual([
      { number: '46004', id: 'YSF-46004', name: 'CN-Beijing', description: 'Beijing, China', host: 'ysf.bj.example', port: '42000', dmr2ysf: '46004', dashboardUrl: '' },
      { number: '00007', id: 'YSF-00007', name: 'Short', description: 'Only five', host: 'h.example', port: '42000', dmr2ysf: '', dashboardUrl: '' },
    ])
  })

  it.each([
    [PAGE, 'https://directory.example/digital-radio-lists/ysf-reflectors/download.csv'],
    ['https://directory.example/digital-radio-lists/ysf-reflectors', 'https://directory.example/digital-radio-lists/ysf-reflectors/download.csv'],
    ['https://directory.example/ysf/?sort=name#top', 'https://directory.example/ysf/download.csv'],
  ])('is found beside the page %s', (page, csv) => {
    expect(csvAddressOf(page)).toBe(csv)
  })
})

const VERIFIED_IDS = ['YSF-18829', 'YSF-46004', 'YSF-46008', 'YSF-46059']

function reflector(id: string, over: Partial<YsfReflector> = {}): YsfReflector {
  const number = id.slice(4)
  return { number, id, name: `Dir ${number}`, description: '', host: 'dir.example', port: '1', dmr2ysf: '', dashboardUrl: '', ...over }
}

describe('the offered YSF reflectors', () => {
  it.each([
    ['an empty directory', []],
    ['the fallback directory', FALLBACK_YSF_DIRECTORY],
    ['a directory of others', [reflector('YSF-00001'), reflector('YSF-99999', { dashboardUrl: 'http://d.example/' })]],
    ['a directory holding the verified ones differently, out of order', [reflector('YSF-46059'), reflector('YSF-18829', { name: 'Changed' })]],
  ])('are always the four verified ones in number order, whatever %s holds', (_title, directory) => {
    const targets = ysfTargets(directory)
    expect(targets.map((t) => t.value)).toEqual(VERIFIED_IDS)
    // the built-in record wins over the directory's
    for (const target of targets) {
      const builtIn = VERIFIED_YSF_REFLECTORS.find((r) => r.id === target.id)!
      expect(target).toMatchObject({ ...builtIn, dashboardStatus: 'verified' })
    }
  })

  it('are marked as stand-ins while they are the built-in ones', () => {
    expect(BUILT_IN_REFLECTORS.standIn).toBe(true)
    expect(ysfTargets([]).every((t) => t.standIn === true)).toBe(true)
  })

  it('are the installation\'s verified reflectors when it supplies tables, with their dashboards, not marked', () => {
    const targets = ysfTargets([reflector('YSF-00700', { dashboardUrl: 'http://elsewhere.test/' }), reflector('YSF-18829')], CLUB)
    expect(targets.map((t) => [t.value, t.dashboardUrl, t.standIn])).toEqual([
      ['YSF-00700', 'https://a.club.test/ysf/', undefined],
      ['YSF-23456', 'http://b.club.test/', undefined],
    ])
  })

  it('labels each with id, name and description', () => {
    const [first] = ysfTargets([])
    expect(first?.label).toBe(`${first?.id} · ${first?.name} · ${first?.description}`)
    expect(first?.label.startsWith('YSF-18829 · ')).toBe(true)
  })
})

describe('loading the directory at start-up', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  type Answer = { status: number; body: string } | 'hang' | 'network-error'
  const HTML = `<table><tr><td data-label="Reflector ID">YSF-46004</td><td data-label="Reflector Name">Dir</td></tr></table>`
  const CSV = 'id,name,description,host,port,dmr2ysf\n12345,Csv,,h.example,42000,\n'

  function host(page: Answer, csv: Answer) {
    const asked: string[] = []
    const fetch: HostFetch = (url: string, init: HostRequestInit) => {
      asked.push(url)
      const target = new URLSearchParams(url.split('?')[1]).get('url') ?? ''
      const answer = target.endsWith('download.csv') ? csv : page
      if (answer === 'network-error') return Promise.reject(new TypeError('Failed to fetch'))
      if (answer === 'hang') {
        return new Promise((_resolve, reject) => init.signal?.addEventListener('abort', () => reject(new Error('aborted'))))
      }
      return Promise.resolve({ status: answer.status, text: async () => answer.body })
    }
    return { fetch, asked }
  }

  function deps(fetch: HostFetch, directoryUrl = PAGE): YsfDirectoryDeps {
    return {
      fetch,
      timers: { setTimeout: (cb, ms) => setTimeout(cb, ms), clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) },
      directoryUrl: () => directoryUrl,
      parseHtml,
    }
  }

  it('reads the page through the host proxy, without caching', async () => {
    const asked: Array<[string, HostRequestInit]> = []
    const fetch: HostFetch = async (url, init) => {
      asked.push([url, init])
      return { status: 200, text: async () => HTML }
    }
    const loaded = await loadYsfDirectory(deps(fetch))
    expect(asked).toEqual([[`/mmdvm-proxy?url=${encodeURIComponent(PAGE)}`, { cache: 'no-store', signal: expect.any(AbortSignal) }]])
    expect(loaded.from).toBe('page')
    expect(loaded.directory.map((r) => r.id)).toEqual(['YSF-46004'])
  })

  it.each([
    ['the page fails', { status: 502, body: 'proxy failed' }, 'csv'],
    ['the page holds no reflector', { status: 200, body: '<p>maintenance</p>' }, 'csv'],
    ['the host cannot be reached', 'network-error', 'csv'],
  ] as const)('falls back to the CSV when %s', async (_title, page, from) => {
    const h = host(page, { status: 200, body: CSV })
    const loaded = await loadYsfDirectory(deps(h.fetch))
    expect(loaded.from).toBe(from)
    expect(loaded.directory.map((r) => r.id)).toEqual(['YSF-12345'])
    expect(h.asked).toHaveLength(2)
    expect(loaded.targets.map((t) => t.value)).toEqual(VERIFIED_IDS)
  })

  it('falls back to the built-in directory when the CSV fails too', async () => {
    const h = host({ status: 404, body: '' }, { status: 200, body: 'id,name\n' })
    const loaded = await loadYsfDirectory(deps(h.fetch))
    expect(loaded.from).toBe('fallback')
    expect(loaded.directory).toEqual(FALLBACK_YSF_DIRECTORY)
    expect(loaded.directory).toHaveLength(8)
  })

  it('falls back to the installation\'s directory and offers its verified reflectors when it supplies tables', async () => {
    const h = host({ status: 404, body: '' }, { status: 404, body: '' })
    const loaded = await loadYsfDirectory({ ...deps(h.fetch), tables: () => CLUB })
    expect(loaded.from).toBe('fallback')
    expect(loaded.directory.map((r) => r.id)).toEqual(['YSF-11111'])
    expect(loaded.targets.map((t) => t.value)).toEqual(['YSF-00700', 'YSF-23456'])
  })

  it('gives up on a page that does not answer within 9 s', async () => {
    const h = host('hang', 'hang')
    const loading = loadYsfDirectory(deps(h.fetch))
    await vi.advanceTimersByTimeAsync(DIRECTORY_TIMEOUT_MS - 1)
    expect(h.asked).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(h.asked).toHaveLength(2)
    await vi.advanceTimersByTimeAsync(DIRECTORY_TIMEOUT_MS)
    expect((await loading).from).toBe('fallback')
  })

  it('asks nothing when the directory is not configured', async () => {
    const h = host({ status: 200, body: HTML }, { status: 200, body: CSV })
    const loaded = await loadYsfDirectory(deps(h.fetch, ''))
    expect(h.asked).toEqual([])
    expect(loaded.from).toBe('fallback')
  })

  it('offers the verified reflectors before it has loaded and after', async () => {
    const h = host({ status: 200, body: HTML }, 'hang')
    const directory = createYsfDirectory(deps(h.fetch))
    expect(directory.targets.map((t) => t.value)).toEqual(VERIFIED_IDS)
    expect(directory.loaded).toBeNull()
    expect((await directory.load()).map((t) => t.value)).toEqual(VERIFIED_IDS)
    expect(directory.loaded?.from).toBe('page')
  })
})

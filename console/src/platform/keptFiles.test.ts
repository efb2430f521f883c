import { describe, expect, it } from 'vitest'
import { browserSavePicker, hostWorkbookKeeper, pageWorkbookKeeper, pickerWorkbookKeeper, type PickedFile, type SavePickerOptions } from './keptFiles'

const XLSX = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet'
const workbook = { filename: '周三台网.xlsx', type: XLSX, bytes: new Uint8Array([1, 2, 3]) }
const HANDLE = '0123456789abcdef0123456789abcdef'

type Answer = { status: number; text: string } | 'unreachable'

function scriptedHost(...answers: Answer[]) {
  const requests: Array<{ url: string; body: Record<string, unknown> }> = []
  const keeper = hostWorkbookKeeper({
    endpoint: '/api/local-file',
    fetch: async (url, init) => {
      requests.push({ url, body: JSON.parse(String(init.body)) as Record<string, unknown> })
      const answer = answers.shift()
      if (answer === undefined || answer === 'unreachable') throw new TypeError('Failed to fetch')
      return { status: answer.status, text: async () => answer.text }
    },
  })
  return { keeper, requests }
}

const written = (path: string, handle?: string): Answer => ({
  status: 200,
  text: JSON.stringify(handle === undefined ? { ok: true, path } : { ok: true, path, handle }),
})
const UNKNOWN: Answer = { status: 404, text: '{"ok":false,"error":"kept file unknown","code":"kept-file-unknown"}' }

describe('a file kept by the host', () => {
  it('asks with the dialog for a kept file, then rewrites it by its handle alone', async () => {
    const { keeper, requests } = scriptedHost(written('/home/op/net.xlsx', HANDLE), written('/home/op/net.xlsx'))
    const chosen = await keeper.choose(workbook)
    expect(chosen).toMatchObject({ kind: 'written', path: '/home/op/net.xlsx' })
    if (chosen.kind !== 'written' || chosen.file === null) throw new Error('no kept file')
    expect(await chosen.file.rewrite(new Uint8Array([255]), XLSX)).toEqual({ kind: 'written', path: '/home/op/net.xlsx' })
    expect(requests).toEqual([
      { url: '/api/local-file', body: { filename: '周三台网.xlsx', picker: true, keep: true, type: XLSX, dataBase64: 'AQID' } },
      // no name, no dialog, no path: only the handle the host gave
      { url: '/api/local-file', body: { handle: HANDLE, type: XLSX, dataBase64: '/w==' } },
    ])
  })

  it.each<[string, Answer, unknown]>([
    ['unknown to the host (another run)', UNKNOWN, { kind: 'lost' }],
    ['refused by the disk', { status: 502, text: '{"ok":false,"error":"cannot write file"}' }, { kind: 'failed', error: 'cannot write file' }],
    ['answered with something that is not JSON', { status: 500, text: 'boom' }, { kind: 'failed', error: null }],
    ['not answered at all', 'unreachable', { kind: 'failed', error: null }],
  ])('a rewrite %s', async (_, answer, outcome) => {
    const { keeper } = scriptedHost(written('/n.xlsx', HANDLE), answer)
    const chosen = await keeper.choose(workbook)
    if (chosen.kind !== 'written' || chosen.file === null) throw new Error('no kept file')
    expect(await chosen.file.rewrite(workbook.bytes, XLSX)).toEqual(outcome)
  })

  it.each<[string, Answer, unknown]>([
    ['the dialog cancelled', { status: 200, text: '{"ok":false,"cancelled":true}' }, { kind: 'cancelled' }],
    ['the file not written', { status: 502, text: '{"ok":false,"error":"cannot write file"}' }, { kind: 'failed', error: 'cannot write file' }],
    ['a host that keeps nothing: written, nothing remembered', written('/n.xlsx'), { kind: 'written', path: '/n.xlsx', file: null }],
    ['no host', 'unreachable', { kind: 'failed', error: null }],
  ])('choosing with %s', async (_, answer, outcome) => {
    const { keeper } = scriptedHost(answer)
    expect(await keeper.choose(workbook)).toEqual(outcome)
  })
})

class FakePicked implements PickedFile {
  content: Uint8Array | null = null
  permission: PermissionState = 'granted'
  openFailure: Error | null = null
  writeFailure: Error | null = null
  aborted = false
  constructor(readonly name: string) {}
  async queryPermission(): Promise<PermissionState> {
    return this.permission
  }
  async createWritable() {
    if (this.openFailure) throw this.openFailure
    let pending: Uint8Array | null = null
    return {
      write: async (data: BufferSource | Blob) => {
        if (this.writeFailure) throw this.writeFailure
        pending = new Uint8Array(await (data as Blob).arrayBuffer())
      },
      close: async () => {
        this.content = pending
      },
      abort: async () => {
        this.aborted = true
      },
    }
  }
}

const named = (name: string, message = ''): Error => Object.assign(new Error(message), { name })

function browserPicker(result: FakePicked | Error) {
  const asked: SavePickerOptions[] = []
  const keeper = pickerWorkbookKeeper(
    async (options) => {
      asked.push(options)
      if (result instanceof Error) throw result
      return result
    },
    () => 'Excel 表格',
  )
  return { keeper, asked }
}

describe('a file kept by the browser save picker', () => {
  it('suggests the name as an Excel workbook, writes the whole file and later replaces it', async () => {
    const file = new FakePicked('net.xlsx')
    const { keeper, asked } = browserPicker(file)
    const chosen = await keeper.choose(workbook)
    expect(asked).toEqual([{ suggestedName: '周三台网.xlsx', types: [{ description: 'Excel 表格', accept: { [XLSX]: ['.xlsx'] } }] }])
    expect(file.content).toEqual(new Uint8Array([1, 2, 3]))
    if (chosen.kind !== 'written' || chosen.file === null) throw new Error('no kept file')
    expect(chosen.path).toBe('net.xlsx')
    expect(await chosen.file.rewrite(new Uint8Array([9]), XLSX)).toEqual({ kind: 'written', path: 'net.xlsx' })
    expect(file.content).toEqual(new Uint8Array([9]))
  })

  it.each<[string, Error, unknown]>([
    ['the picker closed', named('AbortError', 'The user aborted a request.'), { kind: 'cancelled' }],
    ['the picker refused', named('SecurityError', 'Must be handling a user gesture'), { kind: 'failed', error: 'Must be handling a user gesture' }],
  ])('choosing with %s', async (_, error, outcome) => {
    expect(await browserPicker(error).keeper.choose(workbook)).toEqual(outcome)
  })

  it.each<[string, (f: FakePicked) => void, unknown]>([
    ['the permission withdrawn', (f) => (f.permission = 'prompt'), { kind: 'lost' }],
    ['the file gone', (f) => (f.openFailure = named('NotFoundError', 'gone')), { kind: 'lost' }],
    ['the write failing', (f) => (f.writeFailure = named('QuotaExceededError', 'The disk is full')), { kind: 'failed', error: 'The disk is full' }],
  ])('a rewrite with %s leaves the earlier content', async (_, breakIt, outcome) => {
    const file = new FakePicked('net.xlsx')
    const chosen = await browserPicker(file).keeper.choose(workbook)
    if (chosen.kind !== 'written' || chosen.file === null) throw new Error('no kept file')
    breakIt(file)
    expect(await chosen.file.rewrite(new Uint8Array([9]), XLSX)).toEqual(outcome)
    expect(file.content).toEqual(new Uint8Array([1, 2, 3]))
  })

  it('is offered only where the browser has a save picker', () => {
    expect(browserSavePicker({})).toBeNull()
    expect(browserSavePicker({ showSaveFilePicker: async () => new FakePicked('x') })).not.toBeNull()
  })
})

describe('which keeper the page uses', () => {
  const picker = async (): Promise<PickedFile> => new FakePicked('p.xlsx')
  const hostText = JSON.stringify({ ok: true, path: '/fixed/h.xlsx', handle: HANDLE })
  it.each<[string, { inWindow: boolean; picker: boolean; servedByHost: boolean }, 'host' | 'picker' | 'none']>([
    ['the window, whatever the view offers', { inWindow: true, picker: true, servedByHost: true }, 'host'],
    ['a browser with a save picker', { inWindow: false, picker: true, servedByHost: true }, 'picker'],
    ['a browser without one on the host page', { inWindow: false, picker: false, servedByHost: true }, 'host'],
    ['a page from elsewhere without a picker', { inWindow: false, picker: false, servedByHost: false }, 'none'],
  ])('%s', async (_, where, expected) => {
    const requests: unknown[] = []
    const keeper = pageWorkbookKeeper({
      inWindow: where.inWindow,
      picker: where.picker ? picker : null,
      servedByHost: where.servedByHost,
      fileTypeDescription: () => 'Excel workbook',
      host: {
        endpoint: '/api/local-file',
        fetch: async (_url, init) => {
          requests.push(JSON.parse(String(init.body)))
          return { status: 200, text: async () => hostText }
        },
      },
    })
    if (expected === 'none') {
      expect(keeper).toBeNull()
      return
    }
    const chosen = await keeper!.choose(workbook)
    expect(chosen).toMatchObject({ kind: 'written', path: expected === 'host' ? '/fixed/h.xlsx' : 'p.xlsx' })
    expect(requests.length > 0).toBe(expected === 'host')
    // the host's dialog names the workbook's type as its filter, in the console's language
    if (expected === 'host') expect(requests[0]).toMatchObject({ keep: true, fileType: 'Excel workbook' })
  })
})

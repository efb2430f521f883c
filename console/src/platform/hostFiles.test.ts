import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http'
import type { AddressInfo } from 'node:net'
import { afterEach, describe, expect, it } from 'vitest'
import { encodeBase64, interpretLocalFileReply, localFileEndpoint, saveLocalFile } from './hostFiles'

describe('Base64 for the host', () => {
  it.each([0, 1, 2, 3, 4, 5, 255, 256, 1000])('matches the standard codec for %i bytes', (length) => {
    const bytes = Uint8Array.from({ length }, (_, i) => (i * 37 + 11) % 256)
    const encoded = encodeBase64(bytes)
    expect(encoded).toBe(Buffer.from(bytes).toString('base64'))
    expect(encoded.length % 4).toBe(0)
    expect(encoded).not.toMatch(/\s/)
  })

  it('encodes every byte value', () => {
    const bytes = Uint8Array.from({ length: 256 }, (_, i) => i)
    expect(Buffer.from(encodeBase64(bytes), 'base64')).toEqual(Buffer.from(bytes))
  })
})

describe('replies of the file-save endpoint', () => {
  it.each([
    ['written', 200, '{"ok":true,"path":"/home/op/Downloads/Corvane/台网.xlsx"}', { kind: 'saved', path: '/home/op/Downloads/Corvane/台网.xlsx' }],
    ['written without a path', 200, '{"ok":true}', { kind: 'saved', path: null }],
    ['cancelled', 200, '{"ok":false,"cancelled":true}', { kind: 'cancelled' }],
    ['invalid json', 400, '{"ok":false,"error":"invalid json"}', { kind: 'failed', error: 'invalid json' }],
    ['invalid data', 400, '{"ok":false,"error":"invalid data"}', { kind: 'failed', error: 'invalid data' }],
    ['no folder', 502, '{"ok":false,"error":"cannot create output directory"}', { kind: 'failed', error: 'cannot create output directory' }],
    ['write failure', 502, '{"ok":false,"error":"cannot write file"}', { kind: 'failed', error: 'cannot write file' }],
    ['ok true under an error status', 500, '{"ok":true,"path":"/x"}', { kind: 'failed', error: null }],
    ['not ok without a text', 200, '{"ok":false}', { kind: 'failed', error: null }],
    ['an error that is not text', 502, '{"ok":false,"error":42}', { kind: 'failed', error: null }],
    ['not JSON', 405, 'Method not allowed', { kind: 'failed', error: null }],
    ['a JSON array', 200, '[true]', { kind: 'failed', error: null }],
  ])('%s', (_title, status, body, reply) => {
    expect(interpretLocalFileReply(status, body)).toEqual(reply)
  })
})

describe('endpoint address', () => {
  it.each([
    [{ protocol: 'http:', hostname: '127.0.0.1', port: '37175' }, '/api/local-file'],
    [{ protocol: 'http:', hostname: 'localhost', port: '37175' }, '/api/local-file'],
    [{ protocol: 'http:', hostname: 'localhost', port: '5173' }, 'http://127.0.0.1:37175/api/local-file'],
    [undefined, 'http://127.0.0.1:37175/api/local-file'],
  ])('from %j posts to %s', (location, endpoint) => {
    expect(localFileEndpoint(location)).toBe(endpoint)
  })
})

describe('posting a file to the host', () => {
  let server: Server | null = null

  afterEach(async () => {
    const s = server
    server = null
    if (s) await new Promise<void>((resolve) => { s.closeAllConnections(); s.close(() => resolve()) })
  })

  async function serve(handler: (req: IncomingMessage, body: string, res: ServerResponse) => void): Promise<string> {
    server = createServer((req, res) => {
      let body = ''
      req.setEncoding('utf8')
      req.on('data', (chunk: string) => { body += chunk })
      req.on('end', () => handler(req, body, res))
    })
    await new Promise<void>((resolve) => server!.listen(0, '127.0.0.1', resolve))
    return `http://127.0.0.1:${(server!.address() as AddressInfo).port}/api/local-file`
  }

  it('sends a JSON body with the name, the dialog flag, the type and the bytes in Base64', async () => {
    let seen: { method?: string; url?: string; contentType?: string; body?: unknown } = {}
    const endpoint = await serve((req, body, res) => {
      seen = { method: req.method, url: req.url, contentType: req.headers['content-type'], body: JSON.parse(body) }
      res.writeHead(200, { 'content-type': 'application/json; charset=utf-8' })
      res.end('{"ok":true,"path":"/tmp/Corvane/a.adi"}')
    })
    const bytes = new TextEncoder().encode('<EOH>\n台网 🙂\n')
    const reply = await saveLocalFile({ filename: '台网.adi', type: 'application/octet-stream;charset=utf-8', bytes, picker: true }, { endpoint })
    expect(reply).toEqual({ kind: 'saved', path: '/tmp/Corvane/a.adi' })
    expect(seen).toEqual({
      method: 'POST',
      url: '/api/local-file',
      contentType: 'application/json',
      body: { filename: '台网.adi', picker: true, type: 'application/octet-stream;charset=utf-8', dataBase64: Buffer.from(bytes).toString('base64') },
    })
  })

  it('asks for a private file only when told, and sends nothing extra otherwise', async () => {
    const bodies: unknown[] = []
    const endpoint = await serve((_req, body, res) => {
      bodies.push(JSON.parse(body))
      res.writeHead(200, { 'content-type': 'application/json; charset=utf-8' })
      res.end('{"ok":true,"path":"/tmp/key.json"}')
    })
    const bytes = new Uint8Array([123, 125])
    await saveLocalFile({ filename: 'key.json', type: 'application/json', bytes, picker: true, private: true }, { endpoint })
    await saveLocalFile({ filename: 'log.adi', type: 'x', bytes, picker: true }, { endpoint })
    expect(bodies).toEqual([
      { filename: 'key.json', picker: true, type: 'application/json', dataBase64: 'e30=', private: true },
      { filename: 'log.adi', picker: true, type: 'x', dataBase64: 'e30=' },
    ])
  })

  it('passes the host error of a failed write on', async () => {
    const endpoint = await serve((_req, _body, res) => {
      res.writeHead(502, { 'content-type': 'application/json; charset=utf-8' })
      res.end('{"ok":false,"error":"cannot write file"}')
    })
    const reply = await saveLocalFile({ filename: 'a.xlsx', type: 'x', bytes: new Uint8Array(3), picker: false }, { endpoint })
    expect(reply).toEqual({ kind: 'failed', error: 'cannot write file' })
  })

  it('gives up after its time-out when the host does not answer', async () => {
    const endpoint = await serve(() => { /* never answers */ })
    const started = Date.now()
    const reply = await saveLocalFile({ filename: 'a.xlsx', type: 'x', bytes: new Uint8Array(1), picker: true }, { endpoint, timeoutMs: 150 })
    expect(reply).toEqual({ kind: 'failed', error: null })
    expect(Date.now() - started).toBeLessThan(5000)
  })

  it('stops when the caller aborts', async () => {
    const endpoint = await serve(() => { /* never answers */ })
    const controller = new AbortController()
    const pending = saveLocalFile({ filename: 'a.xlsx', type: 'x', bytes: new Uint8Array(1), picker: true }, { endpoint, signal: controller.signal })
    setTimeout(() => controller.abort(), 50)
    expect(await pending).toEqual({ kind: 'failed', error: null })
  })

  it('reports a failed save when nothing listens', async () => {
    const endpoint = await serve(() => {})
    const s = server!
    server = null
    await new Promise<void>((resolve) => s.close(() => resolve()))
    const reply = await saveLocalFile({ filename: 'a.xlsx', type: 'x', bytes: new Uint8Array(1), picker: false }, { endpoint })
    expect(reply).toEqual({ kind: 'failed', error: null })
  })
})

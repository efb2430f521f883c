// Starts the real corvane-service for end-to-end tests, on SQLite in a folder of its own.
//
// Reflector dashboards are named by host names that only resolve on the internet. The service runs
// in a mount namespace of its own where /etc/hosts maps the names given to 127.0.0.1, so it reads a
// dashboard that the test serves on loopback port 80; nothing else sees that hosts file. Needs root
// (the whole end-to-end run already does, for its network namespace).
import { spawn, type ChildProcess } from 'node:child_process'
import { readFileSync, writeFileSync } from 'node:fs'
import net from 'node:net'
import path from 'node:path'
import { expect } from 'vitest'
import { ROOT, removeDir, tempDir } from './harness'

export const SERVICE_BINARY = process.env.CORVANE_SERVICE_BINARY ?? path.join(ROOT, '.build/release/service/corvane-service')
export const SERVICE_PORT = 37180
export const SERVICE_BASE = `http://127.0.0.1:${SERVICE_PORT}`

export interface ServiceHandle {
  dir: string
  database: string
  stderr: () => string
  /** Runs an administrator command (`registrations list`, ...) on the same database; resolves with its output. */
  admin(args: readonly string[]): Promise<{ code: number; stdout: string; stderr: string }>
  stop(): Promise<void>
}

function portOpen(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const s = net.connect({ host: '127.0.0.1', port })
    s.once('connect', () => { s.destroy(); resolve(true) })
    s.once('error', () => resolve(false))
  })
}

async function waitFor(cond: () => Promise<boolean>, what: string, ms = 15_000): Promise<void> {
  const end = Date.now() + ms
  while (Date.now() < end) {
    if (await cond()) return
    await new Promise((r) => setTimeout(r, 50))
  }
  throw new Error(`timed out waiting for ${what}`)
}

function run(proc: ChildProcess): Promise<{ code: number; stdout: string; stderr: string }> {
  let stdout = ''
  let stderr = ''
  proc.stdout?.on('data', (d: Buffer) => { stdout += d.toString() })
  proc.stderr?.on('data', (d: Buffer) => { stderr += d.toString() })
  return new Promise((resolve, reject) => {
    proc.once('error', reject)
    proc.once('exit', (code) => resolve({ code: code ?? -1, stdout, stderr }))
  })
}

export async function startService(opts: { loopbackHosts?: readonly string[]; env?: Record<string, string> } = {}): Promise<ServiceHandle> {
  if (await portOpen(SERVICE_PORT)) throw new Error(`port ${SERVICE_PORT} is already in use`)
  const dir = tempDir('service')
  const database = `sqlite:${path.join(dir, 'service.db')}`
  const hostsFile = path.join(dir, 'hosts')
  writeFileSync(hostsFile, ['127.0.0.1 localhost', ...(opts.loopbackHosts ?? []).map((h) => `127.0.0.1 ${h}`)].join('\n') + '\n')
  const env = {
    ...(process.env as Record<string, string>),
    CORVANE_SERVICE_PORT: String(SERVICE_PORT),
    CORVANE_SERVICE_DATABASE: database,
    CORVANE_SERVICE_MANIFESTS: path.join(dir, 'manifests'),
    ...opts.env,
  }
  const proc = spawn('unshare', ['--mount', '--', 'sh', '-c', 'mount --bind "$0" /etc/hosts && exec "$1"', hostsFile, SERVICE_BINARY], {
    env,
    cwd: dir,
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  let err = ''
  proc.stderr?.on('data', (d: Buffer) => { err += d.toString() })
  proc.stdout?.resume()
  const exited = new Promise<void>((r) => proc.once('exit', () => r()))
  await waitFor(async () => {
    if (proc.exitCode !== null) throw new Error(`corvane-service ended at start (${proc.exitCode}): ${err}`)
    return portOpen(SERVICE_PORT)
  }, 'corvane-service to listen')
  return {
    dir,
    database,
    stderr: () => err,
    admin: (args) => run(spawn(SERVICE_BINARY, [...args], { env, cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] })),
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) {
        proc.kill('SIGTERM')
        await exited
      }
      await waitFor(async () => !(await portOpen(SERVICE_PORT)), 'the service port to be free')
      removeDir(dir)
    },
  }
}

/** A registration sent as the console sends it, approved by the administrator's command; the key file's text. */
export async function approvedKeyFile(handle: ServiceHandle, callsign: string): Promise<string> {
  const reply = await fetch(`${SERVICE_BASE}/api/profiles/register`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ callsign, cracCertificate: 'A7788', qth: '广州', repeater: 'TG46001' }),
  })
  expect(reply.status).toBe(200)
  const keyFile = path.join(handle.dir, `${callsign}-key.json`)
  const approved = await handle.admin(['registrations', 'approve', callsign, '--out', keyFile])
  expect(approved.code, approved.stderr).toBe(0)
  return readFileSync(keyFile, 'utf8')
}

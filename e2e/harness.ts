// Starts the real host and Debian's Chromium for end-to-end tests.
import { spawn, type ChildProcess } from 'node:child_process'
import { cpSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium, type BrowserContext, type Page } from 'playwright-core'

export const ROOT = fileURLToPath(new URL('..', import.meta.url))
export const HOST_BINARY = process.env.CORVANE_BINARY ?? path.join(ROOT, '.build/release/host/corvane')
export const ORIGIN = 'http://127.0.0.1:37175'
export const PORT = 37175

export function tempDir(prefix: string): string {
  return mkdtempSync(path.join(os.tmpdir(), `corvane-${prefix}-`))
}

/**
 * A web root of the test's own (the host's working folder): the built console plus this base
 * library, so dist/ is left alone. Remove it with removeDir.
 */
export function webRootWithLibrary(prefix: string, libraryText: string): string {
  const webRoot = tempDir(prefix)
  // CORVANE_E2E_WORKDIR: a folder whose dist/ holds a console built elsewhere than the tree's dist/.
  const built = process.env.CORVANE_E2E_WORKDIR ? path.join(process.env.CORVANE_E2E_WORKDIR, 'dist') : path.join(ROOT, 'dist')
  cpSync(built, path.join(webRoot, 'dist'), { recursive: true })
  mkdirSync(path.join(webRoot, 'dist/data/profiles'), { recursive: true })
  writeFileSync(path.join(webRoot, 'dist/data/profiles/base-profiles.json'), libraryText)
  return webRoot
}

function portOpen(): Promise<boolean> {
  return new Promise((resolve) => {
    const s = net.connect({ host: '127.0.0.1', port: PORT })
    s.once('connect', () => { s.destroy(); resolve(true) })
    s.once('error', () => resolve(false))
  })
}

async function waitFor(cond: () => Promise<boolean>, what: string, ms = 10_000): Promise<void> {
  const end = Date.now() + ms
  while (Date.now() < end) {
    if (await cond()) return
    await new Promise((r) => setTimeout(r, 50))
  }
  throw new Error(`timed out waiting for ${what}`)
}

export interface HostHandle {
  proc: ChildProcess
  home: string
  stderr: () => string
  stop: () => Promise<void>
}

/** Starts the host in serve-only mode with a HOME of its own. Fails clearly when the port is taken. */
export async function startHost(
  opts: { home?: string; env?: Record<string, string>; /** working folder: its dist/ is a web root the host finds */ cwd?: string } = {},
): Promise<HostHandle> {
  if (await portOpen()) throw new Error(`port ${PORT} is already in use; stop the other Corvane first`)
  const home = opts.home ?? tempDir('home')
  const env: Record<string, string> = { ...(process.env as Record<string, string>), HOME: home, CORVANE_SERVE_ONLY: '1', ...opts.env }
  delete env.DISPLAY
  delete env.WAYLAND_DISPLAY
  // CORVANE_E2E_WORKDIR: a folder whose dist/ holds a console built elsewhere than the tree's dist/.
  const proc = spawn(HOST_BINARY, [], { env, cwd: opts.cwd ?? process.env.CORVANE_E2E_WORKDIR, stdio: ['ignore', 'pipe', 'pipe'] })
  let err = ''
  proc.stderr?.on('data', (d: Buffer) => { err += d.toString() })
  proc.stdout?.resume()
  await waitFor(portOpen, 'the host to listen')
  return {
    proc,
    home,
    stderr: () => err,
    stop: async () => {
      if (proc.exitCode === null && proc.signalCode === null) {
        const exited = new Promise<void>((r) => proc.once('exit', () => r()))
        proc.kill('SIGTERM')
        await exited
      }
      await waitFor(async () => !(await portOpen()), 'the port to be free')
    },
  }
}

export const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic',
]

export interface BrowserHandle {
  context: BrowserContext
  page: Page
  userDataDir: string
  close: () => Promise<void>
}

/** Opens Chromium with a profile folder of its own; pass the same folder again to keep storage across launches. */
export async function openBrowser(opts: { userDataDir?: string; url?: string; locale?: string } = {}): Promise<BrowserHandle> {
  const userDataDir = opts.userDataDir ?? tempDir('chromium')
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1440, height: 920 },
    locale: opts.locale ?? 'zh-CN',
  })
  const page = context.pages()[0] ?? (await context.newPage())
  if (opts.url !== undefined) await page.goto(opts.url)
  return { context, page, userDataDir, close: () => context.close() }
}

export function removeDir(dir: string): void {
  // A browser that has just ended may still be flushing its profile: retry a folder that refills.
  rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 })
}

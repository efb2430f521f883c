// What the browser benches share: progress lines on stderr, a pause, whether the host's port is
// taken, a web root with the synthetic base library, the host serving it and a headless Chromium.
import { spawn, spawnSync } from 'node:child_process'
import { cpSync, mkdtempSync, readFileSync } from 'node:fs'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'

export const ROOT = fileURLToPath(new URL('..', import.meta.url))
export const BINARY = process.env.CORVANE_BINARY ?? path.join(ROOT, '.build/release/host/corvane')
export const ORIGIN = 'http://127.0.0.1:37175'

export const progress = (text) => process.stderr.write(`… ${text}\n`)
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

export function portOpen() {
  return new Promise((resolve) => {
    const s = net.connect({ host: '127.0.0.1', port: 37175 })
    s.once('connect', () => {
      s.destroy()
      resolve(true)
    })
    s.once('error', () => resolve(false))
  })
}

/** A fresh work folder for a run, once no other Corvane holds the host's port. */
export async function benchWork() {
  if (await portOpen()) throw new Error('port 37175 is in use; stop the other Corvane first')
  return mkdtempSync(path.join(os.tmpdir(), 'corvane-bench-'))
}

/**
 * A web root of the bench's own in `work`: the built console copied from `dist` plus a freshly
 * generated synthetic library, so dist/ itself is never touched. Gives the library file and its profiles.
 */
export function syntheticWebRoot(work, dist = path.join(ROOT, 'dist')) {
  cpSync(dist, path.join(work, 'dist'), { recursive: true })
  const libraryFile = path.join(work, 'dist/data/profiles/base-profiles.json')
  const gen = spawnSync('npx', ['vite-node', 'scripts/gen-synthetic-profiles.ts', libraryFile], { cwd: ROOT, encoding: 'utf8' })
  if (gen.status !== 0) throw new Error(`generator failed: ${gen.stderr}`)
  return { libraryFile, library: JSON.parse(readFileSync(libraryFile, 'utf8')).profiles }
}

/** The host serving `work`'s web root without a window, with `env` over this process's; once its port answers. */
export async function startServeOnlyHost(work, env) {
  const hostEnv = { ...process.env, CORVANE_SERVE_ONLY: '1', ...env }
  delete hostEnv.DISPLAY
  delete hostEnv.WAYLAND_DISPLAY
  const host = spawn(BINARY, [], { cwd: work, env: hostEnv, stdio: 'ignore' })
  for (let i = 0; i < 200 && !(await portOpen()); i++) await sleep(50)
  return host
}

export const launchChromium = () =>
  chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  })

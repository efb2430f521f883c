// How fast the console starts with the full synthetic base library (13,564 profiles, about 5.8 MB)
// in Chromium at 1440×920 against the real host: a cold start (a fresh browser profile) and then a
// warm start of the same profile (the store the cold start left), several times. Prints each start
// and the medians of the cold and of the warm starts apart, against the targets; asserts nothing.
//
//   npx vite build --outDir /tmp/me/dist
//   unshare --net -- bash -c 'ip link set lo up && BENCH_DIST=/tmp/me/dist node bench/startup.mjs'
//
// Per start, measured in the page from the navigation's start (performance.now()):
// - fetch+parse: the library fetched (bypassing the cache) and read with JSON.parse, alone, in a
//   plain page of the same origin in the same browser, just before the console's page opens there
//   (the floor the start-up is compared with; every ratio divides by the one of its own start);
// - form shown: the frame that first shows the entry form's callsign field has finished;
// - QTH filled: a station known only from the library, typed the moment the form is shown, shows
//   its QTH (the frame that shows it). The page types it itself, a character per task, so neither
//   a hand's pace nor the test driver's round trips are counted: this is when the library is in.
//   BENCH_TYPING=keys sends real keys through the driver instead (BENCH_KEY_DELAY=60: an
//   operator's pace), which adds the driver's own delays;
// - longest task before and after the form: the longest main-thread task that began before (after)
//   the form was shown, from the Long Tasks API (which reports tasks of 50 ms and over; "<50" means
//   none); with BENCH_TRACE=1 also from a Chromium trace, which sees every task;
// - slowest keystroke: the longest wait from a key's arrival to the frame that shows it.
// Marks the console sets (performance.mark "corvane:…") are printed as they come.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { chromium } from 'playwright-core'
import { ORIGIN, ROOT, portOpen, progress, sleep, startServeOnlyHost, syntheticWebRoot } from './common.mjs'

const DIST = process.env.BENCH_DIST ?? path.join(ROOT, 'dist')
const RUNS = Number(process.env.BENCH_RUNS ?? 5)
// page: the page types the callsign itself when the form is shown; keys: the driver sends keys
const TYPING = process.env.BENCH_TYPING === 'keys' ? 'keys' : 'page'
// with real keys: 0 sends them as fast as it can, 60 is an operator's pace
const KEY_DELAY = Number(process.env.BENCH_KEY_DELAY ?? 0)
const TRACE = process.env.BENCH_TRACE === '1'
const TRACE_KEEP = process.env.BENCH_TRACE_KEEP
// more trace categories, comma-separated (disabled-by-default-v8.cpu_profiler for JavaScript samples)
const TRACE_EXTRA = (process.env.BENCH_TRACE_EXTRA ?? '').split(',').filter(Boolean)
const LIBRARY_URL = '/data/profiles/base-profiles.json'
// a plain page of the web root, for measuring the library alone on the same origin
const PLAIN_PAGE = '/favicon.svg'


const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic']

async function launch(userDataDir) {
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1440, height: 920 },
    locale: 'zh-CN',
  })
  const page = context.pages()[0] ?? (await context.newPage())
  return { context, page }
}

// Installed before the console's own scripts run.
function installProbe({ expectedQth, typeInPage }) {
  const probe = { formShown: null, qthFilled: null, longTasks: [], keys: [], marks: [] }
  window.__startupProbe = probe
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) probe.longTasks.push({ start: e.startTime, duration: e.duration })
  }).observe({ type: 'longtask', buffered: true })
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) if (e.name.startsWith('corvane:')) probe.marks.push({ name: e.name, at: e.startTime })
  }).observe({ type: 'mark', buffered: true })
  // the end of a frame's main-thread work: a user-blocking task posted in the frame runs right after it
  const afterFrame = (fn) =>
    globalThis.scheduler?.postTask
      ? globalThis.scheduler.postTask(fn, { priority: 'user-blocking' })
      : (() => {
          const channel = new MessageChannel()
          channel.port1.onmessage = fn
          channel.port2.postMessage(0)
        })()
  const frameDone = (fn) => requestAnimationFrame(() => afterFrame(() => fn(performance.now())))
  const callsign = () => document.querySelector('form.entry-form input[data-field=callsign]')
  const qth = () => document.querySelector('form.entry-form input[data-field=qth]')
  // a character per task, each an input event as typing gives, timed from its dispatch to its frame
  const type = (text) => {
    const field = callsign()
    field.focus()
    let i = 0
    const next = () => {
      if (i >= text.length) return
      const ch = text[i++]
      const key = { key: ch, arrived: performance.now(), shown: null }
      probe.keys.push(key)
      field.value += ch
      field.dispatchEvent(new InputEvent('input', { bubbles: true, data: ch, inputType: 'insertText' }))
      queueMicrotask(() => frameDone((at) => (key.shown = at)))
      setTimeout(next, 0)
    }
    next()
  }
  const shown = (at) => {
    probe.formShown = at
    if (typeInPage) type(typeInPage)
  }
  const observer = new MutationObserver(() => {
    if (!callsign()) return
    observer.disconnect()
    frameDone(shown)
  })
  document.addEventListener('DOMContentLoaded', () => {
    if (callsign()) frameDone(shown)
    else observer.observe(document.body, { childList: true, subtree: true })
  })
  // every frame until the QTH shows: the first frame that holds it
  const watch = () => {
    const field = qth()
    if (field && field.value === expectedQth) {
      frameDone((at) => (probe.qthFilled = at))
      return
    }
    requestAnimationFrame(watch)
  }
  requestAnimationFrame(watch)
  // keystroke → the frame after its input was handled
  window.addEventListener(
    'keydown',
    (event) => {
      const key = { key: event.key, arrived: event.timeStamp, shown: null }
      probe.keys.push(key)
      const onInput = () => {
        window.removeEventListener('input', onInput, true)
        queueMicrotask(() => frameDone((at) => (key.shown = at)))
      }
      window.addEventListener('input', onInput, true)
    },
    true,
  )
}

// In a plain page of the browser that is about to open the console, with nothing else running there.
async function fetchParseAlone(context) {
  const page = await context.newPage()
  try {
    await page.goto(`${ORIGIN}${PLAIN_PAGE}`)
    return await page.evaluate(async (url) => {
      const t0 = performance.now()
      const response = await fetch(url, { cache: 'no-store' })
      const text = await response.text()
      const parsed = JSON.parse(text)
      const t1 = performance.now()
      return { ms: t1 - t0, count: parsed.profiles.length, bytes: text.length }
    }, LIBRARY_URL)
  } finally {
    await page.close()
  }
}

// The renderer main thread's tasks in a trace, with their start relative to the navigation start.
function longestTracedTask(trace, formShownMs) {
  const events = Array.isArray(trace) ? trace : trace.traceEvents
  const names = new Map()
  for (const e of events) if (e.ph === 'M' && e.name === 'thread_name') names.set(`${e.pid}:${e.tid}`, e.args.name)
  // the navigation start of the console's page, as the page's own clock counts from it
  const nav = events.find((e) => e.name === 'navigationStart' && e.args?.data?.documentLoaderURL?.startsWith(ORIGIN) && e.args?.data?.isOutermostMainFrame !== false)
  if (!nav) return null
  const main = `${nav.pid}:${nav.tid}`
  const from = nav.ts + formShownMs * 1000
  let longest = 0
  for (const e of events) {
    if (`${e.pid}:${e.tid}` !== main || e.ph !== 'X' || e.name !== 'RunTask' || e.ts < from) continue
    longest = Math.max(longest, e.dur / 1000)
  }
  return longest
}

async function measuredStart(userDataDir, station, label, libraryCount) {
  const { context, page: first } = await launch(userDataDir)
  try {
    const alone = await fetchParseAlone(context)
    // the host must serve this run's library, not some other web root's
    if (alone.count !== libraryCount) throw new Error(`the host served ${alone.count} profiles, not ${libraryCount}`)
    const page = await context.newPage()
    await first.close()
    await page.addInitScript(installProbe, { expectedQth: station.qth, typeInPage: TYPING === 'page' ? station.callsign : null })
    let cdp = null
    if (TRACE) {
      cdp = await context.newCDPSession(page)
      await cdp.send('Tracing.start', {
        transferMode: 'ReturnAsStream',
        traceConfig: { includedCategories: [...TRACE_EXTRA, 'devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink.user_timing', 'loading', 'v8.execute'] },
      })
    }
    const navigation = page.goto(`${ORIGIN}/`)
    // type the moment the form appears
    if (TYPING === 'keys') {
      const field = await page.waitForSelector('form.entry-form input[data-field=callsign]', { timeout: 30_000 })
      await field.focus()
      await page.keyboard.type(station.callsign, { delay: KEY_DELAY })
    }
    await navigation
    await page.waitForFunction(() => window.__startupProbe.qthFilled !== null, null, { timeout: 60_000, polling: 100 })
    // the start-up's later work (the store's write of the merged profiles) lands after the fill
    await sleep(Number(process.env.BENCH_SETTLE_MS ?? 2500))
    const probe = await page.evaluate(() => {
      const p = window.__startupProbe
      return { formShown: p.formShown, qthFilled: p.qthFilled, longTasks: p.longTasks, keys: p.keys, marks: p.marks }
    })
    let traced = null
    if (cdp) {
      const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve))
      await cdp.send('Tracing.end')
      const { stream } = await done
      let text = ''
      for (;;) {
        const chunk = await cdp.send('IO.read', { handle: stream })
        text += chunk.base64Encoded ? Buffer.from(chunk.data, 'base64').toString() : chunk.data
        if (chunk.eof) break
      }
      await cdp.send('IO.close', { handle: stream })
      if (TRACE_KEEP) writeFileSync(`${TRACE_KEEP}-${label}.json`, text)
      traced = longestTracedTask(JSON.parse(text), probe.formShown)
    }
    const after = probe.longTasks.filter((t) => t.start >= probe.formShown)
    const longestAfter = after.reduce((m, t) => Math.max(m, t.duration), 0)
    const longestBefore = probe.longTasks.filter((t) => t.start < probe.formShown).reduce((m, t) => Math.max(m, t.duration), 0)
    const slowestKey = probe.keys.reduce((m, k) => (k.shown === null ? m : Math.max(m, k.shown - k.arrived)), 0)
    return {
      alone: alone.ms,
      formShown: probe.formShown,
      qthFilled: probe.qthFilled,
      longestAfter,
      longestBefore,
      traced,
      slowestKey,
      keysShown: probe.keys.filter((k) => k.shown !== null).length,
      keys: probe.keys.length,
      marks: probe.marks,
      aloneInfo: alone,
    }
  } finally {
    await context.close()
  }
}

// Waits until the profile's store holds the merged library (and, written with it, the mark of the
// file merged): what a warm start finds. Read in a plain page, where the console does not run.
async function storeHoldsLibrary(userDataDir, libraryCount) {
  const { context, page } = await launch(userDataDir)
  try {
    await page.goto(`${ORIGIN}${PLAIN_PAGE}`)
    await page.waitForFunction(
      (count) =>
        new Promise((resolve) => {
          const open = indexedDB.open('corvane')
          open.onerror = () => resolve(false)
          open.onsuccess = () => {
            const db = open.result
            try {
              const get = db.transaction('kv', 'readonly').objectStore('kv').get('corvane-profiles-v1')
              get.onsuccess = () => {
                const text = typeof get.result === 'string' ? get.result : ''
                db.close()
                resolve(text.length > 0 && (text.match(/"callsign":/g) ?? []).length >= count)
              }
              get.onerror = () => resolve(false)
            } catch {
              db.close()
              resolve(false)
            }
          }
        }),
      libraryCount,
      { timeout: 30_000, polling: 500 },
    )
  } finally {
    await context.close()
  }
}

const fmt = (ms, digits = 0) => (ms === null || ms === undefined ? '—' : ms.toFixed(digits))
const median = (values) => {
  const v = values.filter((x) => x !== null && x !== undefined).sort((a, b) => a - b)
  if (v.length === 0) return null
  return v.length % 2 ? v[v.length >> 1] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2
}
function summary(label, values, unit = ' ms', digits = 0, target = '') {
  const v = values.filter((x) => x !== null && x !== undefined).sort((a, b) => a - b)
  if (v.length === 0) return `  ${label.padEnd(36)} —`
  return `  ${label.padEnd(36)} min ${fmt(v[0], digits)}${unit}, median ${fmt(median(v), digits)}${unit}, max ${fmt(v[v.length - 1], digits)}${unit}${target}`
}

function printStart(label, r) {
  const marks = r.marks.map((m) => `${m.name.slice(8)} ${fmt(m.at)}`).join(', ')
  console.log(
    `${label}: fetch+parse ${fmt(r.alone)} ms | form ${fmt(r.formShown)} ms | QTH ${fmt(r.qthFilled)} ms (${(r.qthFilled / r.alone).toFixed(1)}×) | ` +
      `longest task after form ${r.longestAfter ? fmt(r.longestAfter) : '<50'} ms${r.traced !== null ? ` (trace ${fmt(r.traced)})` : ''}, before ${r.longestBefore ? fmt(r.longestBefore) : '<50'} ms | ` +
      `slowest key ${fmt(r.slowestKey)} ms (${r.keysShown}/${r.keys})${marks ? ` | ${marks}` : ''}`,
  )
}

function printKind(kind, results) {
  const verdict = (ok) => (ok ? '  (target met)' : '  (target missed)')
  const ratio = median(results.map((r) => r.qthFilled / r.alone))
  const form = median(results.map((r) => r.formShown))
  const after = median(results.map((r) => r.longestAfter))
  console.log(`${kind} starts (${results.length}):`)
  console.log(summary('fetch+parse of the library alone', results.map((r) => r.alone)))
  console.log(summary('form shown', results.map((r) => r.formShown), ' ms', 0, ` — target ≤ 400 ms${verdict(form <= 400)}`))
  console.log(summary('library station QTH filled', results.map((r) => r.qthFilled)))
  console.log(summary('QTH filled / fetch+parse', results.map((r) => r.qthFilled / r.alone), '×', 1, ` — target ≤ 3×${verdict(ratio <= 3)}`))
  console.log(summary('longest task before form (longtask)', results.map((r) => r.longestBefore)) + '  (0 = none of 50 ms or more)')
  console.log(summary('longest task after form (longtask)', results.map((r) => r.longestAfter)) + ` — target none over 50 ms${verdict(after < 50)}`)
  if (TRACE) console.log(summary('longest task after form (trace)', results.map((r) => r.traced)))
  console.log(summary('slowest keystroke to frame', results.map((r) => r.slowestKey)))
}

async function main() {
  if (await portOpen()) throw new Error('port 37175 is in use; run this in a network namespace of its own')
  const work = mkdtempSync(path.join(os.tmpdir(), 'corvane-startup-bench-'))
  let host = null
  try {
    // A web root of its own: the built console plus the synthetic library.
    const { libraryFile, library } = syntheticWebRoot(work, DIST)
    const bytes = readFileSync(libraryFile).length
    progress(`generated ${library.length} synthetic profiles, ${(bytes / 1e6).toFixed(2)} MB`)
    // a station in the middle of the library, with a QTH
    const station = library.slice(library.length >> 1).find((p) => p.qth !== '')
    mkdirSync(path.join(work, 'home'))

    host = await startServeOnlyHost(work, { HOME: path.join(work, 'home') })

    const cold = []
    const warm = []
    for (let run = 1; run <= RUNS; run++) {
      const userDataDir = path.join(work, `profile-${run}`)
      const c = await measuredStart(userDataDir, station, `cold-${run}`, library.length)
      cold.push(c)
      printStart(`cold ${run}`, c)
      // the warm start finds what the cold one left: the merged library and its mark
      await storeHoldsLibrary(userDataDir, library.length)
      const w = await measuredStart(userDataDir, station, `warm-${run}`, library.length)
      warm.push(w)
      printStart(`warm ${run}`, w)
    }
    const load = os.loadavg().map((l) => l.toFixed(1)).join(' ')
    console.log(`\n${library.length} profiles, ${(bytes / 1e6).toFixed(2)} MB, ${RUNS} cold and ${RUNS} warm starts at 1440×920, ${TYPING === 'page' ? 'callsign typed by the page' : `keys every ${KEY_DELAY} ms`}, ${os.cpus().length} cores (${os.availableParallelism()} usable), load average ${load}:`)
    printKind('cold', cold)
    printKind('warm', warm)
  } finally {
    host?.kill('SIGTERM')
    rmSync(work, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 })
  }
}

main().catch((error) => {
  console.error(error)
  process.exitCode = 1
})

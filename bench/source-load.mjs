// The console under a busy source: a BrandMeister feed on 127.0.0.1 delivering 10 live records a
// second for 60 s while a check-in is typed into the entry form every 2 s, with the synthetic base
// library loaded. Prints the longest main-thread task and the slowest keystroke-to-frame; asserts
// nothing. Run it inside a loopback-only network namespace:
//
//   npx vite build && flock /tmp/corvane-port.lock node bench/source-load.mjs
//
// Needs dist/ and .build/release/host/corvane. BENCH_SECONDS and BENCH_RATE change the run.
import { mkdirSync, rmSync } from 'node:fs'
import http from 'node:http'
import os from 'node:os'
import path from 'node:path'
import { Server } from 'socket.io'
import { ORIGIN, benchWork, launchChromium, progress, sleep, startServeOnlyHost, syntheticWebRoot } from './common.mjs'

const SECONDS = Number(process.env.BENCH_SECONDS ?? 60)
const RATE = Number(process.env.BENCH_RATE ?? 10)
const CHECKIN_EVERY_MS = 2000


function stats(values) {
  if (values.length === 0) return 'none'
  const s = [...values].sort((a, b) => a - b)
  const at = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))]
  return `median ${at(0.5).toFixed(1)} ms, p90 ${at(0.9).toFixed(1)} ms, max ${s[s.length - 1].toFixed(1)} ms (n=${s.length})`
}

/** The BrandMeister feed: Socket.IO on its usual path, answering the history request with nothing. */
async function startFeed() {
  const server = http.createServer()
  const io = new Server(server, { path: '/lh/socket.io/', transports: ['websocket'], serveClient: false })
  io.on('connection', (socket) => {
    socket.on('join', (room) => void socket.join(room))
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return { io, base: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => io.close(() => r())) }
}

// Installed in the page: long tasks, and every keystroke's time to the end of the frame that shows it.
function installProbe() {
  const probe = { longest: 0, longTasks: [], keys: [] }
  window.__sourceProbe = probe
  try {
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) {
        probe.longTasks.push(entry.duration)
        probe.longest = Math.max(probe.longest, entry.duration)
      }
    }).observe({ type: 'longtask', buffered: false })
  } catch {
    probe.noLongTaskApi = true
  }
  const afterFrame = (fn) =>
    globalThis.scheduler?.postTask
      ? globalThis.scheduler.postTask(fn, { priority: 'user-blocking' })
      : (() => {
          const channel = new MessageChannel()
          channel.port1.onmessage = fn
          channel.port2.postMessage(0)
        })()
  window.addEventListener(
    'keydown',
    (event) => {
      const start = event.timeStamp
      requestAnimationFrame(() => afterFrame(() => probe.keys.push(performance.now() - start)))
    },
    true,
  )
}

async function main() {
  const work = await benchWork()
  let host = null
  let browser = null
  const feed = await startFeed()
  try {
    const { library } = syntheticWebRoot(work)
    progress(`generated ${library.length} synthetic profiles`)
    mkdirSync(path.join(work, 'home'))

    host = await startServeOnlyHost(work, {
      HOME: path.join(work, 'home'),
      CORVANE_BRANDMEISTER_FEED_BASE: feed.base,
      CORVANE_BRANDMEISTER_API_BASE: '',
      CORVANE_REMOTE_BASE: '',
    })

    browser = await launchChromium()
    const page = await browser.newPage({ viewport: { width: 1440, height: 920 } })
    await page.goto(`${ORIGIN}/`)
    const callsignField = 'form.entry-form input[data-field=callsign]'
    await page.waitForSelector(callsignField)

    // The library is merged in the background at start: wait until a library station fills the form.
    const probeStation = library.find((p) => p.qth !== '')
    const mergeStart = Date.now()
    for (;;) {
      await page.fill(callsignField, probeStation.callsign)
      if ((await page.inputValue('form.entry-form input[data-field=qth]')) === probeStation.qth) break
      if (Date.now() - mergeStart > 60_000) throw new Error('the synthetic library did not load')
      await sleep(100)
    }
    await page.fill(callsignField, '')
    progress('library merged; choosing the BrandMeister source')

    await page.selectOption('[data-testid=monitor-source]', 'bm')
    await page.waitForFunction(() => /^BM 实时监听中/.test(document.querySelector('[data-testid=monitor-status]')?.textContent?.trim() ?? ''), undefined, {
      timeout: 15_000,
    })
    await page.evaluate(installProbe)

    // 10 records a second: stations starting and stopping on the talkgroup, each with its own DMR id.
    let sent = 0
    const startedAt = Math.floor(Date.now() / 1000)
    const pump = setInterval(() => {
      const n = sent++
      const callsign = library[(n * 37) % library.length].callsign
      const record = {
        SourceCall: callsign,
        SourceID: 4600000 + (n % 500),
        DestinationID: 46001,
        SessionID: `s${n >> 1}`,
        Start: startedAt + (n >> 1),
        Event: n % 2 === 0 ? 'Session-Start' : 'Session-Stop',
      }
      feed.io.to('dst_46001').emit('mqtt', { topic: 'LH', payload: JSON.stringify(record) })
    }, 1000 / RATE)

    progress(`feeding ${RATE} records/s for ${SECONDS} s while typing a check-in every ${CHECKIN_EVERY_MS / 1000} s`)
    const typed = library.filter((_, i) => i % 61 === 5)
    const end = Date.now() + SECONDS * 1000
    let checkins = 0
    await page.focus(callsignField)
    while (Date.now() < end) {
      const began = Date.now()
      const station = typed[checkins % typed.length]
      await page.keyboard.type(station.callsign, { delay: 60 })
      await page.keyboard.press('Enter')
      checkins += 1
      await sleep(Math.max(0, CHECKIN_EVERY_MS - (Date.now() - began)))
    }
    clearInterval(pump)
    await sleep(500)
    const result = await page.evaluate(() => window.__sourceProbe)
    const rows = await page.evaluate(() => document.querySelector('.log-table')?.getAttribute('aria-rowcount'))

    const version = await browser.version()
    console.log(`Chromium ${version}, ${os.cpus().length} cores (${os.cpus()[0]?.model ?? 'unknown cpu'}), load average ${os.loadavg()[0].toFixed(1)}`)
    console.log(`${library.length} library profiles; ${sent} feed records in ${SECONDS} s; ${checkins} check-ins typed (log table aria-rowcount ${rows})`)
    if (result.noLongTaskApi) console.log('longest main-thread task: this Chromium reports no long tasks')
    else if (result.longTasks.length === 0) console.log('longest main-thread task: none over 50 ms')
    else console.log(`longest main-thread task ${result.longest.toFixed(1)} ms; tasks over 50 ms: ${result.longTasks.length}`)
    console.log(`keystroke → end of the frame showing it: ${stats(result.keys)}`)
  } finally {
    await browser?.close()
    if (host) {
      const exited = new Promise((r) => host.once('exit', r))
      host.kill('SIGTERM')
      await exited
    }
    await feed.close()
    rmSync(work, { recursive: true, force: true })
  }
}

main().catch((error) => {
  console.error(error)
  process.exitCode = 1
})

// How fast the entry form answers in Chromium against the real host, with the synthetic base
// library served from a temporary web root and 500 records logged. Prints figures; asserts nothing.
//
//   npx vite build && flock /tmp/corvane-port.lock node bench/entry-speed.mjs
//
// Needs dist/ and .build/release/host/corvane. Measured in the page with performance.now():
// - Enter → new row: from the Enter keydown to the DOM holding the row, plus the style, layout
//   and paint work of the frame that shows it (the wait for that frame's vsync is not counted);
// - keystroke → fill: from the keydown of the last callsign character to the DOM holding the
//   filled QTH and the indicator line, plus that frame's work likewise.
import { mkdirSync, rmSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { ORIGIN, benchWork, launchChromium, progress, sleep, startServeOnlyHost, syntheticWebRoot } from './common.mjs'

const LOGGED = Number(process.env.BENCH_LOGGED ?? 500)
const SAMPLES = Number(process.env.BENCH_SAMPLES ?? 40)
// BENCH_TRACE=<file>: also record a Chromium trace of the Enter samples (open it in DevTools'
// Performance panel, or summarise it with bench/trace-summary.mjs).
const TRACE = process.env.BENCH_TRACE
const TRACE_CATEGORIES = [...(process.env.BENCH_TRACE_EXTRA ?? '').split(',').filter(Boolean), 'devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink', 'cc', 'v8.execute']


function stats(values) {
  const s = [...values].sort((a, b) => a - b)
  const at = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))]
  return `median ${at(0.5).toFixed(2)} ms, p90 ${at(0.9).toFixed(2)} ms, max ${s[s.length - 1].toFixed(2)} ms (n=${s.length})`
}

// Installed in the page: arms one measurement and resolves with its parts.
function installProbe() {
  const probe = { armed: null }
  window.__entryProbe = probe
  // From the frame's start to the end of its main-thread work (style, layout, paint, commit): a
  // user-blocking task posted in the frame runs as soon as the frame is done, ahead of the page's
  // own timers, which the page posts to run after the frame and which would otherwise count here.
  const afterFrame = (fn) =>
    globalThis.scheduler?.postTask
      ? globalThis.scheduler.postTask(fn, { priority: 'user-blocking' })
      : (() => {
          const channel = new MessageChannel()
          channel.port1.onmessage = fn
          channel.port2.postMessage(0)
        })()
  const frameWork = () =>
    new Promise((resolve) =>
      requestAnimationFrame(() => {
        const frameStart = performance.now()
        afterFrame(() => resolve(performance.now() - frameStart))
      }),
    )
  window.addEventListener(
    'keydown',
    (event) => {
      // the event's own time stamp: when the key arrived, so a key that waited behind other work counts that wait
      if (probe.armed && probe.armed.start === null && event.key === probe.armed.key) probe.armed.start = event.timeStamp
    },
    true,
  )
  probe.armRow = (key) => {
    probe.pending = new Promise((resolve) => {
      const armed = { key, start: null }
      probe.armed = armed
      const body = document.querySelector('.log-table .log-body')
      // the table draws only the rows in view: the new record shows as the new top row
      document.querySelector('.table-scroll').scrollTop = 0
      const before = body.querySelector('.log-row')?.dataset.id
      const observer = new MutationObserver(async () => {
        if (body.querySelector('.log-row')?.dataset.id === before) return
        observer.disconnect()
        const script = performance.now() - armed.start
        const frame = await frameWork()
        probe.armed = null
        resolve({ script, frame, total: script + frame })
      })
      observer.observe(body, { childList: true })
    })
  }
  probe.armFill = (key, qth, indicator) => {
    probe.pending = new Promise((resolve) => {
      const armed = { key, start: null }
      probe.armed = armed
      const onInput = () => {
        window.removeEventListener('input', onInput)
        // queued after the form's own update, so it sees the DOM as that update left it
        queueMicrotask(async () => {
          const script = performance.now() - armed.start
          const shownQth = document.querySelector('form.entry-form input[data-field=qth]').value
          const shownIndicator = document.querySelector('[data-role=indicator]').textContent
          const frame = await frameWork()
          probe.armed = null
          resolve({ script, frame, total: script + frame, ok: shownQth === qth && shownIndicator === indicator, shownQth, shownIndicator })
        })
      }
      window.addEventListener('input', onInput)
    })
  }
}

async function clearEntry(page) {
  await page.evaluate(() => {
    for (const input of document.querySelectorAll('form.entry-form input[data-field]')) {
      const name = input.dataset.field
      const value = { power: 'L', signal: '59', antenna: '原装' }[name] ?? ''
      if (input.value === value) continue
      input.value = value
      input.dispatchEvent(new Event('input', { bubbles: true }))
      // leave the field as an operator would, or its suggestion menu would stay open
      input.dispatchEvent(new FocusEvent('focusout', { bubbles: true }))
    }
  })
}

async function main() {
  const work = await benchWork()
  let host = null
  let browser = null
  try {
    const { library } = syntheticWebRoot(work)
    progress(`generated ${library.length} synthetic profiles`)
    const known = new Set(library.map((p) => p.callsign))
    mkdirSync(path.join(work, 'home'))

    host = await startServeOnlyHost(work, { HOME: path.join(work, 'home') })

    browser = await launchChromium()
    const page = await browser.newPage({ viewport: { width: 1440, height: 920 } })
    await page.goto(`${ORIGIN}/`)
    await page.waitForSelector('form.entry-form input[data-field=callsign]')
    progress('console open; waiting for the library merge')

    // The library is merged in the background at start: wait until a library station fills the form.
    const probeStation = library.find((p) => p.qth !== '')
    const mergeStart = Date.now()
    for (;;) {
      await page.fill('form.entry-form input[data-field=callsign]', probeStation.callsign)
      if ((await page.inputValue('form.entry-form input[data-field=qth]')) === probeStation.qth) break
      if (Date.now() - mergeStart > 30_000) throw new Error('the synthetic library did not load')
      await clearEntry(page)
      await sleep(100)
    }
    await clearEntry(page)
    console.log(`synthetic library: ${library.length} profiles, merged in the page after ${Date.now() - mergeStart} ms or less`)

    // 500 records: half stations of the library, half new ones, added through the form.
    const fresh = []
    for (let i = 0; fresh.length < LOGGED + SAMPLES * 4; i++) {
      const c = `BZ${i % 10}${String.fromCharCode(65 + ((i / 10) | 0) % 26)}${String.fromCharCode(65 + ((i / 260) | 0) % 26)}Q`
      if (!known.has(c)) fresh.push(c)
    }
    const fromLibrary = library.filter((_, i) => i % 50 === 7)
    const logCalls = []
    for (let i = 0; i < LOGGED; i++) logCalls.push(i % 2 === 0 ? fromLibrary[i >> 1].callsign : fresh[i >> 1])
    const started = Date.now()
    progress(`logging ${LOGGED} records`)
    await page.evaluate(async (calls) => {
      const input = document.querySelector('form.entry-form input[data-field=callsign]')
      const form = document.querySelector('form.entry-form')
      for (const c of calls) {
        input.value = c
        input.dispatchEvent(new Event('input', { bubbles: true }))
        form.requestSubmit()
        await new Promise((r) => setTimeout(r, 0))
      }
    }, logCalls)
    await page.waitForFunction((n) => document.querySelector('.log-table').getAttribute('aria-rowcount') === String(n + 1), LOGGED, { timeout: 600_000 })
    console.log(`logged ${LOGGED} records through the form in ${Date.now() - started} ms`)
    await sleep(1500)
    await page.evaluate(installProbe)
    progress('measuring Enter → new row')

    // Enter → new row, for new stations typed by keyboard.
    const rowTimes = { script: [], frame: [], total: [] }
    const unused = fresh.slice(LOGGED >> 1)
    await page.focus('form.entry-form input[data-field=callsign]')
    if (TRACE) await browser.startTracing(page, { path: TRACE, categories: TRACE_CATEGORIES })
    for (let i = 0; i < SAMPLES; i++) {
      await page.keyboard.type(unused[i])
      await sleep(300)
      await page.evaluate(() => window.__entryProbe.armRow('Enter'))
      await page.keyboard.press('Enter')
      const r = await page.evaluate(() => window.__entryProbe.pending)
      for (const k of Object.keys(rowTimes)) rowTimes[k].push(r[k])
      await sleep(700)
    }

    // The same with the QTH field's suggestion menu open: a new station's QTH typed, then Enter.
    const menuTimes = { script: [], frame: [], total: [] }
    progress('measuring Enter → new row with the QTH menu open')
    for (let i = 0; i < Math.min(SAMPLES, 20); i++) {
      await clearEntry(page)
      await page.focus('form.entry-form input[data-field=callsign]')
      await page.keyboard.type(unused[SAMPLES * 3 + i])
      await page.focus('form.entry-form input[data-field=qth]')
      await page.keyboard.type('银川')
      await page.waitForSelector('.entry-form .suggestion-menu[data-menu=qth] li')
      await sleep(300)
      await page.evaluate(() => window.__entryProbe.armRow('Enter'))
      await page.keyboard.press('Enter')
      const r = await page.evaluate(() => window.__entryProbe.pending)
      for (const k of Object.keys(menuTimes)) menuTimes[k].push(r[k])
      await sleep(700)
    }
    await clearEntry(page)
    if (TRACE) {
      await browser.stopTracing()
      console.log(`trace of the Enter samples written to ${TRACE}`)
    }

    // Keystroke → fill and indicator line, for library stations not logged yet, typed one by one;
    // none of their shorter beginnings is a station of its own, so the last key brings the fill.
    const logged = new Set(logCalls)
    const targets = library
      .filter((p, i) => i % 97 === 3 && p.qth !== '' && !logged.has(p.callsign))
      .filter((p) => [...p.callsign].every((_, n) => n === p.callsign.length - 1 || !known.has(p.callsign.slice(0, n + 1))))
      .slice(0, SAMPLES)
    const fillTimes = { script: [], frame: [], total: [] }
    progress(`measuring keystroke → fill over ${targets.length} stations`)
    let wrong = 0
    for (const target of targets) {
      await clearEntry(page)
      await page.focus('form.entry-form input[data-field=callsign]')
      await page.keyboard.type(target.callsign.slice(0, -1))
      await sleep(150)
      const line = target.checkinCount > 0 ? `历史 x${target.checkinCount}` : ''
      await page.evaluate(
        ([key, qth, expected]) => window.__entryProbe.armFill(key, qth, expected),
        [target.callsign.slice(-1), target.qth, line],
      )
      await page.keyboard.type(target.callsign.slice(-1))
      const r = await page.evaluate(() => window.__entryProbe.pending)
      if (!r.ok) wrong++
      for (const k of Object.keys(fillTimes)) fillTimes[k].push(r[k])
      await sleep(200)
    }

    // The same keystrokes at an operator's pace right after an Enter: the stores write 140 ms
    // after a change, so this is where a slow write would show.
    const paced = []
    progress('measuring keystrokes right after Enter')
    for (let i = 0; i < Math.min(SAMPLES, 20); i++) {
      await clearEntry(page)
      await page.focus('form.entry-form input[data-field=callsign]')
      await page.keyboard.type(unused[SAMPLES + i])
      await page.keyboard.press('Enter')
      const next = unused[SAMPLES * 2 + i]
      for (const ch of next) {
        const start = Date.now()
        await page.evaluate((key) => window.__entryProbe.armFill(key, '', ''), ch)
        await page.keyboard.type(ch)
        const r = await page.evaluate(() => window.__entryProbe.pending)
        paced.push(r.total)
        await sleep(Math.max(0, 120 - (Date.now() - start)))
      }
      await page.keyboard.press('Enter')
      await sleep(400)
    }

    const version = await browser.version()
    console.log(`Chromium ${version}, ${os.cpus().length} cores (${os.cpus()[0]?.model ?? 'unknown cpu'})`)
    console.log(`with ${LOGGED}+ records logged and ${library.length} library profiles:`)
    console.log(`Enter → new row drawn (script + frame work)      ${stats(rowTimes.total)}`)
    console.log(`   script part (keydown → row in the DOM)        ${stats(rowTimes.script)}`)
    console.log(`   frame part (style, layout, paint)             ${stats(rowTimes.frame)}`)
    console.log(`Enter → new row, QTH menu open (script + frame) ${stats(menuTimes.total)}`)
    console.log(`keystroke → fill + indicator (script + frame)     ${stats(fillTimes.total)}`)
    console.log(`   script part (keydown → QTH and line in DOM)   ${stats(fillTimes.script)}`)
    console.log(`   frame part (style, layout, paint)             ${stats(fillTimes.frame)}`)
    console.log(`   samples whose fill or line was not as expected: ${wrong}`)
    console.log(`keystrokes at 120 ms pace right after Enter       ${stats(paced)}`)
  } finally {
    await browser?.close()
    if (host) {
      const exited = new Promise((r) => host.once('exit', r))
      host.kill('SIGTERM')
      await exited
    }
    rmSync(work, { recursive: true, force: true })
  }
}

main().catch((error) => {
  console.error(error)
  process.exitCode = 1
})

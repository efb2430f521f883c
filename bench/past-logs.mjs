// Importing a year of past logs in Chromium against the real host: a generated ADIF file of
// 100,000 contacts picked in the import dialog, with the synthetic base library in the store.
// Prints figures; asserts nothing.
//
//   npx vite build && unshare --net -- bash -c 'ip link set lo up && node bench/past-logs.mjs'
//
// Measured in the page: the time from the picked files' change event to the summary, the longest
// main-thread task from the pick until 3 s after the summary (the store's write included), seen
// through the Long Tasks API (which reports tasks of 50 ms or more), and, as the anchor, the same
// file read by adif-parser-ts alone (decoding and parsing, on a blank page's thread, no merge).
import { mkdirSync, readFileSync, rmSync } from 'node:fs'
import path from 'node:path'
import { ORIGIN, ROOT, benchWork, launchChromium, portOpen, progress, sleep, startServeOnlyHost, syntheticWebRoot } from './common.mjs'

const CONTACTS = Number(process.env.BENCH_CONTACTS ?? 100_000)
const STATIONS = Number(process.env.BENCH_STATIONS ?? 6_000)
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 3)

const field = (name, value) => `<${name}:${[...value].length}>${value}`
const CITIES = ['Nanjing, Jiangsu, China', 'Shanghai', '广东省 深圳市', 'Chengdu, Sichuan', 'Paris, France', 'Austin, TX, United States', '北京市 海淀区']
const RIGS = ['IC-705', 'FT-991A', 'UV-5R', 'TH-D75', '车台', 'MMDVM 热点']

/** A year of weekly nets from another logger: STATIONS stations, each with changing details. */
function pastLog() {
  const lines = ['Generated for the Corvane import bench', `${field('ADIF_VER', '3.1.4')} ${field('PROGRAMID', 'OtherLogger')}`, '<EOH>']
  const start = Date.UTC(2026, 0, 7, 12, 0)
  for (let i = 0; i < CONTACTS; i++) {
    const s = (i * 7919) % STATIONS
    const call = `B${'GHDIA'[s % 5]}${s % 10}${String.fromCharCode(65 + ((s / 10) | 0) % 26)}${String.fromCharCode(65 + ((s / 260) | 0) % 26)}${s % 3 ? '' : 'Q'}`
    const at = new Date(start + Math.floor(i / (CONTACTS / 52)) * 7 * 86_400_000 + (i % 3600) * 1000)
    const date = at.toISOString().slice(0, 10).replace(/-/g, '')
    const time = at.toISOString().slice(11, 19).replace(/:/g, '')
    lines.push(
      [
        field('CALL', call), field('QSO_DATE', date), field('TIME_ON', time), field('BAND', '2m'), field('MODE', 'FM'),
        field('QTH', CITIES[(s + (i % 2)) % CITIES.length]), field('RIG', RIGS[(s + ((i / 5000) | 0)) % RIGS.length]),
        field('RX_PWR', String(5 * (1 + (s % 10)))), field('ANT', s % 2 ? 'GP' : 'Yagi'), '<EOR>',
      ].join(' '),
    )
  }
  return Buffer.from(lines.join('\n'), 'utf8')
}

async function main() {
  const work = await benchWork()
  let host = null
  let browser = null
  try {
    const { library } = syntheticWebRoot(work)
    const file = pastLog()
    console.log(`past log: ${CONTACTS} contacts of ${STATIONS} stations, ${(file.length / 1e6).toFixed(1)} MB; store: ${library.length} synthetic profiles`)
    const parserSource = readFileSync(path.join(ROOT, 'node_modules/adif-parser-ts/dist/adif-parser.umd.js'), 'utf8')

    const rows = { total: [], longest: [], anchor: [] }
    for (let round = 0; round < ROUNDS; round++) {
      const home = path.join(work, `home-${round}`)
      mkdirSync(home)
      host = await startServeOnlyHost(work, { HOME: home })
      browser = await launchChromium()
      const page = await browser.newPage({ viewport: { width: 1440, height: 920 } })
      await page.goto(`${ORIGIN}/`)
      await page.waitForSelector('form.entry-form input[data-field=callsign]')
      // the library merge of the start is over once a library station fills the form
      const station = library.find((p) => p.qth !== '')
      for (let i = 0; ; i++) {
        await page.fill('form.entry-form input[data-field=callsign]', station.callsign)
        if ((await page.inputValue('form.entry-form input[data-field=qth]')) === station.qth) break
        if (i > 300) throw new Error('the synthetic library did not load')
        await sleep(100)
      }
      await page.fill('form.entry-form input[data-field=callsign]', '')
      await sleep(2000)
      progress(`round ${round + 1}: importing`)

      await page.click('[data-action=import-logs]')
      await page.evaluate(() => {
        const probe = { start: 0, end: 0, tasks: [] }
        window.__importProbe = probe
        // from the change event on: the task that ends in it is the bench handing the page its
        // 15 MB through the debugging protocol, which a file picked from the disk does not cost
        new PerformanceObserver((list) => {
          for (const entry of list.getEntries()) if (probe.start > 0 && entry.startTime >= probe.start) { probe.tasks.push(entry.duration); (probe.at ??= []).push(Math.round(entry.startTime - probe.start)) }
        }).observe({ type: 'longtask' })
        document.querySelector('[data-testid=import-files]').addEventListener('change', () => (probe.start = performance.now()), true)
        new MutationObserver(() => {
          if (probe.end === 0 && document.querySelector('[data-testid=import-summary]')) probe.end = performance.now()
        }).observe(document.body, { subtree: true, childList: true })
      })
      await page.setInputFiles('[data-testid=import-files]', [{ name: 'year.adi', mimeType: 'application/octet-stream', buffer: file }])
      await page.waitForSelector('[data-testid=import-summary]', { timeout: 600_000 })
      await sleep(3000)
      const probe = await page.evaluate(() => window.__importProbe)
      const summary = await page.textContent('[data-testid=import-summary]')
      rows.total.push(probe.end - probe.start)
      rows.longest.push(probe.tasks.length ? Math.max(...probe.tasks) : 0)

      // the anchor, in the same browser: adif-parser-ts alone on the same bytes, in a blank page
      // (the console's content security policy admits no script of the bench's own)
      const blank = await browser.newPage()
      await blank.addScriptTag({ content: parserSource })
      const anchor = await blank.evaluate(async (base64) => {
        const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))
        const start = performance.now()
        const parsed = globalThis.adifParser.AdifParser.parseAdi(new TextDecoder().decode(data))
        return { ms: performance.now() - start, records: parsed.records?.length ?? 0 }
      }, file.toString('base64'))
      rows.anchor.push(anchor.ms)
      console.log(
        `round ${round + 1}: ${summary}; import ${(probe.end - probe.start).toFixed(0)} ms, long tasks ${probe.tasks.map((t, i) => `${t.toFixed(0)} at +${probe.at[i]}`).join(", ") || "none of 50 ms or more"}; ` +
          `adif-parser-ts alone ${anchor.ms.toFixed(0)} ms (${anchor.records} records)`,
      )
      await browser.close()
      browser = null
      host.kill('SIGTERM')
      for (let i = 0; i < 100 && (await portOpen()); i++) await sleep(50)
      host = null
    }
    const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1]
    console.log(`import of ${CONTACTS} contacts, pick to summary: median ${median(rows.total).toFixed(0)} ms (n=${ROUNDS})`)
    console.log(`longest main-thread task during it (Long Tasks API, 50 ms and up; 0 = none): median ${median(rows.longest).toFixed(0)} ms, max ${Math.max(...rows.longest).toFixed(0)} ms`)
    console.log(`adif-parser-ts parsing the same file alone: median ${median(rows.anchor).toFixed(0)} ms`)
    console.log(`ratio import / parser alone: ${(median(rows.total) / median(rows.anchor)).toFixed(2)}`)
  } finally {
    await browser?.close()
    host?.kill('SIGTERM')
    rmSync(work, { recursive: true, force: true })
  }
}

main().catch((error) => {
  console.error(error)
  process.exit(1)
})

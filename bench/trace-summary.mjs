// Summarises a Chromium trace written by `BENCH_TRACE=<file> node bench/entry-speed.mjs`: for each
// Enter keypress, the renderer main thread's work from the keydown until the first frame is
// finished, by kind (script, style, layout, paint…), with the element counts Chromium reports.
//
//   node bench/trace-summary.mjs <trace.json>
import { readFileSync } from 'node:fs'

const file = process.argv[2]
if (!file) {
  console.error('usage: node bench/trace-summary.mjs <trace.json>')
  process.exit(2)
}
const raw = JSON.parse(readFileSync(file, 'utf8'))
const events = Array.isArray(raw) ? raw : raw.traceEvents

// the renderer's main thread is the one that ran the Enter keydown
const threadNames = new Map()
for (const e of events) if (e.ph === 'M' && e.name === 'thread_name') threadNames.set(`${e.pid}:${e.tid}`, e.args.name)
const keydowns = events.filter(
  (e) => e.name === 'EventDispatch' && e.args?.data?.type === 'keydown' && threadNames.get(`${e.pid}:${e.tid}`) === 'CrRendererMain',
)
if (keydowns.length === 0) throw new Error('no keydown in the trace')
const main = `${keydowns[0].pid}:${keydowns[0].tid}`
const onMain = events.filter((e) => `${e.pid}:${e.tid}` === main && e.ph === 'X' && typeof e.dur === 'number').sort((a, b) => a.ts - b.ts)

const KINDS = ['EventDispatch', 'FunctionCall', 'TimerFire', 'FireAnimationFrame', 'UpdateLayoutTree', 'Layout', 'PrePaint', 'Paint', 'Layerize', 'UpdateLayer', 'CompositeLayers', 'Commit', 'HitTest', 'ParseHTML', 'MajorGC', 'MinorGC', 'V8.GC_SCAVENGER']
// Enter keydowns only: the benchmark types the callsign first, then presses Enter after a pause
const enters = keydowns.filter((k, i) => {
  const next = keydowns[i + 1]
  const prev = keydowns[i - 1]
  return (!prev || k.ts - prev.ts > 250_000) && (!next || next.ts - k.ts > 250_000)
})
const totals = new Map()
for (const [n, enter] of enters.entries()) {
  // up to the first Commit after the keydown: the frame that shows the row
  const from = enter.ts
  const commit = onMain.find((e) => e.ts > from && (e.name === 'Commit' || e.name === 'ProxyMain::BeginMainFrame::commit'))
  const to = commit ? commit.ts + commit.dur : from + 50_000
  const parts = new Map()
  const details = []
  // self time: an event's duration less that of the events nested in it
  const inWindow = onMain.filter((e) => e.ts >= from && e.ts <= to)
  const stack = []
  const self = new Map()
  for (const e of inWindow) {
    while (stack.length && stack[stack.length - 1].ts + stack[stack.length - 1].dur <= e.ts) stack.pop()
    const parent = stack.find((s) => KINDS.includes(s.name)) && [...stack].reverse().find((s) => KINDS.includes(s.name))
    if (KINDS.includes(e.name)) {
      self.set(e, e.dur)
      if (parent) self.set(parent, self.get(parent) - e.dur)
    }
    stack.push(e)
  }
  for (const [e, d] of self) parts.set(e.name, (parts.get(e.name) ?? 0) + d / 1000)
  for (const e of inWindow) {
    if (e.name === 'UpdateLayoutTree') details.push(`style ${(e.dur / 1000).toFixed(1)}ms elements=${e.args?.elementCount ?? '?'}`)
    if (e.name === 'Layout') details.push(`layout ${(e.dur / 1000).toFixed(1)}ms dirty=${e.args?.beginData?.dirtyObjects}/${e.args?.beginData?.totalObjects}`)
    if (e.name === 'Paint') details.push(`paint ${(e.dur / 1000).toFixed(1)}ms node ${e.args?.data?.nodeId ?? ''}`)
  }
  for (const [k, v] of parts) totals.set(k, [...(totals.get(k) ?? []), v])
  console.log(`Enter ${n + 1}: span ${((to - from) / 1000).toFixed(1)} ms — ${[...parts].map(([k, v]) => `${k} ${v.toFixed(1)}`).join(', ')}`)
  console.log(`   ${details.join('; ')}`)
}
const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1]
console.log('medians over the Enters:')
for (const [k, v] of totals) console.log(`  ${k.padEnd(18)} ${median(v).toFixed(2)} ms (in ${v.length} of ${enters.length})`)

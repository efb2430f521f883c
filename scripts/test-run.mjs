// Runs every step of the test command on both cores. Builds and unit tests start at once; the tests
// that hold a host, a browser or a window (end-to-end files, window tests, host and service tests)
// run a few at a time as lanes, each in a network namespace of its own with only loopback up, so
// that several can hold the host's fixed port at once and none can reach an outside address.
// Ends with a table of the steps and the total. Started by scripts/test.sh.
import { spawn } from 'node:child_process'
import { createWriteStream, existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
const LOGS = path.join(ROOT, '.build/test-logs')
const DURATIONS = path.join(LOGS, 'durations.json')
const STARTED = Number(process.env.CORVANE_TEST_STARTED ?? Date.now() / 1000) * 1000

// Tests that mostly wait run this many at once; each holds a host, a browser or a window.
const LANES = Number(process.env.CORVANE_TEST_LANES ?? 3)
const FUZZ_SECONDS = Number(process.env.CORVANE_FUZZ_SECONDS ?? 60)
// A fuzz target gets a core of its own for its whole run: one at a time while lanes run, two once
// they are done.
const fuzzSlots = (lanesBusy) => (lanesBusy ? 1 : 2)
const SHARDS = 4

const node = process.execPath
const vitest = [node, path.join(ROOT, 'node_modules/vitest/vitest.mjs'), 'run']
const sanitizerEnv = {
  ASAN_OPTIONS: 'detect_leaks=1:abort_on_error=1',
  UBSAN_OPTIONS: 'print_stacktrace=1:halt_on_error=1',
}
const clang = ['-DCMAKE_CXX_COMPILER=clang++']

function plan() {
  const steps = [
    { name: 'setup: system packages', cmd: ['scripts/setup.sh', 'system'], online: true },
    { name: 'setup: npm packages', cmd: ['scripts/setup.sh', 'node'], online: true },
    { name: 'console build', cmd: ['scripts/build.sh', 'console'], after: ['setup: npm packages'] },
    { name: 'console unit tests', cmd: [...vitest, '--maxWorkers=2'], after: ['setup: npm packages'] },
    {
      name: 'release build',
      cmd: ['scripts/build.sh', 'host'],
      env: { CORVANE_CMAKE_ARGS: `-DCORVANE_CTEST_SHARDS=${SHARDS}` },
      after: ['setup: system packages'],
    },
    {
      name: 'sanitizer and fuzz build',
      cmd: ['bash', '-c', [
        `cmake -S . -B .build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug ${clang.join(' ')}`,
        `-DCORVANE_FUZZ=ON -DCORVANE_WINDOW_TESTS=OFF -DCORVANE_CTEST_SHARDS=${SHARDS} >/dev/null`,
        '&& cmake --build .build/sanitize'].join(' ')],
      after: ['setup: system packages'],
    },
    {
      name: 'window tests',
      cmd: ['scripts/with-display.sh', 'ctest', '--test-dir', '.build/release', '-L', 'window', '--output-on-failure'],
      after: ['release build', 'console build'],
      lane: true,
      weight: 1000,
      // Real key presses against the window's one- and two-second close limits: this step gets the
      // cores first whenever it wants them; everything else runs at a lower priority beside it.
      nice: 0,
    },
    {
      name: 'host and service tests',
      cmd: ['ctest', '--test-dir', '.build/release', '-LE', 'window', '-j', '4', '--output-on-failure'],
      after: ['release build', 'console build'],
      lane: true,
      weight: 900,
    },
    {
      name: 'host and service tests, ASan+UBSan',
      cmd: ['ctest', '--test-dir', '.build/sanitize', '-j', '4', '--output-on-failure'],
      env: sanitizerEnv,
      after: ['sanitizer and fuzz build', 'console build'],
      lane: true,
      weight: 2000,
    },
  ]
  const known = existsSync(DURATIONS) ? JSON.parse(readFileSync(DURATIONS, 'utf8')) : {}
  for (const file of readdirSync(path.join(ROOT, 'e2e')).filter((f) => f.endsWith('.e2e.ts')).sort()) {
    const name = `e2e ${file}`
    steps.push({
      name,
      cmd: [...vitest, '--config', 'e2e/vitest.config.ts', `e2e/${file}`],
      after: ['release build', 'console build'],
      lane: true,
      // Longest first, so that no lane is left with a long file at the end.
      weight: known[name] ?? statSync(path.join(ROOT, 'e2e', file)).size / 1000,
    })
  }
  for (const target of ['fuzz_request_reader', 'fuzz_save_request', 'fuzz_static_path', 'fuzz_update_texts']) {
    const bin = path.join(ROOT, '.build/sanitize/host/tests/fuzz', target)
    steps.push({
      name: `fuzz ${target}`,
      cmd: [bin, `-max_total_time=${FUZZ_SECONDS}`, '-print_final_stats=1', `-artifact_prefix=${LOGS}/${target}-`],
      cwd: LOGS,
      after: ['sanitizer and fuzz build'],
      fuzz: true,
    })
  }
  return steps
}

const clock = (ms) => {
  const s = Math.max(0, Math.round(ms / 1000))
  return `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`
}
const slug = (name) => name.replace(/[^A-Za-z0-9.]+/g, '-').replace(/^-|-$/g, '')
const say = (text) => process.stdout.write(`[${clock(Date.now() - STARTED)}] ${text}\n`)

// Root makes a network namespace directly; anyone else inside a user namespace of their own.
const UNSHARE = process.getuid?.() === 0 ? ['unshare', '--net'] : ['unshare', '--user', '--map-root-user', '--net']

const BACKGROUND_NICE = 10

function command(step) {
  let cmd = ['nice', '-n', String(step.nice ?? BACKGROUND_NICE), ...step.cmd]
  if (!step.online) cmd = [...UNSHARE, '--', 'sh', '-c', 'ip link set lo up && exec "$@"', 'sh', ...cmd]
  return cmd
}


function start(step, children) {
  step.state = 'running'
  step.began = Date.now()
  step.log = path.join(LOGS, `${slug(step.name)}.log`)
  const out = createWriteStream(step.log)
  const [file, ...args] = command(step)
  say(`start ${step.name}`)
  return new Promise((resolve) => {
    const child = spawn(file, args, {
      cwd: step.cwd ?? ROOT,
      env: { ...process.env, ...step.env },
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true,
    })
    children.add(child)
    child.stdout.pipe(out, { end: false })
    child.stderr.pipe(out, { end: false })
    const finish = (ok, why) => {
      children.delete(child)
      step.ended = Date.now()
      step.state = ok ? 'passed' : 'FAILED'
      if (why) out.write(`\n${why}\n`)
      out.end(() => resolve())
    }
    child.once('error', (e) => finish(false, `could not start: ${e.message}`))
    child.once('close', (code, signal) => finish(code === 0, code === 0 ? '' : `ended with ${signal ?? `exit code ${code}`}`))
  })
}

function tail(file, lines) {
  const text = readFileSync(file, 'utf8').split('\n')
  return (text.length > lines ? [`… (${text.length - lines} earlier lines in ${file})`] : []).concat(text.slice(-lines)).join('\n')
}

const cpuTimes = () => os.cpus().reduce((t, c) => {
  const all = Object.values(c.times).reduce((a, b) => a + b, 0)
  return { busy: t.busy + all - c.times.idle, all: t.all + all }
}, { busy: 0, all: 0 })

async function main() {
  mkdirSync(LOGS, { recursive: true })
  const cpuAtStart = cpuTimes()
  // CORVANE_TEST_ONLY (a regular expression) keeps only the steps it matches; what they would wait
  // for is taken as done, for a rerun of a part on builds that are there.
  const only = process.env.CORVANE_TEST_ONLY ? new RegExp(process.env.CORVANE_TEST_ONLY) : null
  const steps = plan().filter((s) => !only || only.test(s.name))
  const byName = new Map(steps.map((s) => [s.name, s]))
  for (const s of steps) s.after = (s.after ?? []).filter((d) => byName.has(d))
  for (const s of steps) {
    s.state = 'waiting'
  }
  const children = new Set()
  const stopAll = (signal) => {
    for (const c of children) {
      try { process.kill(-c.pid, 'SIGTERM') } catch { /* already gone */ }
    }
    process.exit(signal === 'SIGINT' ? 130 : 143)
  }
  process.on('SIGINT', () => stopAll('SIGINT'))
  process.on('SIGTERM', () => stopAll('SIGTERM'))

  const running = new Set()
  let wake
  const schedule = () => {
    for (const s of steps) {
      if (s.state !== 'waiting') continue
      const deps = (s.after ?? []).map((d) => byName.get(d))
      if (deps.some((d) => d.state === 'FAILED' || d.state === 'skipped')) {
        s.state = 'skipped'
        say(`skip ${s.name}: a step it needs failed`)
      }
    }
    const ready = steps
      .filter((s) => s.state === 'waiting' && (s.after ?? []).every((d) => byName.get(d).state === 'passed'))
      .sort((a, b) => (b.weight ?? 0) - (a.weight ?? 0))
    for (const s of ready) {
      const busy = (pick) => [...running].filter(pick).length
      if (s.lane && busy((r) => r.lane) >= LANES) continue
      const lanesBusy = steps.some((l) => l.lane && (l.state === 'running' || l.state === 'waiting'))
      if (s.fuzz && busy((r) => r.fuzz) >= fuzzSlots(lanesBusy)) continue
      running.add(s)
      start(s, children).then(() => {
        running.delete(s)
        say(`${s.state === 'passed' ? 'done' : 'FAILED'} ${s.name} (${clock(s.ended - s.began)})`)
        if (s.state !== 'passed') process.stdout.write(`\n---- ${s.name}: log ----\n${tail(s.log, 400)}\n---- end of ${s.name} ----\n\n`)
        wake?.()
      })
    }
  }
  for (;;) {
    schedule()
    if (running.size === 0) break
    await new Promise((r) => { wake = r })
  }

  const end = Date.now()
  const known = existsSync(DURATIONS) ? JSON.parse(readFileSync(DURATIONS, 'utf8')) : {}
  for (const s of steps) if (s.state === 'passed') known[s.name] = Math.round((s.ended - s.began) / 1000)
  writeFileSync(DURATIONS, JSON.stringify(known, null, 2) + '\n')

  const width = Math.max(...steps.map((s) => s.name.length))
  const rows = [...steps].sort((a, b) => (a.began ?? Infinity) - (b.began ?? Infinity))
  process.stdout.write(`\n${'step'.padEnd(width)}  start  time   result\n`)
  for (const s of rows) {
    const startAt = s.began ? clock(s.began - STARTED) : '  -  '
    const took = s.ended ? clock(s.ended - s.began) : '  -  '
    process.stdout.write(`${s.name.padEnd(width)}  ${startAt}  ${took}  ${s.state}\n`)
  }
  const failed = steps.filter((s) => s.state !== 'passed')
  const cpu = cpuTimes()
  const busy = Math.round((100 * (cpu.busy - cpuAtStart.busy)) / Math.max(1, cpu.all - cpuAtStart.all))
  process.stdout.write(`${'total'.padEnd(width)}         ${clock(end - STARTED)}  ${failed.length ? `${failed.length} not passed` : 'passed'}` +
    ` (${os.cpus().length} cores ${busy}% busy; logs in ${path.relative(ROOT, LOGS)}/)\n`)
  process.exit(failed.length ? 1 : 0)
}

main().catch((e) => {
  console.error(e)
  process.exit(1)
})

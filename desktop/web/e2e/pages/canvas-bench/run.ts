// Drives the canvas benchmark page in the real engine: for each size, a fresh
// load of the room, then a pointer drag of a node and a pan of the canvas
// through WebKitWebDriver, and prints the load time and the frame figures.
// Run from the staged web folder under a display (bench/canvas):
//   vite-node e2e/pages/canvas-bench/run.ts -- [--sizes 1000,5000] [--runs 3] [--profile]
import { existsSync } from 'node:fs'
import { Origin, type WebDriver } from 'selenium-webdriver'
import { screenshot, startSession } from '../../harness'
import { serveFolder } from '../serve'
import type { Profile, Recording } from './recording'

const argv = process.argv.slice(2)
const option = (name: string, fallback: string) => {
  const at = argv.indexOf(`--${name}`)
  return at >= 0 && argv[at + 1] ? argv[at + 1]! : fallback
}
const sizes = option('sizes', '1000,5000').split(',').map(Number)
const runs = Number(option('runs', '3'))
const profiling = argv.includes('--profile')
const extra = option('query', '') ? `&${option('query', '')}` : ''
const page = process.env.QNLY_CANVAS_BENCH_PAGE ?? 'e2e-pages/canvas-bench'
const miniBrowser = process.env.QNLY_MINIBROWSER ?? '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser'
if (!existsSync(`${page}/index.html`)) throw new Error(`the canvas benchmark page is not built at ${page}`)
if (!existsSync(miniBrowser)) throw new Error(`no MiniBrowser at ${miniBrowser} (set QNLY_MINIBROWSER)`)

interface Load {
  total: number
  convert: number
  import: number
  toFirstFrame: number
  frames: number
}

const quantile = (sorted: number[], q: number) =>
  sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil(q * sorted.length) - 1))] ?? NaN
const median = (values: number[]) =>
  quantile(
    [...values].sort((a, b) => a - b),
    0.5,
  )
const stats = (values: number[]) => {
  const s = [...values].sort((a, b) => a - b)
  return { median: quantile(s, 0.5), p95: quantile(s, 0.95), max: s[s.length - 1] ?? NaN, count: s.length }
}
const ms = (v: number) => v.toFixed(1)

// Frame intervals from the first frame after the press to the first after the
// release; each frame's work is its rendering plus the pointer handling that
// ran after it and before the next frame (handling that ran while the
// rendering was measured is in the rendering already).
function frameFigures(r: Recording) {
  const first = r.frames.findIndex((t) => t >= r.down)
  let last = r.frames.findIndex((t) => t >= r.up)
  if (last < 0) last = r.frames.length - 1
  const intervals: number[] = []
  const work: number[] = []
  for (let i = Math.max(first, 0); i < last; i++) {
    const a = r.frames[i]!
    const b = r.frames[i + 1]!
    intervals.push(b - a)
    const [start, end] = r.renders[i] ?? [a, a]
    const input = r.inputs.filter(([s]) => s >= end && s < b).reduce((sum, [s, e]) => sum + (e - s), 0)
    work.push(end - start + input)
  }
  return { intervals: stats(intervals), work: stats(work), moves: r.moves }
}

const inPage = <T>(driver: WebDriver, body: string, ...args: unknown[]) =>
  driver.executeScript(`const b = globalThis.__bench; ${body}`, ...args) as Promise<T>
const recorded = (driver: WebDriver) =>
  driver.executeAsyncScript(
    'const done = arguments[arguments.length - 1]; globalThis.__bench.stop().then(done)',
  ) as Promise<Recording>

// STEPS moves of (dx, dy), each taking about a frame, between a press at
// `from` and the release (the driver sends one event per move).
const STEPS = 60
async function stroke(driver: WebDriver, from: { x: number; y: number }, dx: number, dy: number, step = 16) {
  let actions = driver
    .actions({ async: true })
    .move({ origin: Origin.VIEWPORT, x: from.x, y: from.y })
    .press()
  for (let i = 0; i < STEPS; i++)
    actions = actions.move({ origin: Origin.POINTER, x: dx, y: dy, duration: step })
  await actions.release().perform()
}

async function measure(driver: WebDriver, base: string, n: number, picture: boolean) {
  console.error(`loading ${n} blocks`)
  await driver.get(`${base}index.html?n=${n}${profiling ? '&profile=1' : ''}${extra}`)
  await driver.wait(async () => {
    const { ready, errors } = await inPage<{ ready: boolean; errors: string[] }>(
      driver,
      'return { ready: b?.ready === true, errors: globalThis.__benchErrors ?? [] }',
    )
    if (errors.length) throw new Error(`the page failed: ${errors.join('; ')}`)
    return ready
  }, 600000)
  const load = await inPage<Load>(driver, 'return b.load')
  const shape = await inPage<{ blocks: number; links: number; drawn: boolean }>(
    driver,
    'return { blocks: b.blocks, links: b.links, drawn: b.drawn }',
  )
  const loadProfile = await inPage<Profile>(driver, 'return b.loadProfile')
  // What was measured, as loaded: in the artifacts folder.
  if (picture) screenshot(`canvas-bench-${n}`)

  const title = await inPage<{ x: number; y: number }>(
    driver,
    'const r = document.querySelector("#node-" + b.dragTarget + " .nw-block-title").getBoundingClientRect(); return { x: Math.round(r.left + 20), y: Math.round(r.top + r.height / 2) }',
  )
  await inPage(driver, 'b.record()')
  await stroke(driver, title, 4, 2)
  const drag = frameFigures(await recorded(driver))
  const dragProfile = await inPage<Profile>(driver, 'return b.profile')

  const spot = await inPage<{ x: number; y: number } | null>(driver, 'return b.emptySpot()')
  if (!spot) throw new Error('no empty spot of the canvas in view to pan from')
  await inPage(driver, 'b.record()')
  await stroke(driver, spot, -8, -5)
  const pan = frameFigures(await recorded(driver))
  const panProfile = await inPage<Profile>(driver, 'return b.profile')
  return { load, shape, drag, pan, loadProfile, dragProfile, panProfile }
}

function printProfile(what: string, p: Profile) {
  const rows = Object.entries(p)
    .sort(([, a], [, b]) => b.ms - a.ms)
    .slice(0, 12)
  console.log(`  ${what}: ${rows.map(([k, v]) => `${k} ${ms(v.ms)} ms/${v.calls}`).join(', ')}`)
}

const served = await serveFolder(page)
console.error(`serving ${page} at ${served.url}`)
const session = await startSession(miniBrowser, ['--automation'], {
  LANG: 'en_US.UTF-8',
  LANGUAGE: 'en_US:en',
})
try {
  await session.driver
    .manage()
    .window()
    .setRect({ x: 0, y: 0, width: 1800, height: 1100 })
    .catch(() => {})
  for (const n of sizes) {
    const results: Awaited<ReturnType<typeof measure>>[] = []
    for (let i = 0; i < runs; i++) {
      const r = await measure(session.driver, served.url, n, i === 0)
      results.push(r)
      const f = (s: ReturnType<typeof stats>) => `${ms(s.median)} / ${ms(s.p95)} / ${ms(s.max)}`
      console.log(
        `n=${n} run ${i + 1}: ${r.shape.blocks} blocks, ${r.shape.links} links${r.shape.drawn ? '' : ' (NOT ALL DRAWN)'}; ` +
          `load ${ms(r.load.total)} ms (convert ${ms(r.load.convert)}, import ${ms(r.load.import)}, to first frame ${ms(r.load.toFirstFrame)}, ${r.load.frames} frames); ` +
          `drag interval ${f(r.drag.intervals)} work ${f(r.drag.work)} (${r.drag.intervals.count} frames, ${r.drag.moves} moves); ` +
          `pan interval ${f(r.pan.intervals)} work ${f(r.pan.work)} (${r.pan.intervals.count} frames, ${r.pan.moves} moves)`,
      )
      if (profiling) {
        printProfile('load', r.loadProfile)
        printProfile('drag', r.dragProfile)
        printProfile('pan', r.panProfile)
      }
    }
    const m = (pick: (r: (typeof results)[number]) => number) => ms(median(results.map(pick)))
    console.log(
      `n=${n} medians of ${runs}: load ${m((r) => r.load.total)} ms; ` +
        `drag interval median ${m((r) => r.drag.intervals.median)}, p95 ${m((r) => r.drag.intervals.p95)}, max ${m((r) => r.drag.intervals.max)}; ` +
        `drag work median ${m((r) => r.drag.work.median)}, p95 ${m((r) => r.drag.work.p95)}, max ${m((r) => r.drag.work.max)}; ` +
        `pan interval median ${m((r) => r.pan.intervals.median)}, p95 ${m((r) => r.pan.intervals.p95)}, max ${m((r) => r.pan.intervals.max)}; ` +
        `pan work median ${m((r) => r.pan.work.median)}, p95 ${m((r) => r.pan.work.p95)}, max ${m((r) => r.pan.work.max)} (ms)`,
    )
  }
} finally {
  await session.close()
  await served.close()
}

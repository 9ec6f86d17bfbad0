// What each page costs while nothing happens: the processor time of the
// program showing it (the window, or the loopback bridge and the engine's
// browser) with its web engine's processes, over a quiet spell after the page
// has loaded, in % of one core; then over a second spell with the window
// minimised. A bare browser on about:blank runs beside it the whole time and
// is read over the same spells, as the floor. The browsers get the desktop's
// animations as the desktop gives them (the look a user sees, not the tests'
// still one), and the run says which look that was.
//
// Run through bench/idle/CMakeLists.txt (run_idle_bench), which gives the
// programs and puts it in a network namespace with a display and a private
// session bus. The environment:
//   QNLY_IDLE_VIA      window (qnly_app, default) or bridge (qnly_bridge + MiniBrowser)
//   QNLY_IDLE_SECONDS  length of each spell (60), seen and minimised alike
//   QNLY_IDLE_PAGES    pages to read, comma-separated names (all)
//   QNLY_IDLE_SCHEME   light or dark (light)
//   QNLY_IDLE_SHOTS    a folder: a picture of each page before its spell
//   QNLY_IDLE_CLOCK    stopped (default) or running: the simulated hub's clock
// With the clock stopped the hub sends no module reports, only its pings; with
// it running, as scripts/run starts it, every module reports itself every 10 s.
import { type ChildProcess, execFileSync, spawn } from 'node:child_process'
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { By, Key, until, type WebDriver } from 'selenium-webdriver'
import { BridgeProcess, exited, HubSimProcess, Keyring, startSession, submitSignIn, UI_WAIT } from '../e2e/harness'

const via = process.env.QNLY_IDLE_VIA ?? 'window'
const spellS = Number(process.env.QNLY_IDLE_SECONDS ?? 60)
const scheme = process.env.QNLY_IDLE_SCHEME ?? 'light'
const shots = process.env.QNLY_IDLE_SHOTS ?? ''
const wanted = (process.env.QNLY_IDLE_PAGES ?? '').split(',').filter((p) => p !== '')
const clock = process.env.QNLY_IDLE_CLOCK ?? 'stopped'
if (clock !== 'stopped' && clock !== 'running') throw new Error(`QNLY_IDLE_CLOCK is stopped or running, not ${clock}`)
const HALL = '2000000001'
const TICKS = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim())

// --- processor time of a process tree ---

interface Stat {
  ppid: number
  ticks: number
  start: string
}

function stat(pid: number): Stat | undefined {
  try {
    const line = readFileSync(`/proc/${pid}/stat`, 'utf8')
    // The name may hold spaces and parentheses: the fields follow the last ')'.
    const f = line.slice(line.lastIndexOf(')') + 2).split(' ')
    // From the state (field 3): ppid is 4, utime 14, stime 15, starttime 22.
    return { ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]), start: f[19]! }
  } catch {
    return undefined
  }
}

// Every process at or below `roots`, by pid and start time (a pid may be reused).
function treeTicks(roots: number[]): Map<string, number> {
  const all = new Map<number, Stat>()
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue
    const s = stat(Number(name))
    if (s) all.set(Number(name), s)
  }
  const inTree = (pid: number) => {
    for (let p = pid; p > 1; p = all.get(p)?.ppid ?? 0) if (roots.includes(p)) return true
    return false
  }
  const out = new Map<string, number>()
  for (const [pid, s] of all) if (inTree(pid)) out.set(`${pid}:${s.start}`, s.ticks)
  return out
}

// Processor seconds spent between two readings; a process born between them counts from zero.
function spent(before: Map<string, number>, after: Map<string, number>) {
  let ticks = 0
  for (const [key, t] of after) ticks += t - (before.get(key) ?? 0)
  return ticks / TICKS
}

// The same by process name: which of them the time went to.
function spentByName(before: Map<string, number>, after: Map<string, number>) {
  const out = new Map<string, number>()
  for (const [key, t] of after) {
    const name = commOf(Number(key.split(':')[0])).replace(/^WebKit(\w{3}).*/, 'WebKit$1')
    out.set(name, (out.get(name) ?? 0) + (t - (before.get(key) ?? 0)) / TICKS)
  }
  return out
}

function childrenOf(pid: number): number[] {
  const out: number[] = []
  for (const name of readdirSync('/proc')) {
    if (/^\d+$/.test(name) && stat(Number(name))?.ppid === pid) out.push(Number(name))
  }
  return out
}

function commOf(pid: number) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim()
  } catch {
    return ''
  }
}

// The process below `root` whose name starts with `name` (names are cut at 15
// characters), other than those in `except`.
async function descendantNamed(root: number, name: string, except: number[] = []): Promise<number> {
  const until = Date.now() + UI_WAIT
  while (Date.now() < until) {
    const queue = [root]
    while (queue.length > 0) {
      const pid = queue.shift()!
      if (except.includes(pid)) continue
      if (pid !== root && commOf(pid).startsWith(name)) return pid
      queue.push(...childrenOf(pid))
    }
    await new Promise((r) => setTimeout(r, 200))
  }
  throw new Error(`no ${name} below ${root}`)
}

// --- the programs ---

// The hub's seed with its clock stopped, so that it sends no module reports
// (it pushes every module's status every 10 s otherwise), only its pings; every
// module seen an hour ahead, so the pages show them online all through the run.
// With the clock running every module is seen now and then reports itself,
// each report seen at the hub's time, so the pages show them online too.
async function freshHub(home: string, hub: HubSimProcess) {
  const state = (await hub.call('GET', '/state')) as { modules: { ls: number }[] }
  const now = Math.floor(Date.now() / 1000)
  for (const m of state.modules) m.ls = clock === 'running' ? now : now + 3600
  const fixture = join(home, 'hub-fixture.json')
  writeFileSync(fixture, JSON.stringify(state))
  await hub.stop()
  const next = new HubSimProcess(home, { firmware: true, fixture })
  await next.start()
  if (clock === 'stopped') await next.call('POST', '/clock', { fixed: now })
  return next
}

interface Bench {
  driver: WebDriver
  // The processes whose time is the figure.
  roots: number[]
  // The address of a page of the UI.
  url(path: string): string
  hub: HubSimProcess
  stop(): Promise<void>
}

async function startWindow(keyring: Keyring, peer: number): Promise<Bench> {
  const home = mkdtempSync(join(tmpdir(), 'qnly-idle-'))
  execFileSync(process.env.QNLY_DEV_INSTALLATION!, [], { env: { PATH: process.env.PATH, HOME: home }, stdio: 'ignore' })
  let hub = new HubSimProcess(home)
  await hub.start()
  hub = await freshHub(home, hub)
  const session = await startSession(
    process.env.QNLY_APP!,
    ['--automation'],
    { HOME: home, LANG: 'en_US.UTF-8', LANGUAGE: 'en_US:en', ...keyring.env },
    'desktop',
  )
  const driver = session.driver
  await driver.wait(until.elementLocated(By.css('main.connect-page[data-loaded]')), UI_WAIT)
  const app = await descendantNamed(process.pid, 'qnly_app', [peer])
  return {
    driver,
    roots: [app],
    // The window serves its pages on its own scheme: relative to the one shown.
    url: (path) => path,
    hub,
    async stop() {
      await session.close()
      await hub.stop()
      rmSync(home, { recursive: true, force: true })
    },
  }
}

async function startBridge(keyring: Keyring, peer: number): Promise<Bench> {
  const home = mkdtempSync(join(tmpdir(), 'qnly-idle-'))
  const bridge = new BridgeProcess(home, keyring.env)
  await bridge.start()
  let hub = new HubSimProcess(home)
  await hub.start()
  hub = await freshHub(home, hub)
  const session = await startSession(
    process.env.QNLY_MINIBROWSER!,
    ['--automation'],
    { LANG: 'en_US.UTF-8', LANGUAGE: 'en_US:en' },
    'desktop',
  )
  const driver = session.driver
  await driver.get(bridge.url('/'))
  await driver.wait(until.elementLocated(By.css('main.connect-page[data-loaded]')), UI_WAIT)
  const browser = await descendantNamed(process.pid, 'MiniBrowser', [peer])
  return {
    driver,
    roots: [bridge.child.pid!, browser],
    url: (path) => bridge.url(path),
    hub,
    async stop() {
      await session.close()
      await bridge.stop()
      await hub.stop()
      rmSync(home, { recursive: true, force: true })
    },
  }
}

// --- the pages ---

interface Page {
  name: string
  path: string
  // Shown once the page has what it loads.
  ready: string
  // What to do on the page before its spell.
  then?: (driver: WebDriver) => Promise<void>
}

const PAGES: Page[] = [
  { name: 'connection', path: '/', ready: 'main.connect-page[data-loaded]' },
  { name: 'modules-table', path: '/modules', ready: '.modules-page tbody tr' },
  {
    name: 'modules-board',
    path: '/modules',
    ready: '.modules-page tbody tr',
    then: async (driver) => {
      await driver.findElement(By.css('[data-layout="grid"]')).click()
      await driver.wait(until.elementLocated(By.css(`.strip-item[data-module="${HALL}"]`)), UI_WAIT)
    },
  },
  { name: 'module-detail', path: `/modules/${HALL}`, ready: '[data-status]' },
  { name: 'settings', path: '/settings', ready: 'h1' },
  { name: 'logic', path: '/logic', ready: 'h1' },
  { name: 'block-editor', path: '/beditor', ready: 'h1' },
  { name: 'modes-schedules', path: '/logic_configs', ready: 'h1' },
  { name: 'events', path: '/events', ready: 'h1' },
  { name: 'users', path: '/users', ready: 'h1' },
  { name: 'firmware', path: '/fw', ready: 'h1' },
]

// Opens `path` as a fresh document with the page's storage set, as a start would.
async function open(driver: WebDriver, bench: Bench, page: Page) {
  const before = await driver.findElement(By.css('html'))
  await driver.executeScript(
    (to: string, dark: boolean) => {
      localStorage.setItem('qnly-color-scheme', dark ? 'dark' : 'light')
      localStorage.removeItem('module-layout')
      location.assign(to)
    },
    bench.url(page.path),
    scheme === 'dark',
  )
  await driver.wait(() => before.getTagName().then(() => false, () => true), UI_WAIT)
  await driver.wait(until.elementLocated(By.css(page.ready)), UI_WAIT)
  await page.then?.(driver)
  // Fonts in, and what the page asked for at load answered.
  await driver.executeAsyncScript((done: () => void) => void document.fonts.ready.then(() => setTimeout(done, 2000)))
}

// Nothing drives the page during a spell: no driver command, and hub data only
// with the hub's clock running.
async function spell(bench: Bench, peer: number) {
  const ours = treeTicks(bench.roots)
  const floor = treeTicks([peer])
  const t0 = process.hrtime.bigint()
  await new Promise((r) => setTimeout(r, spellS * 1000))
  const wall = Number(process.hrtime.bigint() - t0) / 1e9
  const oursAfter = treeTicks(bench.roots)
  const pct = (v: number) => ((100 * v) / wall).toFixed(2)
  return {
    share: pct(spent(ours, oursAfter)).padStart(6),
    peer: pct(spent(floor, treeTicks([peer]))).padStart(5),
    parts: [...spentByName(ours, oursAfter)].map(([n, v]) => `${n} ${pct(v)}`).join(', '),
  }
}

// Which look the page was measured with: whether the engine gave it the
// desktop's animations or the reduced-motion one, and how many run.
async function lookOf(driver: WebDriver): Promise<string> {
  const { reduced, running } = (await driver.executeScript(() => ({
    reduced: matchMedia('(prefers-reduced-motion: reduce)').matches,
    running: document.getAnimations().filter((a) => a.playState === 'running').length,
  }))) as { reduced: boolean; running: number }
  return reduced
    ? `the desktop's animations are off: reduced motion, ${running} animations running on the first page`
    : `the desktop's animations are on, as a user sees them: ${running} animations running on the first page`
}

// The window minimised through the driver, as its window manager would; the
// spell starts once the page knows it is not seen.
async function minimise(driver: WebDriver) {
  await driver.manage().window().minimize()
  await visibility(driver, 'hidden')
}

async function restore(driver: WebDriver) {
  await driver.manage().window().setRect({ x: 0, y: 0 })
  await visibility(driver, 'visible')
}

async function visibility(driver: WebDriver, want: DocumentVisibilityState) {
  await driver.wait(
    async () => (await driver.executeScript(() => document.visibilityState)) === want,
    UI_WAIT,
    `the page's visibility ${want}`,
  )
}

async function main() {
  const keyring = new Keyring()
  await keyring.start()
  if (!keyring.available) throw new Error(`no throw-away keyring (${keyring.state})`)
  // The floor: the same engine with nothing on its page, for as long as the run;
  // started first, so that the window measured opens over it.
  const peer: ChildProcess = spawn(process.env.QNLY_MINIBROWSER!, ['about:blank'], {
    env: { ...process.env, WEBKIT_DISABLE_COMPOSITING_MODE: '1' },
    stdio: 'ignore',
  })
  await descendantNamed(peer.pid!, 'WebKitWebProc')
  const bench = via === 'bridge' ? await startBridge(keyring, peer.pid!) : await startWindow(keyring, peer.pid!)
  const rows: string[] = []
  let look = ''
  const names = (roots: number[]) =>
    [...treeTicks(roots).keys()].map((k) => commOf(Number(k.split(':')[0]))).sort().join(', ')
  console.log(`measured: ${names(bench.roots)}; peer: ${names([peer.pid!])}`)
  try {
    const driver = bench.driver
    let signedIn = false
    for (const page of PAGES) {
      if (wanted.length > 0 && !wanted.includes(page.name)) continue
      if (page.path !== '/' && !signedIn) {
        await signIn(driver, bench)
        signedIn = true
      }
      if (page.path === '/' && signedIn) throw new Error('the connection page comes first')
      await open(driver, bench, page)
      if (shots) {
        mkdirSync(shots, { recursive: true })
        execFileSync('import', ['-window', 'root', join(shots, `${via}-${page.name}-${scheme}.png`)])
      }
      if (!look) {
        look = await lookOf(driver)
        console.log(`look: ${look}`)
      }
      const seen = await spell(bench, peer.pid!)
      await minimise(driver)
      const hidden = await spell(bench, peer.pid!)
      await restore(driver)
      const row =
        `${page.name.padEnd(16)} seen      ${seen.share} %   peer ${seen.peer} %   (${seen.parts})\n` +
        `${''.padEnd(16)} minimised ${hidden.share} %   peer ${hidden.peer} %   (${hidden.parts})`
      console.log(row)
      rows.push(row)
    }
  } finally {
    peer.kill('SIGTERM')
    await exited(peer, 10000).catch(() => peer.kill('SIGKILL'))
    await bench.stop()
    await keyring.stop()
  }
  console.log(
    `\nidle, ${via === 'bridge' ? 'bridge + MiniBrowser' : 'qnly_app window'}, ${scheme}, hub clock ${clock}, ${spellS} s each, % of one core:`,
  )
  console.log(`look: ${look}`)
  for (const r of rows) console.log(r)
}

// Through the connection page's own form, as a user would.
async function signIn(driver: WebDriver, bench: Bench) {
  const before = await driver.findElement(By.css('html'))
  await driver.executeScript((to: string) => location.assign(to), bench.url('/'))
  await driver.wait(() => before.getTagName().then(() => false, () => true), UI_WAIT)
  await driver.wait(until.elementLocated(By.css('main.connect-page[data-loaded]')), UI_WAIT)
  await driver.findElement(By.css('[data-envs] input')).sendKeys('127.0.0.1', Key.TAB)
  await driver.findElement(By.css('[data-local]')).click()
  await submitSignIn(driver, 'admin', bench.hub.password)
  await driver.wait(async () => (await driver.executeScript(() => location.pathname)) === '/modules', UI_WAIT)
}

main().then(
  () => process.exit(0),
  (e: unknown) => {
    console.error(e)
    process.exit(1)
  },
)

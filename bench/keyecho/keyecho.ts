// The time from a key to its echo: on the connection page's environments
// field (an address no saved entry begins with, and one that begins a saved
// entry, so that the list is open) beside a text field of the settings page
// (an environment's alias). Keys are sent one at a time through the driver, as
// a user types them; the page records for each key its event's time (taken
// where the key entered the engine), when its input handlers and the page's
// work after them were done, and when the first frame after it had been drawn.
// The browser gets the desktop's animations as the desktop gives them (the
// look a user sees) unless QNLY_KEYECHO_LOOK=still.
//
// Run through bench/keyecho/CMakeLists.txt (run_keyecho_bench), which gives
// the programs and puts it in a network namespace with a display. The environment:
//   QNLY_KEYECHO_ROUNDS  rounds of typing each text (5)
//   QNLY_KEYECHO_LOOK    desktop (default) or still (the reduced-motion look)
//   QNLY_KEYECHO_BUSY    1: one busy loop per processor this runs on, beside it
//   QNLY_KEYECHO_CASES   the cases to run, by the start of their names (all)
//   QNLY_KEYECHO_STYLE   a style sheet added to each page before typing, to
//                        measure what a part of its look costs
// Each row also gives the time the page spent in the calls that make the
// engine lay the page out at once (element boxes, sizes, computed styles,
// scrolling into view) while the keys were handled, per key.
import { type ChildProcess, spawn } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { cpus, tmpdir } from 'node:os'
import { join } from 'node:path'
import { By, Key, until, type WebDriver } from 'selenium-webdriver'
import { BridgeProcess, RESTART_STATUS, startSession, UI_WAIT } from '../e2e/harness'

const rounds = Number(process.env.QNLY_KEYECHO_ROUNDS ?? 5)
const look = process.env.QNLY_KEYECHO_LOOK === 'still' ? 'off' : 'desktop'
const busy = process.env.QNLY_KEYECHO_BUSY === '1'
const wanted = (process.env.QNLY_KEYECHO_CASES ?? '').split(',').filter((c) => c !== '')
const extraStyle = process.env.QNLY_KEYECHO_STYLE ?? ''

interface KeyTimes {
  key: string
  // The key event's time, when the page began to handle it, and when its
  // input handlers, the page's work after them (its microtasks and a turn)
  // and the first frame after it were done; ms.
  down: number
  start: number
  handled?: number
  flushed?: number
  settled?: number
  echo?: number
}

// Installed in the page: one record per printable key.
function record(style: string) {
  const page = globalThis as unknown as { keyTimes: KeyTimes[] }
  if (style) document.head.append(Object.assign(document.createElement('style'), { textContent: style }))
  const forced = { ms: 0, calls: 0 }
  ;(globalThis as unknown as { forcedLayout: typeof forced }).forcedLayout = forced
  const timed = <T extends object>(owner: T, name: string) => {
    const d = Object.getOwnPropertyDescriptor(owner, name)!
    const wrap =
      (f: (...a: unknown[]) => unknown) =>
      function (this: unknown, ...a: unknown[]) {
        const t0 = performance.now()
        try {
          return f.apply(this, a)
        } finally {
          forced.ms += performance.now() - t0
          forced.calls++
        }
      }
    if (d.get) Object.defineProperty(owner, name, { ...d, get: wrap(d.get) })
    else Object.defineProperty(owner, name, { ...d, value: wrap(d.value as (...a: unknown[]) => unknown) })
  }
  timed(Element.prototype, 'getBoundingClientRect')
  timed(Element.prototype, 'scrollIntoView')
  timed(HTMLElement.prototype, 'offsetWidth')
  timed(HTMLElement.prototype, 'offsetHeight')
  timed(window, 'getComputedStyle')
  page.keyTimes = []
  document.addEventListener(
    'keydown',
    (e) => {
      if (e.key.length === 1) page.keyTimes.push({ key: e.key, down: e.timeStamp, start: performance.now() })
    },
    true,
  )
  // On the window, after the field's own handlers.
  window.addEventListener('input', () => {
    const r = page.keyTimes[page.keyTimes.length - 1]
    if (!r || r.handled !== undefined) return
    r.handled = performance.now()
    // After the page's re-render, which its handlers queued first.
    queueMicrotask(() => (r.flushed = performance.now()))
    setTimeout(() => (r.settled = performance.now()))
    requestAnimationFrame(() => setTimeout(() => (r.echo = performance.now())))
  })
}

async function seed(b: BridgeProcess) {
  const env = (id: string, alias: string, address: string, user: string) => ({
    id: { qhub_id: id, username: user },
    alias,
    address,
    access_token: null,
    refresh_token: '',
  })
  const envs = [env('QH0A1B2C', 'Attic', '192.168.1.20', 'anna'), env('QH0F5A6B', '', '10.0.0.7', 'admin')]
  await b.call('settings_import_storage', {
    data: JSON.stringify([{ key: 'settings.envs', value: JSON.stringify(envs) }]),
  })
  if ((await b.ended(UI_WAIT)) !== RESTART_STATUS) throw new Error('the bridge did not restart after the restore')
  await b.start(b.port)
}

async function openFresh(driver: WebDriver, url: string, ready: string) {
  await driver.get(url)
  await driver.wait(until.elementLocated(By.css(ready)), UI_WAIT)
  await driver.executeAsyncScript((done: () => void) => void document.fonts.ready.then(() => setTimeout(done, 1000)))
}

interface Case {
  name: string
  text: string
  // Opens the page with the field focused and empty, the recorder installed.
  start(driver: WebDriver, b: BridgeProcess): Promise<void>
}

const connection = (name: string, text: string): Case => ({
  name,
  text,
  async start(driver, b) {
    await openFresh(driver, b.url('/'), 'main.connect-page[data-loaded]')
    await driver.findElement(By.css('[data-envs] input')).click()
    await driver.executeScript(record, extraStyle)
  },
})

const CASES: Case[] = [
  connection('connection, a new address', '192.168.1.30'),
  connection("connection, a saved entry's prefix (list open)", '10.0.0.7'),
  {
    name: 'settings, an alias',
    text: 'Garden shed',
    async start(driver, b) {
      await openFresh(driver, b.url('/settings'), 'h1')
      await driver.findElement(By.css('[data-tab="envs"]')).click()
      await driver.wait(until.elementLocated(By.css('.editable-display')), UI_WAIT).click()
      const field = await driver.wait(until.elementLocated(By.css('.editable-edit input')), UI_WAIT)
      await field.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE)
      await driver.executeScript(record, extraStyle)
    },
  },
]

const quantile = (sorted: number[], q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]!
const ms = (v: number) => v.toFixed(1).padStart(6)

function summary(values: number[]) {
  const s = [...values].sort((a, b) => a - b)
  return `median ${ms(quantile(s, 0.5))}   p90 ${ms(quantile(s, 0.9))}   max ${ms(s[s.length - 1]!)}`
}

async function main() {
  const loops: ChildProcess[] = []
  if (busy) {
    for (const _ of cpus()) loops.push(spawn('sh', ['-c', 'while :; do :; done'], { stdio: 'ignore' }))
  }
  const home = mkdtempSync(join(tmpdir(), 'qnly-keyecho-'))
  const bridge = new BridgeProcess(home)
  await bridge.start()
  await seed(bridge)
  const session = await startSession(
    process.env.QNLY_MINIBROWSER!,
    ['--automation'],
    { LANG: 'en_US.UTF-8', LANGUAGE: 'en_US:en' },
    look,
  )
  const rows: string[] = []
  try {
    const driver = session.driver
    await driver.manage().window().setRect({ x: 0, y: 0, width: 1600, height: 1000 })
    for (const c of CASES) {
      if (wanted.length > 0 && !wanted.some((w) => c.name.startsWith(w))) continue
      const echo: number[] = []
      const waited: number[] = []
      const handled: number[] = []
      const work: number[] = []
      const render: number[] = []
      let forced = { ms: 0, calls: 0 }
      for (let round = 0; round < rounds; round++) {
        await c.start(driver, bridge)
        for (const ch of c.text) await driver.actions().sendKeys(ch).perform()
        await new Promise((r) => setTimeout(r, 1000))
        const times = (await driver.executeScript(
          () => (globalThis as unknown as { keyTimes: KeyTimes[] }).keyTimes,
        )) as KeyTimes[]
        if (times.length !== c.text.length || times.some((t) => t.echo === undefined))
          throw new Error(`${c.name}: ${times.length} of ${c.text.length} keys echoed: ${JSON.stringify(times)}`)
        const f = (await driver.executeScript(
          () => (globalThis as unknown as { forcedLayout: { ms: number; calls: number } }).forcedLayout,
        )) as { ms: number; calls: number }
        forced = { ms: forced.ms + f.ms, calls: forced.calls + f.calls }
        for (const t of times) {
          echo.push(t.echo! - t.down)
          waited.push(t.start - t.down)
          handled.push(t.handled! - t.start)
          render.push(t.flushed! - t.handled!)
          work.push(t.settled! - t.handled!)
        }
      }
      const row =
        `${c.name}, ${echo.length} keys\n` +
        `  key to echo          ${summary(echo)}\n` +
        `  key to its handling  ${summary(waited)}\n` +
        `  its input handlers   ${summary(handled)}\n` +
        `  its re-render        ${summary(render)}\n` +
        `  page's work after    ${summary(work)}\n` +
        `  layout at once       ${ms(forced.ms / echo.length)} ms in ${(forced.calls / echo.length).toFixed(1)} calls a key`
      console.log(row)
      rows.push(row)
    }
  } finally {
    await session.close()
    await bridge.stop()
    rmSync(home, { recursive: true, force: true })
    for (const l of loops) l.kill('SIGKILL')
  }
  console.log(
    `\nkey echo, bridge + MiniBrowser, ${look === 'desktop' ? "the desktop's animations" : 'still look'}` +
      `${busy ? `, ${loops.length} busy loops beside it` : ''}${extraStyle ? `, with "${extraStyle}"` : ''}` +
      `, ${rounds} rounds, ms:`,
  )
  for (const r of rows) console.log(r)
}

main().then(
  () => process.exit(0),
  (e: unknown) => {
    console.error(e)
    process.exit(1)
  },
)

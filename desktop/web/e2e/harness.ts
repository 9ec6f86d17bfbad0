// What the real-engine tests share: a WebKitWebDriver of their own (the browser
// or the program it starts inherits its environment), screenshots of the
// virtual display, and the page's own bridge.
import { type ChildProcess, execFileSync, spawn } from 'node:child_process'
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import { By, Capabilities, error, Key, until, WebDriver, type WebElement } from 'selenium-webdriver'
import { Executor, HttpClient } from 'selenium-webdriver/http'

export const artifacts = process.env.QNLY_ARTIFACTS ?? 'artifacts'
export const RESTART_STATUS = 75
// How long a wait for what the page or a process shows next may take before it
// counts as a hang: a quiet machine shows it within a second or two, a busy one
// (the whole suite beside several engines) in many.
export const UI_WAIT = 60000
// Every language in both schemes, for pictures of a page.
export const LOOKS: [string, string][] = [
  ['en', 'light'],
  ['de', 'light'],
  ['pl', 'light'],
  ['en', 'dark'],
  ['de', 'dark'],
  ['pl', 'dark'],
]

// The benchmarks (bench/idle, bench/canvas) run this file under vite-node,
// outside any test: there vitest's module refuses to load ("Vitest failed to
// access its internal state"), so only the helpers that check something
// import it, when they are called.
const vitest = () => import('vitest')

export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = createServer().listen(0, '127.0.0.1', () => {
      const port = (s.address() as { port: number }).port
      s.close(() => resolve(port))
    })
    s.on('error', reject)
  })
}

export function exited(child: ChildProcess, ms: number): Promise<number | null> {
  // A process ended by a signal has no exit code, but it has ended.
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(child.exitCode)
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('process did not end')), ms)
    child.once('exit', (code) => {
      clearTimeout(timer)
      resolve(code)
    })
  })
}

export interface Session {
  driver: WebDriver
  close(): Promise<void>
}

// Under CI every test must run: a missing program is a failure, not a skip.
export const underCi = !['', 'false', '0'].includes(process.env.CI ?? '')

// Whether the tests that need `wanted` (environment names to values) are left
// out, saying why; under CI a missing one fails the file with its name.
export function lacks(wanted: Record<string, string | undefined>): boolean {
  const missing = Object.entries(wanted)
    .filter(([, value]) => !value)
    .map(([name]) => name)
  if (missing.length === 0) return false
  const why = `not set: ${missing.join(', ')}`
  if (underCi) throw new Error(`cannot run under CI: ${why}`)
  console.warn(`skipped: ${why}`)
  return true
}

// Waits until the driver on `port` answers its status, or fails when it ended
// (its port was taken meanwhile) or never answered.
async function driverReady(driverProcess: ChildProcess, port: number, ms: number): Promise<boolean> {
  const until = Date.now() + ms
  while (Date.now() < until) {
    if (driverProcess.exitCode !== null || driverProcess.signalCode !== null) return false
    try {
      const response = await fetch(`http://127.0.0.1:${port}/status`)
      if (response.ok) return true
    } catch {
      // Not listening yet.
    }
    await new Promise((r) => setTimeout(r, 100))
  }
  driverProcess.kill('SIGKILL')
  throw new Error(`WebKitWebDriver on port ${port} did not answer within ${ms} ms`)
}

// The browsers start with the desktop's animations off, so that the pages
// take their reduced-motion look: an animated page otherwise repaints every
// frame for as long as it shows (the connection page about 0.4 of a core),
// and its pictures catch the animation at a random step. GTK reads the
// setting from the system configuration folders, which the programs under
// test keep nothing in.
let stillConfig: string | undefined
function stillDesktop(): string {
  if (!stillConfig) {
    const dir = mkdtempSync(join(tmpdir(), 'qnly-e2e-gtk-'))
    mkdirSync(join(dir, 'gtk-3.0'))
    writeFileSync(join(dir, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-enable-animations=false\n')
    process.once('exit', () => rmSync(dir, { recursive: true, force: true }))
    stillConfig = dir
  }
  return [stillConfig, process.env.XDG_CONFIG_DIRS || '/etc/xdg'].join(':')
}

// Starts a driver with `env` added to ours and a session on `binary`. The
// browser's animations are off unless `animations` is 'desktop': then they are
// as the desktop gives them (a benchmark of what a user sees).
export async function startSession(
  binary: string,
  args: string[],
  env: Record<string, string>,
  animations: 'off' | 'desktop' = 'off',
): Promise<Session> {
  const desktop = animations === 'desktop' ? {} : { XDG_CONFIG_DIRS: stillDesktop() }
  let port = 0
  let driverProcess: ChildProcess | undefined
  // The free port is only free when asked; another process may take it before the driver.
  for (let attempt = 0; attempt < 5 && !driverProcess; attempt++) {
    port = await freePort()
    const started = spawn('WebKitWebDriver', [`--port=${port}`], {
      env: { ...process.env, WEBKIT_DISABLE_COMPOSITING_MODE: '1', ...desktop, ...env },
      stdio: 'ignore',
    })
    if (await driverReady(started, port, 60000)) driverProcess = started
  }
  if (!driverProcess) throw new Error('WebKitWebDriver ended at start five times')
  const caps = new Capabilities()
  caps.set('webkitgtk:browserOptions', { binary, args })
  // Guards against a hang only: a busy machine loads a page in seconds.
  caps.set('timeouts', { pageLoad: 60000, script: 60000 })
  const driver = WebDriver.createSession(new Executor(new HttpClient(`http://127.0.0.1:${port}`)), caps)
  try {
    await driver.getSession()
  } catch (e) {
    driverProcess.kill('SIGTERM')
    throw e
  }
  const running = driverProcess
  return {
    driver,
    async close() {
      await driver.quit().catch(() => {})
      running.kill('SIGTERM')
      await exited(running, 10000).catch(() => running.kill('SIGKILL'))
    },
  }
}

// A page opened by its address is drawn with its layout once its module has
// loaded; the signed-in frame then applies the stored language and the module
// types. Waits for both, so that nothing found afterwards is redrawn under the test.
export async function framed(driver: WebDriver) {
  await driver.wait(until.elementLocated(By.css('.layout-public, .layout-default[data-ready]')), UI_WAIT)
}

// Fonts and the theme settle before a picture.
export async function settled(driver: WebDriver) {
  await driver.executeAsyncScript(
    (done: () => void) => void document.fonts.ready.then(() => setTimeout(done, 300)),
  )
}

// How the icons of the component kit's font at `css` are drawn: the font's
// face as the page loaded it (none when its style sheet is missing), and per
// icon its font, its glyph and its drawn width.
export interface IconsDrawn {
  face: string
  icons: { font: string; glyph: string; width: number }[]
}
export async function iconsDrawn(driver: WebDriver, css: string): Promise<IconsDrawn> {
  return driver.executeAsyncScript(
    (selector: string, done: (v: IconsDrawn) => void) =>
      void document.fonts.ready.then(() => {
        const faces = [...document.fonts].filter((f) => f.family.replace(/["']/g, '') === 'primeicons')
        done({
          face: faces.map((f) => f.status).join(',') || 'none',
          icons: [...document.querySelectorAll<HTMLElement>(selector)].map((el) => ({
            font: getComputedStyle(el).fontFamily.replace(/["']/g, ''),
            glyph: getComputedStyle(el, '::before').content,
            width: el.getBoundingClientRect().width,
          })),
        })
      }),
    css,
  )
}

// Expects `count` icons at `css`, each drawn with the loaded icon font.
export async function expectIconsDrawn(driver: WebDriver, css: string, count: number) {
  const drawn = await driver
    .wait(
      async () => {
        const d = await iconsDrawn(driver, css)
        return d.face.includes('loaded') && d.icons.length === count ? d : null
      },
      UI_WAIT,
      `${count} icons at ${css} drawn with the loaded icon font`,
    )
    .catch(async (e: Error) => {
      throw new Error(`${e.message}: ${JSON.stringify(await iconsDrawn(driver, css))}`)
    })
  const { expect } = await vitest()
  for (const icon of drawn!.icons) {
    expect(icon.font).toBe('primeicons')
    expect(icon.glyph).not.toMatch(/^(none|normal|)$/)
    expect(icon.width).toBeGreaterThan(0)
  }
}

// The text and top edge of each button in the element at `css`; every
// button of one row shares its top.
export async function buttonRows(driver: WebDriver, css: string): Promise<{ text: string; top: number }[]> {
  return driver.executeScript(
    (selector: string) =>
      [...(document.querySelector(selector)?.querySelectorAll('button') ?? [])].map((b) => ({
        text: (b.textContent ?? '').trim(),
        top: Math.round(b.getBoundingClientRect().top),
      })),
    css,
  )
}

export async function expectOneRow(driver: WebDriver, css: string, count: number) {
  const { expect } = await vitest()
  const buttons = await buttonRows(driver, css)
  expect(buttons.length, `buttons at ${css}`).toBe(count)
  const tops = buttons.map((b) => b.top)
  // A wrapped button sits a whole button's height lower.
  expect(Math.max(...tops) - Math.min(...tops), `one row at ${css}: ${JSON.stringify(buttons)}`).toBeLessThan(
    8,
  )
}

export function screenshot(name: string) {
  mkdirSync(artifacts, { recursive: true })
  // The web view's own screenshot is not served by this driver; the display is.
  execFileSync('import', ['-window', 'root', `${artifacts}/${name}.png`])
}

// A command through the page's own bridge: {ok: value} or {err: error}.
export async function pageInvoke(driver: WebDriver, name: string, args: Record<string, unknown> = {}) {
  return driver.executeAsyncScript(
    (n: string, a: Record<string, unknown>, done: (v: unknown) => void) => {
      const bridge = (
        globalThis as unknown as { __qnlyBridge: { invoke(n: string, a: unknown): Promise<unknown> } }
      ).__qnlyBridge
      bridge.invoke(n, a).then(
        (v) => done({ ok: v === undefined ? null : v }),
        (e: unknown) => done({ err: e }),
      )
    },
    name,
    args,
  )
}

export const click = async (driver: WebDriver, css: string) =>
  (await driver.wait(until.elementLocated(By.css(css)), UI_WAIT)).click()

// The text of the toast that says `text`, once it is there; read as the
// document holds it, since the drawn text is empty while it fades in.
export async function toast(driver: WebDriver, text: string) {
  const found = await driver.wait(
    until.elementLocated(By.xpath(`//*[contains(@class,'p-toast-message')][contains(., '${text}')]`)),
    UI_WAIT,
  )
  return found.getAttribute('textContent')
}

// Polls `probe` until it gives `want` or the time is up; answers the last value.
export async function eventually<T>(probe: () => Promise<T>, want: T, ms = UI_WAIT): Promise<T> {
  const until = Date.now() + ms
  // An element that left the page while the probe held it is "not yet", not a failure.
  const read = () =>
    probe().catch((e: unknown) => {
      if (e instanceof error.StaleElementReferenceError && Date.now() < until) return stale
      throw e
    })
  let got = await read()
  while ((got === stale || JSON.stringify(got) !== JSON.stringify(want)) && Date.now() < until) {
    await new Promise((r) => setTimeout(r, 100))
    got = await read()
  }
  if (got === stale) got = await probe()
  return got as T
}
const stale = Symbol('stale')

// How many elements match `css` now, counted in the page: the driver's own
// find makes a handle per element and fails when one leaves meanwhile.
export const countAt = (driver: WebDriver, css: string) =>
  driver.executeScript(
    (selector: string) => document.querySelectorAll(selector).length,
    css,
  ) as Promise<number>

// A dialog takes the focus once it has finished appearing: keys typed before
// that land in its field and then the rest go to where the focus moved.
export const dialogsShown = (driver: WebDriver) =>
  driver.wait(
    async () => (await countAt(driver, '.p-dialog-enter-active')) === 0,
    UI_WAIT,
    'dialogs to finish appearing',
  )

// The text of the first element at `css`, found anew on each call: a page may
// replace the element between two reads, and a held one would be stale.
export async function textAt(driver: WebDriver, css: string): Promise<string> {
  try {
    const [first] = await driver.findElements(By.css(css))
    return first ? await first.getText() : ''
  } catch (e) {
    if (e instanceof error.StaleElementReferenceError) return ''
    throw e
  }
}

// Waits until the text at `css` passes `test`, and gives it.
export async function waitText(
  driver: WebDriver,
  css: string,
  test: (text: string) => boolean,
  ms = UI_WAIT,
) {
  let last = ''
  await driver
    .wait(async () => test((last = await textAt(driver, css))), ms)
    .catch((e: Error) => {
      throw new Error(`${e.message}: the text at ${css} was "${last}"`)
    })
  return last
}

// The bridge on a HOME of its own; its ready line names the address and the token.
export class BridgeProcess {
  child!: ChildProcess
  base = ''
  token = ''

  // `env` is added to the bridge's own (a keyring's bus, for one).
  constructor(
    readonly home: string,
    readonly env: Record<string, string> = {},
  ) {}

  async start(port?: number) {
    const args = port ? ['--port', String(port)] : []
    this.child = spawn(process.env.QNLY_BRIDGE!, args, {
      env: { PATH: process.env.PATH, HOME: this.home, ...this.env },
      stdio: ['ignore', 'pipe', 'inherit'],
    })
    const lines = createInterface({ input: this.child.stdout! })
    const line = await new Promise<string>((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the bridge did not get ready')), 120000)
      lines.once('line', (l) => {
        clearTimeout(timer)
        resolve(l)
      })
      this.child.once('exit', (code) => reject(new Error(`the bridge ended with ${code}`)))
    })
    const m = /^(http:\/\/127\.0\.0\.1:\d+)\/ (\S+)$/.exec(line)
    if (!m) throw new Error(`unexpected ready line: ${line}`)
    this.base = m[1]!
    this.token = m[2]!
  }

  get port() {
    return Number(new URL(this.base).port)
  }

  // "token" lets the bridge serve the page; the other two tell the page where its backend is.
  url(path: string) {
    const t = encodeURIComponent(this.token)
    return `${this.base}${path}?token=${t}&qnly_bridge=${encodeURIComponent(this.base)}&qnly_token=${t}`
  }

  async call(command: string, args: Record<string, unknown> = {}) {
    const response = await fetch(`${this.base}/invoke/${command}`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${this.token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
    })
    return response.json() as Promise<{ ok: boolean; value?: unknown; error?: unknown }>
  }

  // Waits for the bridge to end; when it does not, the failure carries the end
  // of its log, which says how far it got.
  async ended(ms: number) {
    return exited(this.child, ms).catch((e: Error) => {
      let log = ''
      try {
        log = readFileSync(join(this.home, '.local/share/quenolyapp/logs/quenoly.log'), 'utf8')
      } catch {
        log = '(no log)'
      }
      throw new Error(`${e.message}; the end of its log:\n${log.split('\n').slice(-40).join('\n')}`)
    })
  }

  async stop() {
    if (this.child && this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill('SIGTERM')
      await exited(this.child, 10000)
    }
  }
}

// Reads one line from `child`'s stdout matching `pattern`, or fails when it ends first.
function readyLine(child: ChildProcess, pattern: RegExp, what: string, ms: number): Promise<RegExpExecArray> {
  const lines = createInterface({ input: child.stdout! })
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${what} did not get ready`)), ms)
    const onExit = (code: number | null) => {
      clearTimeout(timer)
      reject(new Error(`${what} ended with ${code}`))
    }
    lines.on('line', (l) => {
      const m = pattern.exec(l)
      if (!m) return
      clearTimeout(timer)
      child.off('exit', onExit)
      lines.close()
      // Whatever else it prints is read and dropped, so its pipe never fills.
      child.stdout!.resume()
      resolve(m)
    })
    child.once('exit', onExit)
  })
}

// A throw-away Secret Service (testkit/keyring/run-with-keyring) that outlives
// the bridges using it, so tokens saved before a restart are there after it.
// `env` is what a bridge needs to reach it; empty when the tools are absent.
export class Keyring {
  child!: ChildProcess
  env: Record<string, string> = {}
  available = false
  // Why it is not available, for the failure.
  state = 'not started'

  async start() {
    const script = process.env.QNLY_RUN_WITH_KEYRING
    if (!script) {
      this.state = 'QNLY_RUN_WITH_KEYRING is not set'
      return
    }
    // Ends when its stdin closes, so it never outlives the test.
    this.child = spawn(
      script,
      [
        'sh',
        '-c',
        'printf "keyring %s %s\\n" "${QNLY_KEYRING:-}" "${DBUS_SESSION_BUS_ADDRESS:-}"; exec cat >/dev/null',
      ],
      {
        env: { PATH: process.env.PATH, HOME: process.env.HOME ?? '/tmp' },
        stdio: ['pipe', 'pipe', 'inherit'],
      },
    )
    const m = await readyLine(this.child, /^keyring (\S*) ?(.*)$/, 'the keyring', UI_WAIT)
    this.state =
      m[1] === 'absent' ? 'dbus-run-session or gnome-keyring-daemon is not installed' : `keyring "${m[1]}"`
    this.available = m[1] === 'private' && m[2] !== ''
    if (this.available) this.env = { DBUS_SESSION_BUS_ADDRESS: m[2]! }
  }

  async stop() {
    if (!this.child || this.child.exitCode !== null || this.child.signalCode !== null) return
    this.child.stdin!.end()
    await exited(this.child, 10000).catch(() => this.child.kill('SIGTERM'))
  }
}

// The simulated hub (never a real one) on 127.0.0.1:443 of the test's own
// network namespace (testkit/e2e/run-isolated), with the hub
// certificate, password and token key of the development installation the
// bridge made in `home`, and its HTTP control for state and faults.
// `firmware`: the firmware server beside it, where the development installation
// names it; `fixture`: a state file of the simulator's own fixture form.
export interface HubSimOptions {
  firmware?: boolean
  fixture?: string
}

export class HubSimProcess {
  static readonly PORT = 443
  static readonly FIRMWARE_PORT = 8444
  child!: ChildProcess
  id = ''
  password = ''
  private control = ''
  private controlToken = ''

  constructor(
    readonly home: string,
    readonly options: HubSimOptions = {},
  ) {}

  private get dir() {
    return join(this.home, '.config', 'quenolyapp')
  }

  async start() {
    const dir = this.dir
    this.password = readFileSync(join(dir, 'hubsim', 'password'), 'utf8').split(/\r?\n/)[0]!
    const args = [
      '--port',
      String(HubSimProcess.PORT),
      '--cert',
      join(dir, 'hubsim', 'hub-cert.pem'),
      '--key',
      join(dir, 'hubsim', 'hub-key.pem'),
      '--client-ca',
      join(dir, 'tls', 'ca-root.der'),
      '--password-file',
      join(dir, 'hubsim', 'password'),
      '--signing-key-file',
      join(dir, 'hubsim', 'signing-key'),
      '--control',
    ]
    if (this.options.firmware)
      args.push(
        '--firmware-cert',
        join(dir, 'hubsim', 'firmware-cert.pem'),
        '--firmware-key',
        join(dir, 'hubsim', 'firmware-key.pem'),
        '--firmware-port',
        String(HubSimProcess.FIRMWARE_PORT),
      )
    if (this.options.fixture) args.push('--fixture', this.options.fixture)
    this.child = spawn(process.env.QNLY_HUBSIM!, args, {
      env: { PATH: process.env.PATH },
      stdio: ['ignore', 'pipe', 'inherit'],
    })
    const m = await readyLine(
      this.child,
      /^qnly_hubsim: simulated hub \S+ id (\S+) control (http:\/\/127\.0\.0\.1:\d+) (\S+)/,
      'the simulated hub',
      UI_WAIT,
    )
    this.id = m[1]!
    this.control = m[2]!
    this.controlToken = m[3]!
  }

  // One control request: GET for state, frames and requests, POST for faults.
  async call(method: 'GET' | 'POST', path: string, body?: unknown): Promise<unknown> {
    const response = await fetch(`${this.control}${path}`, {
      method,
      headers: { Authorization: `Bearer ${this.controlToken}`, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    if (!response.ok)
      throw new Error(`hub control ${method} ${path}: ${response.status} ${await response.text()}`)
    const text = await response.text()
    return text === '' ? null : JSON.parse(text)
  }

  // What reached the hub, as "METHOD target status".
  async requests(): Promise<string[]> {
    const all = (await this.call('GET', '/requests')) as { method: string; target: string; status: number }[]
    return all.map((r) => `${r.method} ${r.target} ${r.status}`)
  }

  // Waits until `count` event streams have been opened (upgraded) in all.
  async streamsOpened(count: number, ms = UI_WAIT) {
    const opened = async () => (await this.requests()).filter((r) => r.endsWith(' 101')).length
    const until = Date.now() + ms
    while ((await opened()) < count) {
      if (Date.now() > until) throw new Error(`the hub's event stream was not opened ${count} times`)
      await new Promise((r) => setTimeout(r, 100))
    }
  }

  async stop() {
    if (this.child && this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill('SIGTERM')
      await exited(this.child, 10000)
    }
  }
}

// Everything a signed-in page needs: a keyring, a bridge on a HOME of its own
// (its development installation made at start) using it, and the simulated hub.
export class HubBench {
  readonly keyring = new Keyring()
  bridge!: BridgeProcess
  hub!: HubSimProcess

  constructor(
    readonly home: string,
    readonly hubOptions: HubSimOptions = {},
  ) {}

  // The programs a bench runs, by the environment names that give them.
  static get programs() {
    return {
      QNLY_HUBSIM: process.env.QNLY_HUBSIM,
      QNLY_BRIDGE: process.env.QNLY_BRIDGE,
      QNLY_RUN_WITH_KEYRING: process.env.QNLY_RUN_WITH_KEYRING,
    }
  }

  async start() {
    await this.keyring.start()
    if (!this.keyring.available)
      throw new Error(`no throw-away keyring (${this.keyring.state}): sign-in cannot save its tokens`)
    this.bridge = new BridgeProcess(this.home, this.keyring.env)
    await this.bridge.start()
    this.hub = new HubSimProcess(this.home, this.hubOptions)
    await this.hub.start()
  }

  async stop() {
    await this.bridge?.stop()
    await this.hub?.stop()
    await this.keyring.stop()
  }
}

// Waits until the signed-in frame hears the backend's events: an event the
// backend sends before then (a drop of the hub's stream) never reaches it.
export const listening = (driver: WebDriver) =>
  driver.wait(until.elementLocated(By.css('.layout-default[data-ready]')), UI_WAIT, 'the frame listening')

// Records in the page the text of the element at `css` as it is there or first
// appears from now on, and gives the wait for it: an element that comes and
// goes between two reads (seconds apart on a busy machine) is still seen.
export async function watchFor(driver: WebDriver, css: string) {
  type Page = { __qnlyAppeared?: Record<string, string | null> }
  await driver.executeScript((selector: string) => {
    const appeared = ((globalThis as unknown as Page).__qnlyAppeared ??= {})
    const record = () => {
      const found = document.querySelector(selector)
      if (found) appeared[selector] = found.textContent ?? ''
      return found !== null
    }
    appeared[selector] = null
    if (record()) return
    const observer = new MutationObserver(() => {
      if (record()) observer.disconnect()
    })
    observer.observe(document.documentElement, { childList: true, subtree: true })
  }, css)
  const text = () =>
    driver.executeScript(
      (selector: string) => (globalThis as unknown as Page).__qnlyAppeared?.[selector] ?? null,
      css,
    ) as Promise<string | null>
  return async (message: string): Promise<string> => {
    let got: string | null = null
    await driver.wait(async () => (got = await text()) !== null, UI_WAIT, message)
    return got!
  }
}

// Signs the page in at `host` through the connection page's own form, as a
// user would, and waits for the modules page and its frame listening.
export async function signInPage(
  driver: WebDriver,
  bridge: BridgeProcess,
  credentials: { username: string; password: string; host?: string },
) {
  await driver.get(bridge.url('/'))
  await driver.wait(until.elementLocated(By.css('main.connect-page[data-loaded]')), UI_WAIT)
  await driver.findElement(By.css('[data-envs] input')).sendKeys(credentials.host ?? '127.0.0.1', Key.TAB)
  await driver.findElement(By.css('[data-local]')).click()
  await submitSignIn(driver, credentials.username, credentials.password)
  try {
    await driver.wait(
      async () => (await driver.executeScript(() => location.pathname)) === '/modules',
      UI_WAIT,
    )
  } catch (e) {
    // What the page shows says why: a toast, an error dialog, the form still open.
    const shown = await driver
      .findElement(By.css('body'))
      .getText()
      .catch(() => '')
    throw new Error(`the sign-in did not reach /modules; the page shows: ${shown}`, { cause: e })
  }
  await listening(driver)
}

// Types over what a field holds as keystrokes (clear() bypasses the form's
// model) until the field holds `text`: focus may still move while a dialog opens.
async function retype(field: WebElement, text: string) {
  for (let attempt = 0; attempt < 5; attempt++) {
    const held = String((await field.getAttribute('value')) ?? '')
    if (held === text) return
    await field.sendKeys(Key.END, ...Array<string>(held.length).fill(Key.BACK_SPACE), text)
  }
  throw new Error('the field did not take what was typed')
}

// Fills the open sign-in dialog and submits it with Enter.
export async function submitSignIn(driver: WebDriver, username: string, password: string) {
  const user = await driver.wait(until.elementLocated(By.css('#login-username')), UI_WAIT)
  await driver.wait(until.elementIsVisible(user), UI_WAIT)
  // A newly opened dialog has settled once the focus is inside it; typing before
  // that may lose keys. After a failed attempt the focus has left the disabled form.
  const inDialog = () =>
    driver.executeScript(
      () => !!document.activeElement?.closest('.p-dialog')?.querySelector('#login-username'),
    )
  await driver.wait(async () => (await inDialog()) === true, 3000).catch(() => user.click())
  await new Promise((r) => setTimeout(r, 300))
  const pass = await driver.findElement(By.css('#login-password'))
  await retype(user, username)
  await retype(pass, password)
  await pass.sendKeys(Key.ENTER)
}

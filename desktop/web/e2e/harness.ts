// What the real-engine tests share: a WebKitWebDriver of their own (the browser
// or the program it starts inherits its environment), screenshots of the
// virtual display, and the page's own bridge.
import { type ChildProcess, execFileSync, spawn } from 'node:child_process'
import { mkdirSync } from 'node:fs'
import { createServer } from 'node:net'
import { createInterface } from 'node:readline'
import { Capabilities, WebDriver } from 'selenium-webdriver'
import { Executor, HttpClient } from 'selenium-webdriver/http'

export const artifacts = process.env.QNLY_ARTIFACTS ?? 'artifacts'
export const RESTART_STATUS = 75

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

// Starts a driver with `env` added to ours and a session on `binary`.
export async function startSession(binary: string, args: string[], env: Record<string, string>): Promise<Session> {
  const port = await freePort()
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...process.env, WEBKIT_DISABLE_COMPOSITING_MODE: '1', ...env },
    stdio: 'ignore',
  })
  await new Promise((r) => setTimeout(r, 1000))
  const caps = new Capabilities()
  caps.set('webkitgtk:browserOptions', { binary, args })
  caps.set('timeouts', { pageLoad: 10000, script: 20000 })
  const driver = WebDriver.createSession(new Executor(new HttpClient(`http://127.0.0.1:${port}`)), caps)
  try {
    await driver.getSession()
  } catch (e) {
    driverProcess.kill('SIGTERM')
    throw e
  }
  return {
    driver,
    async close() {
      await driver.quit().catch(() => {})
      driverProcess.kill('SIGTERM')
      await exited(driverProcess, 10000).catch(() => driverProcess.kill('SIGKILL'))
    },
  }
}

// Fonts and the theme settle before a picture.
export async function settled(driver: WebDriver) {
  await driver.executeAsyncScript((done: () => void) => void document.fonts.ready.then(() => setTimeout(done, 300)))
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
      const bridge = (globalThis as unknown as { __qnlyBridge: { invoke(n: string, a: unknown): Promise<unknown> } })
        .__qnlyBridge
      bridge.invoke(n, a).then(
        (v) => done({ ok: v === undefined ? null : v }),
        (e: unknown) => done({ err: e }),
      )
    },
    name,
    args,
  )
}

// Polls `probe` until it gives `want` or the time is up; answers the last value.
export async function eventually<T>(probe: () => Promise<T>, want: T, ms = 5000): Promise<T> {
  const until = Date.now() + ms
  let got = await probe()
  while (JSON.stringify(got) !== JSON.stringify(want) && Date.now() < until) {
    await new Promise((r) => setTimeout(r, 100))
    got = await probe()
  }
  return got
}

// The bridge on a HOME of its own; its ready line names the address and the token.
export class BridgeProcess {
  child!: ChildProcess
  base = ''
  token = ''

  constructor(readonly home: string) {}

  async start(port?: number) {
    const args = port ? ['--port', String(port)] : []
    this.child = spawn(process.env.QNLY_BRIDGE!, args, { env: { PATH: process.env.PATH, HOME: this.home }, stdio: ['ignore', 'pipe', 'inherit'] })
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

  async stop() {
    if (this.child && this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill('SIGTERM')
      await exited(this.child, 10000)
    }
  }
}

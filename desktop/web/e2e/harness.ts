// What the real-engine tests share: a WebKitWebDriver of their own (the browser
// or the program it starts inherits its environment), screenshots of the
// virtual display, and the page's own bridge.
import { type ChildProcess, execFileSync, spawn } from 'node:child_process'
import { mkdirSync } from 'node:fs'
import { createServer } from 'node:net'
import { Capabilities, WebDriver } from 'selenium-webdriver'
import { Executor, HttpClient } from 'selenium-webdriver/http'

export const artifacts = process.env.QNLY_ARTIFACTS ?? 'artifacts'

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
  if (child.exitCode !== null) return Promise.resolve(child.exitCode)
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

// Keys and presses as the X server delivers them to the real window
// (xdotool), while the page is busy: the engine sends a key only once the
// page has handled the one before, and a press does not wait for them, so a
// press reaches the page before keys typed earlier, or after keys typed later.
// Each trial types an address and presses "Connect locally" 50 ms after the
// last key, then clicks the sign-in dialog's password field and types at once.
// The address the backend was asked to sign in to (its log) is the one typed,
// and the dialog's keys are in the clicked field.
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { By, until, type WebDriver } from 'selenium-webdriver'
import {
  countAt,
  dialogsShown,
  HubBench,
  lacks,
  type Session,
  startSession,
  submitSignIn,
  UI_WAIT,
} from './harness'

const miniBrowser = process.env.QNLY_MINIBROWSER
const TRIALS = 8
const ADDRESS = '127.0.0.1'
// Typed into the password: no Shift first, which would hold the first letter back.
const TYPED = 'lev'
// How long the page takes over each key's release and the press on "Connect
// locally", and over the pointer's move to the dialog's password. The press
// then reaches the page while it works on a key's release, and the next key,
// sent once that is done, gets in before the button's release.
const KEY_WORK_MS = 40
const PRESS_WORK_MS = 60
const MOVE_WORK_MS = 400

function xdotool(...args: string[]) {
  execFileSync('xdotool', args)
}

// Makes the page slow at the chosen events (type to ms) until `calm`: a loop
// in the page itself, so that only this window is slowed, not the machine.
function busyPage(driver: WebDriver, work: Record<string, number>) {
  return driver.executeScript((slowAt: Record<string, number>) => {
    const page = globalThis as unknown as { calm?: () => void }
    page.calm?.()
    const slow = (e: Event) => {
      const until = performance.now() + slowAt[e.type]!
      while (performance.now() < until);
    }
    for (const type of Object.keys(slowAt)) document.addEventListener(type, slow, true)
    page.calm = () => {
      for (const type of Object.keys(slowAt)) document.removeEventListener(type, slow, true)
    }
  }, work)
}
const calm = (driver: WebDriver) =>
  driver.executeScript(() => (globalThis as unknown as { calm?: () => void }).calm?.())

// Where the element at `css` is on the screen: the viewport's place on it is
// read from a pointer move of the X server, as the page got it.
let viewport: { x: number; y: number } | undefined
async function onScreen(driver: WebDriver, css: string) {
  if (!viewport) {
    await driver.executeScript(() => {
      document.addEventListener(
        'mousemove',
        (e) =>
          ((globalThis as unknown as { origin: object }).origin = {
            x: e.screenX - e.clientX,
            y: e.screenY - e.clientY,
          }),
        { once: true },
      )
    })
    xdotool('mousemove', '500', '400', 'mousemove', '510', '410')
    viewport = (await driver.wait(
      () => driver.executeScript(() => (globalThis as unknown as { origin?: object }).origin ?? null),
      UI_WAIT,
      'a pointer move in the page',
    )) as { x: number; y: number }
  }
  const box = (await driver.executeScript((c: string) => {
    const r = document.querySelector(c)!.getBoundingClientRect()
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 }
  }, css)) as { x: number; y: number }
  return [String(Math.round(viewport.x + box.x)), String(Math.round(viewport.y + box.y))]
}

// The order in which the page got the events, for a failure to show:
// each with its own time and when it was handled.
const recordOrder = (driver: WebDriver) =>
  driver.executeScript(() => {
    const order: string[] = []
    ;(globalThis as unknown as { order: string[] }).order = order
    for (const type of ['keydown', 'mousedown', 'click'])
      window.addEventListener(
        type,
        (e) => {
          const el = e.target as HTMLElement
          const key = e instanceof KeyboardEvent ? ` ${e.key}` : ''
          const what = `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ''}`
          order.push(
            `${type}${key} typed ${e.timeStamp.toFixed(0)} handled ${performance.now().toFixed(0)} on ${what}`,
          )
        },
        true,
      )
  })
const orderSeen = (driver: WebDriver) =>
  driver.executeScript(() => (globalThis as unknown as { order?: string[] }).order ?? []) as Promise<string[]>

const valueAt = (driver: WebDriver, css: string) =>
  driver.executeScript((c: string) => document.querySelector<HTMLInputElement>(c)?.value ?? null, css)

// Waits until the value at `css` has stayed the same over a few frames: the keys still queued are in.
async function settledValue(driver: WebDriver, css: string) {
  let last: unknown = Symbol('none')
  return driver.wait(async () => {
    await driver.executeAsyncScript(
      (done: () => void) => void setTimeout(() => requestAnimationFrame(() => done()), 150),
    )
    const now = await valueAt(driver, css)
    const same = now === last
    last = now
    return same ? String(now) : null
  }, UI_WAIT)
}

describe.skipIf(lacks({ ...HubBench.programs, QNLY_MINIBROWSER: miniBrowser }))(
  'keys and presses handed over out of their order by a busy page',
  () => {
    let bench: HubBench
    let session: Session
    let driver: WebDriver
    const home = mkdtempSync(join(tmpdir(), 'qnly-typing-order-e2e-'))
    beforeAll(async () => {
      bench = new HubBench(home)
      await bench.start()
      session = await startSession(miniBrowser!, ['--automation'], {
        LANG: 'en_US.UTF-8',
        LANGUAGE: 'en_US:en',
      })
      driver = session.driver
      await driver.manage().window().setRect({ x: 0, y: 0, width: 1600, height: 1000 })
    })
    afterAll(async () => {
      await session?.close()
      await bench?.stop()
      rmSync(home, { recursive: true, force: true })
    })

    // What the backend was asked: its log line for each sign-in.
    const signInsLogged = () =>
      readFileSync(join(home, '.local/share/quenolyapp/logs/quenoly.log'), 'utf8')
        .split('\n')
        .flatMap((l) => /qhub_signin (\S+):443 as /.exec(l)?.[1] ?? [])
    const authsSeen = async () => (await bench.hub.requests()).filter((r) => r.startsWith('POST /v1/auth '))

    it(`signs in at the typed address and types into the clicked field, ${TRIALS} trials`, async () => {
      const wrong: string[] = []
      for (let trial = 0; trial < TRIALS; trial++) {
        await driver.get(bench.bridge.url('/'))
        await driver.wait(until.elementLocated(By.css('main.connect-page[data-loaded]')), UI_WAIT)
        const field = '[data-envs] input'
        xdotool('mousemove', ...(await onScreen(driver, field)), 'click', '1')
        await driver.wait(
          async () =>
            (await driver.executeScript(
              (c: string) => document.activeElement === document.querySelector(c),
              field,
            )) === true,
          UI_WAIT,
          'the field focused by the click',
        )
        // The pointer waits on the button, pressed 50 ms after the last key
        // (xdotool types whatever follows "type").
        xdotool('mousemove', ...(await onScreen(driver, '[data-local]')))
        await driver.wait(
          async () =>
            (await driver.executeScript(() => document.querySelector('[data-local]:hover') !== null)) ===
            true,
          UI_WAIT,
          'the pointer on "Connect locally"',
        )
        await recordOrder(driver)
        await busyPage(driver, { keyup: KEY_WORK_MS, mousedown: PRESS_WORK_MS })
        execFileSync('sh', ['-c', `xdotool type --delay 8 ${ADDRESS} && sleep 0.05 && xdotool click 1`])
        await driver
          .wait(until.elementLocated(By.css('#login-password')), UI_WAIT, 'the sign-in dialog')
          .catch(async (e: Error) => {
            throw new Error(`${e.message}; the page got: ${(await orderSeen(driver)).join('; ')}`)
          })
        const typed = await settledValue(driver, field)
        await calm(driver)
        await dialogsShown(driver)

        // The pointer's move is slow to handle: the first key typed after the click gets in before it.
        await busyPage(driver, { mousemove: MOVE_WORK_MS })
        xdotool(
          'mousemove',
          ...(await onScreen(driver, '#login-password')),
          'click',
          '1',
          'type',
          '--delay',
          '8',
          TYPED,
        )
        const password = await settledValue(driver, '#login-password')
        await calm(driver)
        const user = String(await valueAt(driver, '#login-username'))
        if (typed !== ADDRESS || password !== TYPED || user !== '')
          wrong.push(
            `trial ${trial}: the field "${typed}", user name "${user}", password "${password}"; ` +
              `the page got: ${(await orderSeen(driver)).join('; ')}`,
          )

        const asked = signInsLogged().length
        await submitSignIn(driver, 'admin', `${bench.hub.password}-wrong`)
        await driver.wait(
          async () => signInsLogged().length > asked,
          UI_WAIT,
          'the sign-in to reach the backend',
        )
        const host = signInsLogged().at(-1)
        if (host !== ADDRESS) wrong.push(`trial ${trial}: signed in to "${host}"`)
        await driver.wait(
          async () => (await countAt(driver, '.p-toast-message')) > 0,
          UI_WAIT,
          "the hub's answer",
        )
      }
      expect(wrong, `${wrong.length} wrong in ${TRIALS} trials`).toEqual([])
      // Every sign-in reached the simulated hub, which refused the wrong password.
      expect(await authsSeen()).toEqual(Array<string>(TRIALS).fill('POST /v1/auth 401'))
    })
  },
)

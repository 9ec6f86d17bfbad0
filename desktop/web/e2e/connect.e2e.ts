// The connection page against the simulated hub on 127.0.0.1:443 through the
// loopback bridge: sign-in, the saved environment's tokens, and the stream's
// loss with the way back and the way out.
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterEach, describe, expect, it } from 'vitest'
import { By, Key, until, type WebDriver } from 'selenium-webdriver'
import {
  countAt,
  eventually,
  HubBench,
  lacks,
  listening,
  screenshot,
  type Session,
  settled,
  signInPage,
  startSession,
  submitSignIn,
  UI_WAIT,
  waitText,
  watchFor,
} from './harness'

const miniBrowser = process.env.QNLY_MINIBROWSER

describe.skipIf(lacks({ ...HubBench.programs, QNLY_MINIBROWSER: miniBrowser }))(
  'the connection page with the simulated hub',
  () => {
    let bench: HubBench | undefined
    let session: Session | undefined
    let home = ''

    async function start(): Promise<{ bench: HubBench; driver: WebDriver }> {
      home = mkdtempSync(join(tmpdir(), 'qnly-connect-e2e-'))
      bench = new HubBench(home)
      await bench.start()
      session = await startSession(miniBrowser!, ['--automation'], {
        LANG: 'en_US.UTF-8',
        LANGUAGE: 'en_US:en',
      })
      return { bench, driver: session.driver }
    }

    const path = (driver: WebDriver) => driver.executeScript(() => location.pathname) as Promise<string>
    const atPath = (driver: WebDriver, want: string, ms = UI_WAIT) =>
      driver.wait(async () => (await path(driver)) === want, ms)
    const signIns = async (b: HubBench) =>
      (await b.hub.requests()).filter((r) => r.startsWith('POST /v1/auth '))

    afterEach(async () => {
      await session?.close()
      session = undefined
      await bench?.stop()
      bench = undefined
      if (home) rmSync(home, { recursive: true, force: true })
    })

    it('keeps the dialog open on a wrong password, and signs in with the right one', async () => {
      const { bench, driver } = await start()
      await driver.get(bench.bridge.url('/'))
      await driver.wait(until.elementLocated(By.css('main.connect-page[data-loaded]')), UI_WAIT)
      await driver.findElement(By.css('[data-envs] input')).sendKeys('127.0.0.1', Key.TAB)
      await driver.findElement(By.css('[data-local]')).click()

      await submitSignIn(driver, 'admin', `${bench.hub.password}-wrong`)
      const message = await waitText(driver, '.p-toast-message', (t) => t.includes('Incorrect credentials'))
      expect(message).toContain('Authentication')
      expect(await driver.findElement(By.css('#login-username')).isDisplayed()).toBe(true)
      // The retry starts where it went wrong.
      const focused = () => driver.executeScript(() => document.activeElement?.id)
      expect(await eventually(focused, 'login-password')).toBe('login-password')
      expect(await path(driver)).toBe('/')
      expect(await signIns(bench)).toEqual(['POST /v1/auth 401'])
      await settled(driver)
      screenshot('connect-en-wrong-password')

      await submitSignIn(driver, 'admin', bench.hub.password)
      await atPath(driver, '/modules')
      expect(await signIns(bench)).toEqual(['POST /v1/auth 401', 'POST /v1/auth 200'])
    })

    // Typed and pressed in one go, the pointer on "Connect locally" right after
    // the last key: the press acts on every key typed before it, none of them
    // lands in the sign-in dialog, and a list open over the page takes no press.
    it('signs in at the address typed right before the press, also with a saved entry listed', async () => {
      const { bench, driver } = await start()
      const typeAndPress = async () => {
        await driver.wait(until.elementLocated(By.css('main.connect-page[data-loaded]')), UI_WAIT)
        const input = await driver.findElement(By.css('[data-envs] input'))
        const local = await driver.findElement(By.css('[data-local]'))
        await driver
          .actions()
          .move({ origin: input })
          .click()
          .sendKeys('127.0.0.1')
          .move({ origin: local })
          .click()
          .perform()
        await driver.wait(until.elementLocated(By.css('#login-username')), UI_WAIT, 'the sign-in dialog')
        expect(await input.getAttribute('value')).toBe('127.0.0.1')
        expect(await driver.findElement(By.css('#login-username')).getAttribute('value')).toBe('')
        await submitSignIn(driver, 'admin', bench.hub.password)
        await atPath(driver, '/modules')
      }
      await driver.get(bench.bridge.url('/'))
      await typeAndPress()
      expect(await signIns(bench)).toEqual(['POST /v1/auth 200'])

      // The sign-in saved "127.0.0.1 (admin)": the typed text begins it, so the list is open.
      await driver.wait(until.elementLocated(By.css('[data-logout]')), UI_WAIT).click()
      await atPath(driver, '/')
      await typeAndPress()
      expect(await signIns(bench)).toEqual(['POST /v1/auth 200', 'POST /v1/auth 200'])
    })

    it('connects the saved environment with its tokens after a log-out', async () => {
      const { bench, driver } = await start()
      await signInPage(driver, bench.bridge, { username: 'admin', password: bench.hub.password })
      await driver.wait(until.elementLocated(By.css('[data-logout]')), UI_WAIT).click()
      await atPath(driver, '/')
      await driver.wait(until.elementLocated(By.css('main.connect-page[data-loaded]')), UI_WAIT)

      // The sign-in saved it: the list offers it, and connecting asks for no password.
      await driver.findElement(By.css('[data-envs] .p-select-dropdown')).click()
      const options = await driver.wait(until.elementsLocated(By.css('.p-select-option')), UI_WAIT)
      expect(await Promise.all(options.map((o) => o.getText()))).toEqual([`127.0.0.1 (admin)`])
      await options[0]!.click()
      await driver.findElement(By.css('[data-local]')).click()
      await atPath(driver, '/modules')
      expect(await driver.findElements(By.css('#login-username'))).toHaveLength(0)
      expect(await signIns(bench)).toEqual(['POST /v1/auth 200'])
    })

    it('shows the lost connection and returns to the modules when the hub comes back', async () => {
      const { bench, driver } = await start()
      await signInPage(driver, bench.bridge, { username: 'admin', password: bench.hub.password })
      await bench.hub.streamsOpened(1)
      await settled(driver)
      // Read as the document holds it: the drawn text is empty while the dialog fades in.
      const lost = await watchFor(driver, '.connection-lost')
      await bench.hub.call('POST', '/stream', { kind: 'drop' })
      expect(await lost('the connection-lost dialog')).toContain('Connection lost')
      await settled(driver)
      screenshot('connect-en-connection-lost')
      // The loop reconnects with the saved tokens: a new stream, no new sign-in.
      await driver.wait(async () => (await countAt(driver, '.connection-lost')) === 0, UI_WAIT)
      expect(await path(driver)).toBe('/modules')
      await bench.hub.streamsOpened(2)
      expect(await signIns(bench)).toEqual(['POST /v1/auth 200'])
    })

    it('reconnects a session connected again after a log-out, and reconnects nothing after a log-out', async () => {
      const { bench, driver } = await start()
      await signInPage(driver, bench.bridge, { username: 'admin', password: bench.hub.password })
      await bench.hub.streamsOpened(1)
      const logOut = async () => {
        await driver.wait(until.elementLocated(By.css('[data-logout]')), UI_WAIT).click()
        await atPath(driver, '/')
        await driver.wait(until.elementLocated(By.css('main.connect-page[data-loaded]')), UI_WAIT)
      }
      await logOut()
      await driver.findElement(By.css('[data-envs] .p-select-dropdown')).click()
      const options = await driver.wait(until.elementsLocated(By.css('.p-select-option')), UI_WAIT)
      await options[0]!.click()
      await driver.findElement(By.css('[data-local]')).click()
      await atPath(driver, '/modules')
      await listening(driver)
      await bench.hub.streamsOpened(2)
      await settled(driver)

      const lost = () => countAt(driver, '.connection-lost')
      // The dialog after `cause`: it may close again before the next read.
      const lostShown = async (what: string, cause: () => Promise<unknown>) => {
        const shown = await watchFor(driver, '.connection-lost')
        await cause()
        await shown(`the connection-lost dialog after ${what}`)
      }
      // Gone by itself, the page still on the modules: the stream is back.
      const backByItself = async (what: string) => {
        await driver.wait(async () => (await lost()) === 0, UI_WAIT, `the dialog closing after ${what}`)
        expect(await path(driver)).toBe('/modules')
      }
      await lostShown('the drop', () => bench.hub.call('POST', '/stream', { kind: 'drop' }))
      await backByItself('the drop')
      await bench.hub.streamsOpened(3)
      expect(await path(driver)).toBe('/modules')

      // A restart of the hub process, as a firmware update makes: its request log starts again.
      await lostShown('the restart', () => bench.hub.stop())
      await bench.hub.start()
      await backByItself('the restart')
      await bench.hub.streamsOpened(1)
      expect(await path(driver)).toBe('/modules')
      expect(await signIns(bench)).toEqual([])

      await logOut()
      await bench.hub.call('POST', '/stream', { kind: 'drop' })
      expect(await bench.bridge.call('qhub_reconnect')).toEqual({ ok: true, value: true })
      expect((await bench.hub.requests()).filter((r) => r.endsWith(' 101'))).toHaveLength(1)
      expect(await path(driver)).toBe('/')
      expect(await lost()).toBe(0)
    })

    it('leaves for the connection page with "Disconnect" while the hub is gone', async () => {
      const { bench, driver } = await start()
      await signInPage(driver, bench.bridge, { username: 'admin', password: bench.hub.password })
      await bench.hub.streamsOpened(1)
      await settled(driver)
      await bench.hub.stop()
      const leave = await driver.wait(
        until.elementLocated(By.css('.connection-lost [data-give-up]')),
        UI_WAIT,
      )
      // The drawn text is empty while the dialog fades in; the document's is not.
      expect((await leave.getAttribute('textContent'))?.trim()).toBe('Disconnect')
      await driver.wait(until.elementIsVisible(leave), UI_WAIT)
      await leave.click()
      await atPath(driver, '/')
      await driver.wait(until.elementLocated(By.css('main.connect-page[data-loaded]')), UI_WAIT)
      expect(await countAt(driver, '.connection-lost')).toBe(0)
    })
  },
)

// The title bar of the real program: qnly_app with --automation on a
// development installation of its own, under the virtual display's window
// manager, so that minimise, maximise and close have something to act on.
import { execFileSync } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { By, until, type WebDriver } from 'selenium-webdriver'
import {
  eventually,
  lacks,
  pageInvoke,
  screenshot,
  type Session,
  settled,
  startSession,
  UI_WAIT,
} from './harness'

const appExe = process.env.QNLY_APP
const devInstallation = process.env.QNLY_DEV_INSTALLATION
// Without a window manager, minimise and maximise have nothing to act on.
const noWindowManager = lacks({ QNLY_WINDOW_MANAGER: process.env.QNLY_WINDOW_MANAGER })

const state = (driver: WebDriver, what: string) =>
  pageInvoke(driver, `plugin:window|${what}`, { label: 'main' }) as Promise<{ ok?: unknown; err?: unknown }>

describe.skipIf(lacks({ QNLY_APP: appExe, QNLY_DEV_INSTALLATION: devInstallation }))(
  'the title bar of the program',
  () => {
    let home: string
    let session: Session
    let driver: WebDriver

    beforeAll(async () => {
      home = mkdtempSync(join(tmpdir(), 'qnly-app-e2e-'))
      execFileSync(devInstallation!, [], { env: { PATH: process.env.PATH, HOME: home }, stdio: 'ignore' })
      session = await startSession(appExe!, ['--automation'], {
        HOME: home,
        LANG: 'en_US.UTF-8',
        LANGUAGE: 'en_US:en',
      })
      driver = session.driver
      await driver.wait(until.elementLocated(By.css('main.connect-page')), UI_WAIT)
    })

    afterAll(async () => {
      await session?.close()
      rmSync(home, { recursive: true, force: true })
    })

    it('is the only title bar: the window has no system decorations', async () => {
      expect(
        await driver.executeScript(
          () => (globalThis as { __QNLY_OS__?: { platform?: string } }).__QNLY_OS__?.platform,
        ),
      ).toBe('linux')
      expect(await driver.findElements(By.css('.title-bar'))).toHaveLength(1)
      expect(await state(driver, 'is_decorated')).toEqual({ ok: false })
      await settled(driver)
      screenshot('app-index-title-bar')
    })

    it('drags the window from the bar', async () => {
      // The drag is the window manager's; the page's call must be accepted.
      expect(await pageInvoke(driver, 'plugin:window|start_dragging', { label: 'main' })).toEqual({
        ok: null,
      })
      const bar = await driver.findElement(By.css('.title-bar'))
      await driver.actions().move({ origin: bar, x: -200, y: 0 }).press().release().perform()
      expect(await state(driver, 'is_visible')).toEqual({ ok: true })
    })

    it.skipIf(noWindowManager)('maximises and restores with its button', async () => {
      await driver.findElement(By.css('[data-window="maximize"]')).click()
      expect(await eventually(() => state(driver, 'is_maximized'), { ok: true })).toEqual({ ok: true })
      await driver.findElement(By.css('[data-window="maximize"]')).click()
      expect(await eventually(() => state(driver, 'is_maximized'), { ok: false })).toEqual({ ok: false })
    })

    it.skipIf(noWindowManager)('minimises with its button', async () => {
      await driver.findElement(By.css('[data-window="minimize"]')).click()
      expect(await eventually(() => state(driver, 'is_minimized'), { ok: true })).toEqual({ ok: true })
      expect(await pageInvoke(driver, 'plugin:window|unminimize', { label: 'main' })).toEqual({ ok: null })
      expect(await eventually(() => state(driver, 'is_minimized'), { ok: false })).toEqual({ ok: false })
    })

    it('closes the window with its button', async () => {
      // The click's own answer may be lost with the window it closed.
      await driver
        .findElement(By.css('[data-window="close"]'))
        .then((button) => button.click())
        .catch(() => {})
      // The window is gone: the session has nothing left to drive.
      const gone = await eventually(
        () =>
          driver.getWindowHandle().then(
            () => false,
            () => true,
          ),
        true,
        UI_WAIT,
      )
      expect(gone).toBe(true)
    })
  },
)

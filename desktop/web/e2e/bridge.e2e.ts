// The page served by the loopback bridge in WebKit's MiniBrowser: the real
// backend behind it, the browser's language and theme taken from the
// environment the driver (and so the browser) runs in.
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, afterEach, describe, expect, it } from 'vitest'
import { By, until } from 'selenium-webdriver'
import {
  BridgeProcess,
  lacks,
  RESTART_STATUS,
  screenshot,
  settled,
  startSession,
  UI_WAIT,
  waitText,
} from './harness'

const bridgeExe = process.env.QNLY_BRIDGE
const miniBrowser = process.env.QNLY_MINIBROWSER

async function browser(env: Record<string, string>) {
  return startSession(miniBrowser!, ['--automation'], env)
}

describe.skipIf(lacks({ QNLY_BRIDGE: bridgeExe, QNLY_MINIBROWSER: miniBrowser }))(
  'the page served by the loopback bridge',
  () => {
    const homes: string[] = []
    let bridge: BridgeProcess | undefined
    let session: Awaited<ReturnType<typeof browser>> | undefined

    async function startBridge() {
      const home = mkdtempSync(join(tmpdir(), 'qnly-web-e2e-'))
      homes.push(home)
      bridge = new BridgeProcess(home)
      await bridge.start()
      return bridge
    }

    afterEach(async () => {
      await session?.close()
      session = undefined
      await bridge?.stop()
      bridge = undefined
    })

    afterAll(() => {
      for (const h of homes) rmSync(h, { recursive: true, force: true })
    })

    it('lets the stored language win over the browser language in the frame', async () => {
      const b = await startBridge()
      expect(await b.call('settings_update_lang', { lang: 'de' })).toEqual({ ok: true, value: null })
      session = await browser({ LANG: 'pl_PL.UTF-8', LANGUAGE: 'pl_PL:pl' })
      const { driver } = session
      await driver.get(b.url('/modules'))
      await waitText(driver, 'h1', (t) => t === 'Module')
      await settled(driver)
      await screenshot('bridge-modules-de-light')
    })

    it('shows the connection page in the browser language', async () => {
      const b = await startBridge()
      session = await browser({ LANG: 'pl_PL.UTF-8', LANGUAGE: 'pl_PL:pl' })
      const { driver } = session
      await driver.get(b.url('/'))
      expect(await driver.executeScript(() => navigator.language)).toMatch(/^pl/)
      await waitText(driver, 'main.connect-page', (t) => t.includes('Witamy w'))
      await driver.wait(until.elementLocated(By.css('main.connect-page[data-loaded]')), UI_WAIT)
      await settled(driver)
      await screenshot('bridge-index-pl')
    })

    it.each([
      ['light', {}, false],
      ['dark', { GTK_THEME: 'Adwaita:dark' }, true],
    ] as const)('follows a %s system theme when the choice is "auto"', async (name, theme, dark) => {
      const b = await startBridge()
      session = await browser({ LANG: 'en_US.UTF-8', LANGUAGE: 'en_US:en', ...theme })
      const { driver } = session
      await driver.get(b.url('/modules'))
      await driver.wait(until.elementLocated(By.css('nav.navigation')), UI_WAIT)
      expect(await driver.executeScript(() => localStorage.getItem('qnly-color-scheme') ?? 'auto')).toBe(
        'auto',
      )
      expect(await driver.executeScript(() => matchMedia('(prefers-color-scheme: dark)').matches)).toBe(dark)
      expect(await driver.executeScript(() => document.documentElement.classList.contains('dark'))).toBe(dark)
      await settled(driver)
      await screenshot(`bridge-modules-en-${name}`)
    })

    it('keeps the page storage when the backend restarts after clearing its storage', async () => {
      const b = await startBridge()
      expect(await b.call('settings_update_lang', { lang: 'de' })).toEqual({ ok: true, value: null })
      session = await browser({ LANG: 'en_US.UTF-8', LANGUAGE: 'en_US:en' })
      const { driver } = session
      await driver.get(b.url('/modules'))
      await driver.wait(until.elementLocated(By.css('nav.navigation')), UI_WAIT)
      await driver.executeScript(() => localStorage.setItem('theme-accent', '#22c55e'))
      // The page asks for the clearing; the backend ends with the restart status.
      await driver.executeScript(
        (base: string, token: string) => {
          void fetch(`${base}/invoke/settings_clear_storage`, {
            method: 'POST',
            headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
            body: '{}',
          })
        },
        b.base,
        b.token,
      )
      expect(await b.ended(UI_WAIT)).toBe(RESTART_STATUS)

      // Restarted on the same address, so the page keeps its origin.
      await b.start(b.port)
      await driver.get(b.url('/modules'))
      await waitText(driver, 'h1', (t) => t === 'Modules').catch(async (e: Error) => {
        throw new Error(
          `${e.message}; the page shows: ${String(await driver.executeScript(() => document.body?.innerText))}`,
        )
      })
      expect(await driver.executeScript(() => localStorage.getItem('theme-accent'))).toBe('#22c55e')
      expect(await b.call('settings_get_lang')).toEqual({ ok: true, value: null })
    })
  },
)

// The script viewer in the real engine, on a test page of its own (built from
// e2e/pages/script, served on 127.0.0.1): colours, the font-size keys, the
// theme kept after an appearance switch, and Tab leaving the editor.
import { existsSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import { By, Key, until, type WebDriver } from 'selenium-webdriver'
import { eventually, lacks, screenshot, settled, startSession, UI_WAIT, type Session } from './harness'
import { serveFolder, type ServedFolder } from './pages/serve'

const pageDir = fileURLToPath(new URL('../e2e-pages/script/', import.meta.url))

describe.skipIf(lacks({ QNLY_MINIBROWSER: process.env.QNLY_MINIBROWSER }))(
  'the script viewer in the real engine',
  () => {
    let served: ServedFolder
    let session: Session | undefined

    beforeAll(async () => {
      if (!existsSync(`${pageDir}index.html`))
        throw new Error(`the test page is not built: ${pageDir} (target qnly_web_page_script)`)
      served = await serveFolder(pageDir)
    })
    afterEach(async () => {
      await session?.close()
      session = undefined
    })
    afterAll(() => served?.close())

    async function open(scheme: 'light' | 'dark'): Promise<WebDriver> {
      session = await startSession(process.env.QNLY_MINIBROWSER!, ['--automation'], {})
      const driver = session.driver
      await driver.get(`${served.url}index.html?scheme=${scheme}`)
      await driver.wait(until.elementLocated(By.css('.cm-editor[data-theme] .cm-line')), UI_WAIT)
      await settled(driver)
      return driver
    }

    const style = (driver: WebDriver, css: string, prop: string) =>
      driver.executeScript(
        (c: string, p: string) => {
          const el = document.querySelector(c)
          return el ? getComputedStyle(el).getPropertyValue(p) : null
        },
        css,
        prop,
      ) as Promise<string | null>

    // The colour and style of the first drawn token whose text is `text`.
    const token = (driver: WebDriver, text: string) =>
      driver.executeScript((t: string) => {
        const span = [...document.querySelectorAll('.cm-line span')].find((s) => s.textContent === t)
        if (!span) return null
        const s = getComputedStyle(span)
        return [s.color, s.fontStyle]
      }, text) as Promise<[string, string] | null>

    const active = (driver: WebDriver) =>
      driver.executeScript(() => {
        const a = document.activeElement
        return a?.id || (a?.classList.contains('cm-content') ? 'editor' : a?.tagName)
      }) as Promise<string>

    const sent = (driver: WebDriver) =>
      driver.executeScript(() =>
        (globalThis as unknown as { __scriptPage: { sent(): string[] } }).__scriptPage.sent(),
      ) as Promise<string[]>

    it('light: colours the language, sizes the font with Ctrl+= and Ctrl+-, and Tab leaves', async () => {
      const driver = await open('light')
      expect(await style(driver, '.cm-editor', 'background-color')).toBe('rgb(252, 252, 252)')
      expect(await token(driver, 'fn')).toEqual(['rgb(168, 85, 247)', 'normal'])
      expect(await token(driver, 'config::enabled')).toEqual(['rgb(14, 165, 233)', 'normal'])
      expect(await token(driver, '0')).toEqual(['rgb(22, 163, 74)', 'normal'])
      expect(await token(driver, '// Turns the light on when the door opens')).toEqual([
        'rgb(187, 187, 187)',
        'italic',
      ])
      expect((await token(driver, '"door '))?.[0]).toBe('rgb(206, 145, 120)')
      expect(await style(driver, '.cm-content', 'font-weight')).toBe('500')
      // The embedded monospace face itself is what draws the text.
      const monoLoaded = () =>
        driver.executeScript(() =>
          [...document.fonts].some((f) => f.family.includes('Roboto Mono Variable') && f.status === 'loaded'),
        )
      expect(await eventually(monoLoaded, true)).toBe(true)
      expect(await driver.findElement(By.css('.cm-content')).getAttribute('aria-label')).toBe('Script')
      screenshot('script-viewer-light')

      const first = (await sent(driver))[0]!
      await driver.findElement(By.css('.cm-content')).click()
      expect(await active(driver)).toBe('editor')
      await driver.actions().keyDown(Key.CONTROL).sendKeys('=').keyUp(Key.CONTROL).perform()
      expect(await eventually(() => style(driver, '.cm-scroller', 'font-size'), '15px')).toBe('15px')
      await driver.actions().keyDown(Key.CONTROL).sendKeys('-', '-').keyUp(Key.CONTROL).perform()
      expect(await eventually(() => style(driver, '.cm-scroller', 'font-size'), '13px')).toBe('13px')
      // Each key of the pair was taken from the page; Control itself was not.
      const keys = (await driver.executeScript(() =>
        (globalThis as unknown as { __scriptPage: { keys(): [string, boolean][] } }).__scriptPage.keys(),
      )) as [string, boolean][]
      expect(keys.filter(([k]) => k !== 'Control')).toEqual([
        ['=', true],
        ['-', true],
        ['-', true],
      ])

      await driver.actions().sendKeys(Key.TAB).perform()
      expect(await eventually(() => active(driver), 'after')).toBe('after')
      await driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform()
      expect(await eventually(() => active(driver), 'editor')).toBe('editor')
      // Neither the font keys nor Tab typed anything.
      expect(await sent(driver)).toEqual([first])

      await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).sendKeys('x').perform()
      const last = async () => (await sent(driver)).at(-1)
      expect(await eventually(last, `${first}x`)).toBe(`${first}x`)
    })

    it('dark: shown dark, it stays dark after the page switches to light', async () => {
      const driver = await open('dark')
      expect(await driver.findElement(By.css('.cm-editor')).getAttribute('data-theme')).toBe(
        'qlng-theme-dark',
      )
      expect(await style(driver, '.cm-editor', 'background-color')).toBe('rgb(9, 9, 11)')
      expect(await token(driver, '// Turns the light on when the door opens')).toEqual([
        'rgb(82, 82, 91)',
        'italic',
      ])
      screenshot('script-viewer-dark')

      await driver.executeScript(() =>
        (globalThis as unknown as { __scriptPage: { setDark(d: boolean): void } }).__scriptPage.setDark(
          false,
        ),
      )
      const rootDark = () => driver.executeScript(() => document.documentElement.classList.contains('dark'))
      expect(await eventually(rootDark, false)).toBe(false)
      await settled(driver)
      expect(await driver.findElement(By.css('.cm-editor')).getAttribute('data-theme')).toBe(
        'qlng-theme-dark',
      )
      expect(await style(driver, '.cm-editor', 'background-color')).toBe('rgb(9, 9, 11)')
      screenshot('script-viewer-dark-after-switch')
    })
  },
)

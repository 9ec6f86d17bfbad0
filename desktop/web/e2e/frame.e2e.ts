// The frame in the real window: the test application (test command table) is
// started by WebKitWebDriver; screenshots of the frame go to QNLY_ARTIFACTS.
import { execFileSync } from 'node:child_process'
import { mkdirSync } from 'node:fs'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { By, Capabilities, until, WebDriver } from 'selenium-webdriver'
import { Executor, HttpClient } from 'selenium-webdriver/http'

const app = process.env.QNLY_TESTAPP
const driverUrl = process.env.QNLY_WEBDRIVER_URL
const artifacts = process.env.QNLY_ARTIFACTS ?? 'artifacts'

let driver: WebDriver

async function open(path: string, storage: Record<string, string>) {
  await driver.executeScript(
    (entries: [string, string][], to: string) => {
      localStorage.clear()
      for (const [k, v] of entries) localStorage.setItem(k, v)
      history.pushState({}, '', to)
      location.reload()
    },
    Object.entries(storage),
    path,
  )
  await driver.wait(until.elementLocated(By.css('nav.navigation')), 10000)
  // Fonts and the theme settle before the picture.
  await driver.executeAsyncScript((done: () => void) => void document.fonts.ready.then(() => setTimeout(done, 300)))
}

async function screenshot(name: string) {
  mkdirSync(artifacts, { recursive: true })
  // The web view's own screenshot is not served by this driver; the display is.
  execFileSync('import', ['-window', 'root', `${artifacts}/${name}.png`])
}

describe.skipIf(!app || !driverUrl)('frame in the real window', () => {
  beforeAll(async () => {
    const caps = new Capabilities()
    caps.set('webkitgtk:browserOptions', { binary: app, args: ['--automation'] })
    caps.set('timeouts', { pageLoad: 5000, script: 20000 })
    driver = WebDriver.createSession(new Executor(new HttpClient(driverUrl!)), caps)
    await driver.wait(until.elementLocated(By.id('answer')), 10000)
  })

  afterAll(async () => {
    await driver?.quit()
  })

  it.each([
    ['en', 'light', 'Modules'],
    ['de', 'light', 'Module'],
    ['pl', 'light', 'Moduły'],
    ['en', 'dark', 'Modules'],
    ['de', 'dark', 'Module'],
    ['pl', 'dark', 'Moduły'],
  ])('shows the frame in %s, %s', async (lang, mode, title) => {
    await open('/modules', { 'qnly-lang': lang, 'qnly-color-scheme': mode })
    expect(await driver.findElement(By.css('h1')).getText()).toBe(title)
    expect(await driver.executeScript(() => document.documentElement.classList.contains('dark'))).toBe(mode === 'dark')
    const current = await driver.findElement(By.css('[aria-current="page"]')).getAttribute('data-path')
    expect(current).toBe('/modules')
    expect(await driver.findElements(By.css('.title-bar'))).toHaveLength(1)
    await screenshot(`frame-${lang}-${mode}`)
  })

  it('shows the error page for an unknown path', async () => {
    await driver.executeScript(() => {
      history.pushState({}, '', '/nothing')
      location.reload()
    })
    const heading = await driver.wait(until.elementLocated(By.css('[data-error-page] h1')), 10000)
    expect(await heading.getText()).toBe('Page not found: /nothing')
    await screenshot('error-page')
  })
})

// The frame in the real window: the test application (test command table) is
// started by WebKitWebDriver; screenshots of the frame go to QNLY_ARTIFACTS.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { By, until, type WebDriver } from 'selenium-webdriver'
import {
  countAt,
  eventually,
  lacks,
  pageInvoke,
  screenshot,
  type Session,
  settled,
  startSession,
  UI_WAIT,
  waitText,
} from './harness'

const app = process.env.QNLY_TESTAPP

let session: Session
let driver: WebDriver

async function open(path: string, storage: Record<string, string>) {
  // The frame takes the backend's stored language over the browser's when it mounts.
  const lang = storage['qnly-lang']
  if (lang) await pageInvoke(driver, 'settings_update_lang', { lang })
  // The old page must be gone before its elements can stand for the new one
  // (and may itself still be replacing the one before it).
  const before = await driver.wait(until.elementLocated(By.css('html')), UI_WAIT)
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
  // This driver may call an element of a replaced document unknown rather than stale.
  await driver.wait(
    () =>
      before.getTagName().then(
        () => false,
        () => true,
      ),
    UI_WAIT,
  )
  await driver.wait(until.elementLocated(By.css('nav.navigation')), UI_WAIT)
  // The page inside the frame comes after the frame itself.
  await driver.wait(until.elementLocated(By.css('h1')), UI_WAIT)
  await settled(driver)
}

describe.skipIf(lacks({ QNLY_TESTAPP: app }))('frame in the real window', () => {
  beforeAll(async () => {
    session = await startSession(app!, ['--automation'], {})
    driver = session.driver
    await driver.wait(until.elementLocated(By.css('main.connect-page[data-loaded]')), UI_WAIT)
  })

  afterAll(async () => {
    await session?.close()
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
    expect(await driver.executeScript(() => document.documentElement.classList.contains('dark'))).toBe(
      mode === 'dark',
    )
    const current = await driver.findElement(By.css('[aria-current="page"]')).getAttribute('data-path')
    expect(current).toBe('/modules')
    expect(await driver.findElements(By.css('.title-bar'))).toHaveLength(1)
    screenshot(`frame-${lang}-${mode}`)
  })

  const emit = (event: string, payload: unknown) => pageInvoke(driver, 'test_emit', { event, payload })
  const scriptReconnect = (answers: unknown[]) => pageInvoke(driver, 'test_script_reconnect', { answers })
  const reconnectCalls = () => pageInvoke(driver, 'test_reconnect_calls') as Promise<{ ok: number }>
  const dialogShown = () => countAt(driver, '.connection-lost').then((n) => n === 1)

  it.each([
    ['en', 'light', 'error', 'p-toast-message-error'],
    ['de', 'dark', 'warn', 'p-toast-message-warn'],
  ])('shows an incident as a toast for four seconds (%s, %s, %s)', async (lang, mode, severity, style) => {
    await open('/modules', { 'qnly-lang': lang, 'qnly-color-scheme': mode })
    expect(await emit('incident', { severity, module: 'Relay 7', description: 'Output overloaded' })).toEqual(
      { ok: null },
    )
    const toast = await driver.wait(until.elementLocated(By.css('.p-toast-message')), UI_WAIT)
    expect(await toast.getAttribute('class')).toContain(style)
    // The document's text: the drawn one is empty while the toast fades in.
    expect(await toast.getAttribute('textContent')).toContain('Relay 7')
    expect(await toast.getAttribute('textContent')).toContain('Output overloaded')
    await driver.sleep(500) // past the entry animation
    screenshot(`toast-${lang}-${mode}`)
    const gone = await eventually(() => countAt(driver, '.p-toast-message'), 0, UI_WAIT)
    expect(gone).toBe(0)
  })

  it.each([
    ['en', 'light', 'Connection lost'],
    ['pl', 'dark', 'Utracono połączenie'],
  ])('reconnects after a lost connection and returns to the modules (%s, %s)', async (lang, mode, title) => {
    await open('/settings', { 'qnly-lang': lang, 'qnly-color-scheme': mode })
    // One failed attempt, then success.
    await scriptReconnect([{ error: { kind: 'other', message: 'hub unreachable' } }, false])
    await emit('disconnected', null)
    await waitText(driver, '.connection-lost', (t) => t.includes(title))
    await driver.sleep(400) // past the entry animation, before the next attempt
    screenshot(`connection-lost-${lang}-${mode}`)
    expect(await eventually(dialogShown, false, UI_WAIT)).toBe(false)
    // The way back follows the dialog's close.
    expect(await eventually(() => driver.executeScript(() => location.pathname), '/modules')).toBe('/modules')
    expect(await reconnectCalls()).toEqual({ ok: 2 })
  })

  it('stops asking and leads back to the start when there is nothing to reconnect', async () => {
    await open('/modules', { 'qnly-lang': 'en', 'qnly-color-scheme': 'light' })
    await scriptReconnect([true])
    await emit('disconnected', null)
    await driver.wait(until.elementLocated(By.css('.connection-lost')), UI_WAIT)
    expect(await eventually(reconnectCalls, { ok: 1 }, UI_WAIT)).toEqual({ ok: 1 })
    expect(await eventually(() => driver.executeScript(() => location.pathname), '/', UI_WAIT)).toBe('/')
    expect(await dialogShown()).toBe(false)
    await driver.sleep(2500)
    expect(await reconnectCalls()).toEqual({ ok: 1 })
  })

  it('shows the error page for an unknown path', async () => {
    await driver.executeScript(() => {
      history.pushState({}, '', '/nothing')
      location.reload()
    })
    const heading = await driver.wait(until.elementLocated(By.css('[data-error-page] h1')), UI_WAIT)
    expect(await heading.getText()).toBe('Page not found: /nothing')
    screenshot('error-page')
  })
})

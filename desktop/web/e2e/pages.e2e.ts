// The connection and settings pages against the real backend of the loopback
// bridge: what they show in each language and scheme, and the store's archive,
// restore and clear through the bridge's dialogs, which answer what the test queued.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, afterEach, describe, expect, it } from 'vitest'
import { By, Key, until, type WebDriver } from 'selenium-webdriver'
import { BridgeProcess, eventually, lacks, LOOKS, RESTART_STATUS, screenshot, type Session, settled, startSession, UI_WAIT } from './harness'

const bridgeExe = process.env.QNLY_BRIDGE
const modeNames: Record<string, Record<string, string>> = {
  en: { light: 'Light', dark: 'Dark' },
  de: { light: 'Hell', dark: 'Dunkel' },
  pl: { light: 'Jasny', dark: 'Ciemny' },
}
const miniBrowser = process.env.QNLY_MINIBROWSER

describe.skipIf(lacks({ QNLY_BRIDGE: bridgeExe, QNLY_MINIBROWSER: miniBrowser }))('connection and settings pages on the loopback bridge', () => {
  const homes: string[] = []
  const bridges: BridgeProcess[] = []
  let session: Session | undefined

  async function startBridge() {
    const home = mkdtempSync(join(tmpdir(), 'qnly-pages-e2e-'))
    homes.push(home)
    const b = new BridgeProcess(home)
    bridges.push(b)
    await b.start()
    return b
  }

  // Saved environments come only with a restore: the bridge restarts on its port with them.
  async function seed(b: BridgeProcess) {
    const envs = [
      { id: { qhub_id: 'QH0A1B2C', username: 'anna' }, alias: 'Attic', address: '192.168.1.20', access_token: null, refresh_token: '' },
      { id: { qhub_id: 'QH0C3D4E', username: '' }, alias: 'Summer house', address: 'cloud', access_token: null, refresh_token: '' },
      { id: { qhub_id: 'QH0F5A6B', username: 'admin' }, alias: '', address: '10.0.0.7', access_token: null, refresh_token: '' },
    ]
    await b.call('settings_import_storage', { data: JSON.stringify([{ key: 'settings.envs', value: JSON.stringify(envs) }]) })
    expect(await b.ended(UI_WAIT)).toBe(RESTART_STATUS)
    await b.start(b.port)
  }

  // The browser speaks `lang`: the connection page follows it for en and pl, and keeps a remembered de.
  async function driverFor(lang = 'en'): Promise<WebDriver> {
    const locale = { en: 'en_US', de: 'de_DE', pl: 'pl_PL' }[lang] ?? 'en_US'
    session = await startSession(miniBrowser!, ['--automation'], { LANG: `${locale}.UTF-8`, LANGUAGE: `${locale}:${lang}` })
    return session.driver
  }

  // Opens `path` with the page's own storage set first.
  async function open(driver: WebDriver, b: BridgeProcess, path: string, storage: Record<string, string> = {}) {
    await driver.get(b.url(path))
    await driver.executeScript((entries: [string, string][]) => {
      for (const [k, v] of entries) localStorage.setItem(k, v)
    }, Object.entries(storage))
    await driver.get(b.url(path))
  }

  async function toast(driver: WebDriver, text: string) {
    const found = await driver.wait(until.elementLocated(By.xpath(`//*[contains(@class,'p-toast-message')][contains(., '${text}')]`)), UI_WAIT)
    return found.getText()
  }

  // The connection page's environments as its list shows them.
  async function listed(driver: WebDriver) {
    await click(driver, '[data-envs] .p-select-dropdown')
    await driver.wait(until.elementLocated(By.css('.p-select-list')), UI_WAIT)
    const options = await driver.findElements(By.css('.p-select-option'))
    const texts = await Promise.all(options.map((o) => o.getText()))
    await driver.findElement(By.css('body')).sendKeys(Key.ESCAPE)
    return texts
  }

  const click = async (driver: WebDriver, css: string) => (await driver.wait(until.elementLocated(By.css(css)), UI_WAIT)).click()
  const accept = async (driver: WebDriver) =>
    (await driver.wait(until.elementLocated(By.xpath("//button[normalize-space(.)='Accept']")), UI_WAIT)).click()

  afterEach(async () => {
    await session?.close()
    session = undefined
    for (const b of bridges.splice(0)) await b.stop()
  })

  afterAll(() => {
    for (const h of homes) rmSync(h, { recursive: true, force: true })
  })

  it.each(['en', 'de', 'pl'])('the connection page and its dialogs in %s', async (lang) => {
    const b = await startBridge()
    await seed(b)
    const driver = await driverFor(lang)
    const entered = () => driver.wait(until.elementLocated(By.css('main.connect-page[data-loaded]')), UI_WAIT)
    await open(driver, b, '/', { 'qnly-lang': lang })
    await entered()
    expect(await driver.executeScript(() => document.documentElement.classList.contains('dark'))).toBe(true)
    // A repeated address and a hub without an id add nothing.
    const found = [
      { host: 'attic.local', port: 443, address: '192.168.1.20', txt: ['did=QH0A1B2C'] },
      { host: 'cellar.local', port: 443, address: '192.168.1.21', txt: ['v=1'] },
      { host: 'garage.local', port: 443, address: '192.168.1.40', txt: ['v=1', 'did=QH0D7E8F'] },
    ]
    for (const payload of found) await b.call('bridge_emit', { event: 'mdns', payload })
    await settled(driver)
    screenshot(`conn-${lang}`)

    await click(driver, '[data-envs] .p-select-dropdown')
    const options = await driver.wait(until.elementsLocated(By.css('.p-select-option')), UI_WAIT)
    expect(await Promise.all(options.map((o) => o.getText()))).toEqual(['Attic (anna)', 'Summer house', '10.0.0.7 (admin)', '192.168.1.40'])
    await settled(driver)
    screenshot(`conn-${lang}-list`)

    // A cloud environment cannot connect locally.
    await options[1]!.click()
    await click(driver, '[data-local]')
    await driver.wait(until.elementLocated(By.css('[role="alertdialog"]')), UI_WAIT)
    await settled(driver)
    screenshot(`conn-${lang}-error`)

    // Typed text has no id: the sign-in dialog opens with the user name focused.
    await open(driver, b, '/')
    await entered()
    await driver.findElement(By.css('[data-envs] input')).sendKeys('192.168.1.30', Key.TAB)
    await click(driver, '[data-local]')
    await driver.wait(until.elementLocated(By.css('#login-username')), UI_WAIT)
    expect(await eventually(() => driver.executeScript(() => document.activeElement?.id), 'login-username')).toBe('login-username')
    await settled(driver)
    screenshot(`conn-${lang}-signin`)

    await open(driver, b, '/')
    await entered()
    await click(driver, '[data-cloud]')
    await driver.wait(until.elementLocated(By.css('[data-token]')), UI_WAIT)
    await settled(driver)
    screenshot(`conn-${lang}-token`)
  })

  it.each(LOOKS)('the settings tabs in %s, %s', async (lang, scheme) => {
    const b = await startBridge()
    await seed(b)
    expect(await b.call('settings_update_lang', { lang })).toEqual({ ok: true, value: null })
    const driver = await driverFor()
    await open(driver, b, '/settings', { 'qnly-color-scheme': scheme })
    await driver.wait(until.elementLocated(By.css('nav.navigation')), UI_WAIT)
    // Without a hub the connection shows "-" and the local values still load.
    const info = await driver.wait(until.elementLocated(By.css('[data-connection]')), UI_WAIT)
    await driver.wait(until.elementTextIs(info, '-'), UI_WAIT)
    const dataDir = await driver.findElement(By.css('[data-data-dir]'))
    await driver.wait(async () => (await dataDir.getText()).includes('quenoly'), UI_WAIT)
    for (const tab of ['general', 'ui', 'envs']) {
      await click(driver, `[data-tab="${tab}"]`)
      await settled(driver)
      screenshot(`settings-${lang}-${scheme}-${tab}`)
      // Opened directly, the appearance shown is the scheme the frame is in.
      if (tab === 'ui') {
        const shown = () => driver.executeScript(() => document.querySelector('[data-mode] .p-select-label')?.textContent?.trim())
        expect(await eventually(shown, modeNames[lang]![scheme])).toBe(modeNames[lang]![scheme])
      }
    }
  })

  it('archives the store byte for byte and refuses a restore that is no archive', async () => {
    const b = await startBridge()
    await b.call('settings_update_font_size', { size: '16px' })
    const driver = await driverFor()
    await open(driver, b, '/settings')
    await driver.wait(until.elementLocated(By.css('[data-archive]')), UI_WAIT)

    const archive = join(b.home, 'archive.json')
    await b.call('bridge_dialog_answer', { answer: archive })
    await click(driver, '[data-archive]')
    expect(await toast(driver, 'QHub configuration save successfully')).toContain('Database export')
    const exported = await b.call('settings_export_storage')
    expect(readFileSync(archive, 'utf8')).toBe(exported.value)
    const asked = (await b.call('bridge_dialog_requests')).value as { command: string; options: { defaultPath?: string } }[]
    expect(asked.at(-1)).toEqual({ command: 'save', options: { defaultPath: `${b.home}/Downloads/quenoly_database.json` } })

    const broken = join(b.home, 'broken.json')
    writeFileSync(broken, 'not an archive')
    await b.call('bridge_dialog_answer', { answer: broken })
    await click(driver, '[data-restore]')
    await accept(driver)
    await toast(driver, 'Database import')
    expect(b.child.exitCode).toBeNull()
    expect(await driver.findElements(By.css('[data-restarting]'))).toHaveLength(0)
    await settled(driver)
    screenshot('settings-en-restore-refused')
  })

  it('a restore brings back the archive\'s font size and language after the restart, and a clear empties the store', async () => {
    const source = await startBridge()
    await seed(source)
    await source.call('settings_update_font_size', { size: '18px' })
    await source.call('settings_update_lang', { lang: 'pl' })
    const archive = join(source.home, 'archive.json')
    writeFileSync(archive, (await source.call('settings_export_storage')).value as string)
    await source.stop()

    const b = await startBridge()
    const driver = await driverFor()
    await open(driver, b, '/settings')
    await driver.wait(until.elementLocated(By.css('[data-restore]')), UI_WAIT)
    await b.call('bridge_dialog_answer', { answer: archive })
    await click(driver, '[data-restore]')
    await accept(driver)
    await driver.wait(until.elementLocated(By.css('[data-restarting]')), UI_WAIT)
    expect(await b.ended(UI_WAIT)).toBe(RESTART_STATUS)

    await b.start(b.port)
    // The connection page applies the stored font size; the frame the stored language.
    await driver.get(b.url('/'))
    await driver.wait(until.elementLocated(By.css('main.connect-page[data-loaded]')), UI_WAIT)
    expect(await driver.executeScript(() => document.documentElement.style.fontSize)).toBe('18px')
    expect(await listed(driver)).toEqual(['Attic (anna)', 'Summer house', '10.0.0.7 (admin)'])
    await driver.get(b.url('/settings'))
    const title = await driver.wait(until.elementLocated(By.css('h1')), UI_WAIT)
    await driver.wait(until.elementTextIs(title, 'Ustawienia'), UI_WAIT)

    await click(driver, '[data-clear]')
    await driver.wait(until.elementLocated(By.xpath("//button[normalize-space(.)='Akceptuj' or normalize-space(.)='Accept']")), UI_WAIT).click()
    expect(await b.ended(UI_WAIT)).toBe(RESTART_STATUS)
    await b.start(b.port)
    await driver.get(b.url('/'))
    await driver.wait(until.elementLocated(By.css('main.connect-page[data-loaded]')), UI_WAIT)
    expect(await listed(driver)).toEqual([])
    expect(await b.call('settings_get_lang')).toEqual({ ok: true, value: null })
    expect(await b.call('settings_get_font_size')).toEqual({ ok: true, value: '14px' })
  })
})

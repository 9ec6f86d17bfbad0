// The settings page against the real backend of the loopback bridge: its tabs
// in each language and scheme, and the store's archive, restore and clear
// through the bridge's dialogs, which answer what the test queued.
import { readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, afterEach, describe, expect, it } from 'vitest'
import { By, until, type WebDriver } from 'selenium-webdriver'
import {
  click,
  countAt,
  eventually,
  expectIconsDrawn,
  lacks,
  LOOKS,
  RESTART_STATUS,
  screenshot,
  settled,
  toast,
  UI_WAIT,
  waitText,
} from './harness'
import { listed, open, PageBench, seed } from './page-bench'

const modeNames: Record<string, Record<string, string>> = {
  en: { light: 'Light', dark: 'Dark' },
  de: { light: 'Hell', dark: 'Dunkel' },
  pl: { light: 'Jasny', dark: 'Ciemny' },
}

const accept = async (driver: WebDriver) =>
  (
    await driver.wait(until.elementLocated(By.xpath("//button[normalize-space(.)='Accept']")), UI_WAIT)
  ).click()

describe.skipIf(
  lacks({ QNLY_BRIDGE: process.env.QNLY_BRIDGE, QNLY_MINIBROWSER: process.env.QNLY_MINIBROWSER }),
)('the settings page on the loopback bridge', () => {
  const bench = new PageBench()
  afterEach(() => bench.stop())
  afterAll(() => bench.remove())

  it.each(LOOKS)('the settings tabs in %s, %s', async (lang, scheme) => {
    const b = await bench.startBridge()
    await seed(b)
    expect(await b.call('settings_update_lang', { lang })).toEqual({ ok: true, value: null })
    const driver = await bench.driverFor()
    await open(driver, b, '/settings', { 'qnly-color-scheme': scheme })
    await driver.wait(until.elementLocated(By.css('nav.navigation')), UI_WAIT)
    // Without a hub the connection shows "-" and the local values still load.
    await waitText(driver, '[data-connection]', (t) => t === '-')
    await waitText(driver, '[data-data-dir]', (t) => t.includes('quenoly'))
    for (const tab of ['general', 'ui', 'envs']) {
      await click(driver, `[data-tab="${tab}"]`)
      await settled(driver)
      screenshot(`settings-${lang}-${scheme}-${tab}`)
      // Opened directly, the appearance shown is the scheme the frame is in.
      if (tab === 'ui') {
        const shown = () =>
          driver.executeScript(() =>
            document.querySelector('[data-mode] .p-select-label')?.textContent?.trim(),
          )
        expect(await eventually(shown, modeNames[lang]![scheme])).toBe(modeNames[lang]![scheme])
      }
    }
    // A saved hub's delete confirmation: its icons come from the kit's icon font.
    await click(driver, '[data-delete]')
    await expectIconsDrawn(driver, '.p-confirmpopup .pi-exclamation-triangle, .p-confirmpopup .pi-check', 2)
    await settled(driver)
    screenshot(`settings-${lang}-${scheme}-delete-qhub`)
    await click(driver, '.p-confirmpopup .p-confirmpopup-reject-button')
    await driver.wait(async () => (await countAt(driver, '.p-confirmpopup')) === 0, UI_WAIT)
  })

  it('archives the store byte for byte and refuses a restore that is no archive', async () => {
    const b = await bench.startBridge()
    await b.call('settings_update_font_size', { size: '16px' })
    const driver = await bench.driverFor()
    await open(driver, b, '/settings')
    await driver.wait(until.elementLocated(By.css('[data-archive]')), UI_WAIT)

    const archive = join(b.home, 'archive.json')
    await b.call('bridge_dialog_answer', { answer: archive })
    await click(driver, '[data-archive]')
    expect(await toast(driver, 'QHub configuration save successfully')).toContain('Database export')
    const exported = await b.call('settings_export_storage')
    expect(readFileSync(archive, 'utf8')).toBe(exported.value)
    const asked = (await b.call('bridge_dialog_requests')).value as {
      command: string
      options: { defaultPath?: string }
    }[]
    expect(asked.at(-1)).toEqual({
      command: 'save',
      options: { defaultPath: `${b.home}/Downloads/quenoly_database.json` },
    })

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

  it("a restore brings back the archive's font size and language after the restart, and a clear empties the store", async () => {
    const source = await bench.startBridge()
    await seed(source)
    await source.call('settings_update_font_size', { size: '18px' })
    await source.call('settings_update_lang', { lang: 'pl' })
    const archive = join(source.home, 'archive.json')
    writeFileSync(archive, (await source.call('settings_export_storage')).value as string)
    await source.stop()

    const b = await bench.startBridge()
    const driver = await bench.driverFor()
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
    await waitText(driver, 'h1', (t) => t === 'Ustawienia')

    await click(driver, '[data-clear]')
    await driver
      .wait(
        until.elementLocated(
          By.xpath("//button[normalize-space(.)='Akceptuj' or normalize-space(.)='Accept']"),
        ),
        UI_WAIT,
      )
      .click()
    expect(await b.ended(UI_WAIT)).toBe(RESTART_STATUS)
    await b.start(b.port)
    await driver.get(b.url('/'))
    await driver.wait(until.elementLocated(By.css('main.connect-page[data-loaded]')), UI_WAIT)
    expect(await listed(driver)).toEqual([])
    expect(await b.call('settings_get_lang')).toEqual({ ok: true, value: null })
    expect(await b.call('settings_get_font_size')).toEqual({ ok: true, value: '14px' })
  })
})

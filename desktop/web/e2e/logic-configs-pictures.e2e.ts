// Pictures of the operation modes and schedules page against the simulated
// hub in every look: the sections, the new-schedule and duplicate-mode dialogs
// and the schedule editor at two scales.
import { describe, expect, it } from 'vitest'
import { By, Key, until } from 'selenium-webdriver'
import {
  click,
  countAt,
  expectIconsDrawn,
  expectOneRow,
  HubBench,
  lacks,
  LOOKS,
  screenshot,
  settled,
  UI_WAIT,
} from './harness'
import {
  chooseOption,
  editorSel,
  hubState,
  openEditor,
  openPage,
  showSection,
  typeAndEnter,
} from './logic-configs-bench'
import { signedInPages } from './signed-in'

const miniBrowser = process.env.QNLY_MINIBROWSER

describe.skipIf(lacks({ ...HubBench.programs, QNLY_MINIBROWSER: miniBrowser }))(
  'pictures of the operation modes and schedules page',
  () => {
    const start = signedInPages('qnly-logic-configs-shots-')

    it.each(LOOKS)('pictures of the sections, the dialogs and the editor in %s, %s', async (lang, scheme) => {
      const { bench, driver } = await start()
      expect(await bench.bridge.call('settings_update_lang', { lang })).toEqual({ ok: true, value: null })
      await openPage(driver, bench, { 'qnly-color-scheme': scheme })
      const look = `logic-configs-${lang}-${scheme}`
      await settled(driver)
      screenshot(`${look}-schedules`)

      await click(driver, '[data-panel="schedules"] [data-add]')
      await driver.wait(until.elementLocated(By.css('[data-dialog="new-schedule"] [data-name]')), UI_WAIT)
      await settled(driver)
      screenshot(`${look}-new-schedule`)
      await driver.actions().sendKeys(Key.ESCAPE).perform()
      await driver.wait(async () => (await countAt(driver, '[data-dialog="new-schedule"]')) === 0, UI_WAIT)

      await openEditor(driver, 'Heating')
      await settled(driver)
      screenshot(`${look}-editor-1h`)
      await expectOneRow(driver, `${editorSel} .buttons`, 2)
      await chooseOption(driver, `${editorSel} [data-scale]`, '15m')
      await driver.wait(async () => (await countAt(driver, `${editorSel} .axis-cell`)) === 96, UI_WAIT)
      await settled(driver)
      screenshot(`${look}-editor-15m`)
      await click(driver, `${editorSel} [data-cancel]`)
      await driver.wait(async () => (await countAt(driver, editorSel)) === 0, UI_WAIT)

      await showSection(driver, 'modes')
      await settled(driver)
      screenshot(`${look}-modes`)
      await click(driver, '[data-panel="modes"] tbody tr [data-delete]')
      await expectIconsDrawn(driver, '.p-confirmpopup .pi-check', 1)
      await settled(driver)
      screenshot(`${look}-delete-mode`)
      await click(driver, '.p-confirmpopup .p-confirmpopup-reject-button')
      await driver.wait(async () => (await countAt(driver, '.p-confirmpopup')) === 0, UI_WAIT)
      await click(driver, '[data-panel="modes"] [data-add]')
      const name = await driver.wait(
        until.elementLocated(By.css('[data-dialog="new-mode"] [data-name]')),
        UI_WAIT,
      )
      await driver.wait(
        async () =>
          (await driver.executeScript(() => document.activeElement?.hasAttribute('data-name'))) === true,
        UI_WAIT,
      )
      await typeAndEnter(name, 'Home')
      await driver.wait(until.elementLocated(By.css('[data-dialog="new-mode"] [data-error]')), UI_WAIT)
      await settled(driver)
      screenshot(`${look}-new-mode-duplicate`)
      await driver.actions().sendKeys(Key.ESCAPE).perform()
      expect((await hubState(bench)).modes).toHaveLength(3)
    })
  },
)

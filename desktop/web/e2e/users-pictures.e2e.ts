// Pictures of the users page against the simulated hub, in each language and
// scheme: the five sections and the new-user, details, token and group dialogs.
import { describe, expect, it } from 'vitest'
import { By, until } from 'selenium-webdriver'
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
import { open, signedInForFile } from './module-bench'
import { closeDialog, inRow } from './users-bench'

const miniBrowser = process.env.QNLY_MINIBROWSER

describe.skipIf(lacks({ ...HubBench.programs, QNLY_MINIBROWSER: miniBrowser }))(
  'pictures of the users page',
  () => {
    const shown = signedInForFile('qnly-users-shots-', miniBrowser!)

    it.each(LOOKS)('sections and dialogs in %s, %s', async (lang, scheme) => {
      const { bench, driver } = shown
      expect(await bench.bridge.call('settings_update_lang', { lang })).toEqual({ ok: true, value: null })
      await open(driver, bench, '/users', { 'qnly-color-scheme': scheme, 'qnly-lang': lang })
      await driver.wait(until.elementLocated(By.css('[data-table="users"] tbody tr')), UI_WAIT)
      for (const section of ['users', 'groups', 'labels', 'roles', 'perms']) {
        await click(driver, `[data-section="${section}"]`)
        await driver.wait(until.elementLocated(By.css(`[data-table="${section}"] tbody tr`)), UI_WAIT)
        await settled(driver)
        screenshot(`users-${lang}-${scheme}-${section}`)
      }
      await click(driver, '[data-section="users"]')
      await click(driver, '[data-add]')
      await click(driver, '[data-new="user"] [data-save]')
      await settled(driver)
      screenshot(`users-${lang}-${scheme}-new-user`)
      await expectOneRow(driver, '[data-new="user"] .p-dialog-footer', 2)
      await closeDialog(driver, '[data-new="user"]')

      await (await inRow(driver, 'guest', 'data-details')).click()
      await click(driver, '[data-user-dialog] [data-edit]')
      await settled(driver)
      screenshot(`users-${lang}-${scheme}-user-details`)
      await expectOneRow(driver, '[data-user-dialog] .edit-buttons', 2)
      await closeDialog(driver, '[data-user-dialog]')

      await (await inRow(driver, 'guest', 'data-token')).click()
      await click(driver, '[data-generate]')
      await driver.wait(until.elementLocated(By.css('[data-qr]')), UI_WAIT)
      await settled(driver)
      screenshot(`users-${lang}-${scheme}-token`)
      await expectOneRow(driver, '[data-token-dialog] .buttons', 2)
      await closeDialog(driver, '[data-token-dialog]')

      await click(driver, '[data-section="groups"]')
      await click(driver, "[data-table='groups'] tbody tr:nth-child(2) [data-details]")
      await click(driver, '[data-group-dialog] [data-edit]')
      await click(driver, '[data-limit]')
      await settled(driver)
      screenshot(`users-${lang}-${scheme}-group-details`)
      await expectOneRow(driver, '[data-group-dialog] .edit-buttons', 2)
      await closeDialog(driver, '[data-group-dialog]')

      // The delete confirmation's warning and check icons come from the kit's icon font.
      await click(driver, '[data-section="users"]')
      await (await inRow(driver, 'guest', 'data-delete')).click()
      await expectIconsDrawn(driver, '.p-confirmpopup .pi-exclamation-triangle, .p-confirmpopup .pi-check', 2)
      await settled(driver)
      screenshot(`users-${lang}-${scheme}-delete`)
      await click(driver, '.p-confirmpopup .p-confirmpopup-reject-button')
      await driver.wait(async () => (await countAt(driver, '.p-confirmpopup')) === 0, UI_WAIT)
    })
  },
)

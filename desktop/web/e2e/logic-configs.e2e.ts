// The operation modes and schedules page against the simulated hub: the
// seeded lists, changes that reach the hub, an entry drawn with the pointer and
// moved with the keyboard, and a refused save.
import { describe, expect, it } from 'vitest'
import { By, Key, until } from 'selenium-webdriver'
import {
  click,
  countAt,
  dialogsShown,
  eventually,
  HubBench,
  lacks,
  screenshot,
  settled,
  toast,
  UI_WAIT,
} from './harness'
import {
  cell,
  editorSel,
  hubState,
  item,
  openEditor,
  openPage,
  rowNames,
  showSection,
  typeAndEnter,
} from './logic-configs-bench'
import { signedInPages } from './signed-in'

const miniBrowser = process.env.QNLY_MINIBROWSER

describe.skipIf(lacks({ ...HubBench.programs, QNLY_MINIBROWSER: miniBrowser }))(
  'the operation modes and schedules page with the simulated hub',
  () => {
    const start = signedInPages('qnly-logic-configs-e2e-')

    it('adds, renames and deletes operation modes on the hub', async () => {
      const { bench, driver } = await start()
      await openPage(driver, bench)
      expect(await rowNames(driver)).toEqual(['Garden lights', 'Heating'])
      await showSection(driver, 'modes')
      expect(await rowNames(driver)).toEqual(['Away', 'Home', 'Night'])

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
      await typeAndEnter(name, 'Holiday')
      await driver.wait(async () => (await rowNames(driver)).includes('Holiday'), UI_WAIT)
      // The closing dialog's mask takes clicks until it has faded.
      await driver.wait(async () => (await countAt(driver, '.p-dialog-mask')) === 0, UI_WAIT)
      const holiday = (await hubState(bench)).modes.find((m) => m.n === 'Holiday')
      expect(holiday).toBeDefined()

      const row = await driver.findElement(By.xpath("//tr[td[1][normalize-space(.)='Holiday']]"))
      await row.findElement(By.css('[data-edit]')).click()
      await driver.wait(until.elementLocated(By.css('[data-dialog="rename"]')), UI_WAIT)
      await dialogsShown(driver)
      await click(driver, '[data-dialog="rename"] .editable-display')
      const field = await driver.wait(
        until.elementLocated(By.css('[data-dialog="rename"] .editable-edit input')),
        UI_WAIT,
      )
      await field.sendKeys(
        Key.END,
        ...Array<string>('Holiday'.length).fill(Key.BACK_SPACE),
        'Vacation',
        Key.ENTER,
      )
      await driver.wait(async () => (await rowNames(driver)).includes('Vacation'), UI_WAIT)
      expect(
        await eventually(
          async () => (await hubState(bench)).modes.find((m) => m.i === holiday!.i)?.n,
          'Vacation',
        ),
      ).toBe('Vacation')
      await driver.findElement(By.css('[data-dialog="rename"] .p-dialog-close-button')).click()
      await driver.wait(async () => (await countAt(driver, '.p-dialog-mask')) === 0, UI_WAIT)

      const vacation = await driver.findElement(By.xpath("//tr[td[1][normalize-space(.)='Vacation']]"))
      await vacation.findElement(By.css('[data-delete]')).click()
      await (
        await driver.wait(
          until.elementLocated(
            By.xpath("//*[contains(@class,'p-confirmpopup')]//button[normalize-space(.)='Delete']"),
          ),
          UI_WAIT,
        )
      ).click()
      await driver.wait(async () => !(await rowNames(driver)).includes('Vacation'), UI_WAIT)
      expect((await hubState(bench)).modes.map((m) => m.n).sort()).toEqual(['Away', 'Home', 'Night'])
      expect(await bench.hub.requests()).toEqual(
        expect.arrayContaining(['PUT /v1/modes 201', 'PATCH /v1/modes 204', 'DELETE /v1/modes 204']),
      )
    })

    it("saves an entry drawn with the pointer, moved with the keyboard and dragged into the hub's schedule", async () => {
      const { bench, driver } = await start()
      await openPage(driver, bench)
      await openEditor(driver, 'Heating')
      expect(await driver.findElement(By.css(`${editorSel} .p-dialog-title`)).getText()).toBe(
        'Schedule edit - Heating (Climate)',
      )
      // Rows: Night (3), then Home (1); the seeded entries are Comfort and Protection.
      await item(driver, 'Comfort, 06:00–22:00')
      await item(driver, 'Protection, 00:00–06:00')

      await driver
        .actions()
        .move({ origin: cell(driver, 1, 2) })
        .press()
        .move({ origin: cell(driver, 1, 4) })
        .release()
        .perform()
      const drawn = await item(driver, 'Comfort, 02:00–05:00')
      await drawn.click()
      await driver.wait(until.elementLocated(By.css(`${editorSel} #entry-start`)), UI_WAIT)
      await driver.actions().sendKeys(Key.ARROW_RIGHT).perform()
      const moved = await item(driver, 'Comfort, 03:00–06:00')
      // Dragged slowly two cells on, it settles without coasting and keeps its length.
      await driver
        .actions()
        .move({ origin: moved })
        .press()
        .move({ origin: moved, x: 80, duration: 1500 })
        .pause(500)
        .release()
        .perform()
      await item(driver, 'Comfort, 05:00–08:00')
      await settled(driver)
      screenshot('logic-configs-en-editor-drawn')

      await click(driver, `${editorSel} [data-save]`)
      await driver.wait(async () => (await countAt(driver, editorSel)) === 0, UI_WAIT)
      const heating = (await hubState(bench)).schedules.find((s) => s.n === 'Heating')!
      expect(heating.m).toEqual([3, 1])
      expect(heating.e).toContainEqual(
        expect.objectContaining({ m: 1, st: 18000, et: 28800, a: false, t: 1, v: 0 }),
      )
      expect(heating.e).toContainEqual(
        expect.objectContaining({ i: 1, m: 1, st: 21600, et: 79200, t: 1, v: 215 }),
      )
      expect(await bench.hub.requests()).toContain('PATCH /v1/schedules 204')
    })

    it('keeps the editor open with a toast when the hub refuses the schedule', async () => {
      const { bench, driver } = await start()
      await openPage(driver, bench)
      await openEditor(driver, 'Garden lights')
      await bench.hub.call('POST', '/fault', { route: 'PATCH /v1/schedules', kind: 'status', status: 500 })
      await click(driver, `${editorSel} [data-save]`)
      expect(await toast(driver, 'Internal Server Error')).toBeTruthy()
      expect(await driver.findElements(By.css(`${editorSel} .scheduler-body`))).toHaveLength(1)
      expect(await bench.hub.requests()).toContain('PATCH /v1/schedules 500')
    })
  },
)

// Pictures of the logic page against the simulated hub in every look: the
// hub's logic restored onto the canvas, the three dialogs, and the side panel
// of a block whose settings are faulty.
import { describe, expect, it } from 'vitest'
import { By, Key, until, type WebDriver } from 'selenium-webdriver'
import { click, countAt, HubBench, lacks, LOOKS, pageInvoke, screenshot, settled, UI_WAIT } from './harness'
import { open } from './module-bench'
import { signedInPages } from './signed-in'

const miniBrowser = process.env.QNLY_MINIBROWSER

const closed = (driver: WebDriver, name: string) =>
  driver.wait(
    async () =>
      (await countAt(driver, `[data-dialog="${name}"]`)) === 0 &&
      (await countAt(driver, '.p-dialog-mask')) === 0,
    UI_WAIT,
    `the ${name} dialog to close`,
  )

describe.skipIf(lacks({ ...HubBench.programs, QNLY_MINIBROWSER: miniBrowser }))(
  'pictures of the logic page',
  () => {
    const start = signedInPages('qnly-logic-shots-')

    it.each(LOOKS)('pictures of the page, its dialogs and a faulty block in %s, %s', async (lang, scheme) => {
      const { bench, driver } = await start()
      expect(await bench.bridge.call('settings_update_lang', { lang })).toEqual({ ok: true, value: null })
      await open(driver, bench, '/logic', { 'qnly-color-scheme': scheme })
      await driver.wait(until.elementLocated(By.css('.logic-canvas .nodeweave')), UI_WAIT, 'the canvas')
      // The hub's deployed logic becomes the local one; the page shows it when opened again.
      expect(await pageInvoke(driver, 'logic_get')).toEqual({ ok: null })
      await open(driver, bench, '/logic', { 'qnly-color-scheme': scheme })
      await driver.wait(
        async () => (await countAt(driver, '.logic-canvas .nodeweave-node')) === 3,
        UI_WAIT,
        "the hub's three blocks",
      )
      await driver.wait(
        async () => (await countAt(driver, '.logic-canvas svg.connection')) === 2,
        UI_WAIT,
        "the hub's two links",
      )
      const look = `logic-${lang}-${scheme}`
      await click(driver, '[data-action="fit"]')
      await settled(driver)
      screenshot(`${look}-page`)

      // Each dialog: opened by its button, pictured once its content is there, closed.
      const dialogs: [string, string, string, (driver: WebDriver) => Promise<void>][] = [
        [
          'add',
          'add-block',
          '[data-descriptor="threshold"]',
          async () => {
            const row = await driver.findElement(
              By.css('[data-dialog="add-block"] [data-descriptor="threshold"]'),
            )
            await driver.executeScript((el: HTMLElement) => el.scrollIntoView({ block: 'center' }), row)
            await driver.actions().move({ origin: row }).perform()
            await driver.wait(
              until.elementLocated(By.css('[data-dialog="add-block"] [data-action="use-block"]')),
              UI_WAIT,
              'the preview',
            )
          },
        ],
        [
          'import',
          'import-blocks',
          '[data-block-id]',
          async () => {
            // The pointer leaves the button it pressed, and its tooltip with it.
            await driver
              .actions()
              .move({
                origin: await driver.findElement(By.css('[data-dialog="import-blocks"] [data-search]')),
              })
              .perform()
            await driver.wait(
              async () => (await countAt(driver, '.p-tooltip')) === 0,
              UI_WAIT,
              "the button's tooltip to leave",
            )
          },
        ],
        ['groups', 'groups', '[data-groups-editor] [data-room]', async () => {}],
      ]
      for (const [button, name, content, ready] of dialogs) {
        await click(driver, `[data-action="${button}"]`)
        await driver.wait(
          until.elementLocated(By.css(`[data-dialog="${name}"] ${content}`)),
          UI_WAIT,
          `the ${name} dialog's content`,
        )
        await ready(driver)
        await settled(driver)
        screenshot(`${look}-${name}`)
        await driver.actions().sendKeys(Key.ESCAPE).perform()
        await closed(driver, name)
      }

      // A relay bound to nothing: the panel asks for its module and register.
      await (await driver.findElement(By.css('[data-action="add"]'))).sendKeys(Key.ENTER)
      const relay = await driver.wait(
        until.elementLocated(By.css('[data-dialog="add-block"] [data-descriptor="relay"]')),
        UI_WAIT,
        'the relay row',
      )
      await driver.executeScript((el: HTMLElement) => el.scrollIntoView({ block: 'center' }), relay)
      await relay.sendKeys(Key.ENTER)
      await driver.wait(
        async () => (await countAt(driver, '.logic-canvas .nodeweave-node')) === 4,
        UI_WAIT,
        'the unbound relay',
      )
      await closed(driver, 'add-block')
      const nodes = await driver.findElements(By.css('.logic-canvas .nodeweave-node.block-output'))
      const ids = await Promise.all(nodes.map((n) => n.getAttribute('id')))
      const added = nodes[ids.indexOf(ids.find((i) => i !== 'node-5b0c7c1e-2f0a-4d1b-9c55-1a2b3c4d5e63')!)]!
      await added.findElement(By.css('.nodeweave_content_node')).click()
      await driver.wait(
        until.elementLocated(By.css('.block-side-panel [data-field="module"]')),
        UI_WAIT,
        "the relay's properties",
      )
      await settled(driver)
      screenshot(`${look}-faulty-block`)
    })
  },
)

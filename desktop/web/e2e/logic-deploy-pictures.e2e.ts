// Pictures of the logic page's configuration actions against the simulated
// hub, in each language and scheme: the simulation running, the Deploy menu,
// a deployment done and one refused, and the wait while an import applies.
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { By, until } from 'selenium-webdriver'
import { countAt, HubBench, lacks, LOOKS, screenshot, settled, UI_WAIT } from './harness'
import {
  acceptConfirmation,
  chooseMenu,
  CONSTANT,
  press,
  restoreFromHub,
  stepStates,
  THRESHOLD,
} from './logic-deploy-bench'
import { open, signedInForFile } from './module-bench'

const miniBrowser = process.env.QNLY_MINIBROWSER

describe.skipIf(lacks({ ...HubBench.programs, QNLY_MINIBROWSER: miniBrowser }))(
  "pictures of the logic page's configuration actions",
  () => {
    const shown = signedInForFile('qnly-logic-deploy-shots-', miniBrowser!)

    it.each(LOOKS)('simulation, menu, deployments and import in %s, %s', async (lang, scheme) => {
      const { bench, driver } = shown
      const name = (what: string) => `logic-deploy-${lang}-${scheme}-${what}`
      expect(await bench.bridge.call('settings_update_lang', { lang })).toEqual({ ok: true, value: null })
      await open(driver, bench, '/logic', { 'qnly-color-scheme': scheme, 'qnly-lang': lang })
      await driver.wait(until.elementLocated(By.css('[data-deploy]')), UI_WAIT, 'the Deploy button')
      // The first look restores the hub's chain; the local copy stays for the others.
      if (lang === LOOKS[0]![0] && scheme === LOOKS[0]![1]) await restoreFromHub(driver)
      await driver.wait(
        until.elementLocated(By.css(`#node-${CONSTANT} .nw-block-view`)),
        UI_WAIT,
        'the chain drawn',
      )
      const waitToasts = () =>
        driver.wait(async () => (await countAt(driver, '.p-toast-message')) === 0, UI_WAIT, 'the toasts gone')
      await waitToasts()

      await press(driver, '[data-action="simulation"]', 'the simulation button')
      await driver.wait(
        until.elementLocated(By.css(`#node-${THRESHOLD} .channel-label-container-output .nw-lamp-on`)),
        UI_WAIT,
        "the threshold's lamp lit",
      )
      await settled(driver)
      screenshot(name('simulation'))
      await press(driver, '[data-action="simulation"]', 'the simulation button')
      await driver.wait(
        async () =>
          (await countAt(driver, `#node-${THRESHOLD} .channel-label-container-output .nw-lamp`)) === 0,
        UI_WAIT,
        'the simulation stopped',
      )

      await press(driver, '[data-deploy-menu]', 'the menu button')
      await driver.wait(until.elementLocated(By.css('[data-menu-action="clear"]')), UI_WAIT, 'the menu open')
      await settled(driver)
      screenshot(name('menu'))
      await press(driver, '[data-deploy-menu]', 'the menu button')
      await driver.wait(
        async () => (await countAt(driver, '[data-menu-action]')) === 0,
        UI_WAIT,
        'the menu closed',
      )

      const deploy = async (want: (states: string[]) => boolean, what: string) => {
        await press(driver, '[data-deploy]', 'the Deploy button')
        await acceptConfirmation(driver)
        await driver.wait(async () => want(await stepStates(driver)), UI_WAIT, what)
        await driver.wait(
          async () =>
            (await driver.findElement(By.css('[data-deploy-close]')).getAttribute('disabled')) === null,
          UI_WAIT,
          'Close enabled',
        )
        await settled(driver)
      }
      await deploy((s) => s.every((x) => x === 'Completed'), 'the deployment done')
      screenshot(name('deploy-done'))
      await press(driver, '[data-deploy-close]', 'Close')
      await driver.wait(
        async () => (await countAt(driver, '[data-step]')) === 0,
        UI_WAIT,
        'the deploy dialog closed',
      )
      await waitToasts()

      await bench.hub.call('POST', '/fault', {
        route: 'POST /v1/config/deploy/blocks',
        kind: 'status',
        status: 500,
      })
      await deploy((s) => s[1] === 'Failure', 'the upload refused')
      screenshot(name('deploy-failed'))
      await press(driver, '[data-deploy-close]', 'Close')
      await driver.wait(
        async () => (await countAt(driver, '[data-step]')) === 0,
        UI_WAIT,
        'the deploy dialog closed',
      )
      await waitToasts()

      // The import is held back in the page until the picture is taken.
      const file = join(bench.home, `logic-${lang}-${scheme}.json`)
      await bench.bridge.call('bridge_dialog_answer', { answer: file })
      await chooseMenu(driver, 'export')
      await driver.wait(until.elementLocated(By.css('.p-toast-message-success')), UI_WAIT, 'the export done')
      await driver.executeScript(() => {
        const w = window as unknown as {
          __release?: () => void
          __qnlyBridge: { invoke: (n: string, a?: unknown) => Promise<unknown> }
        }
        const bridge = w.__qnlyBridge
        const invoke = bridge.invoke.bind(bridge)
        bridge.invoke = (n: string, a?: unknown) =>
          n === 'logic_set_full_config'
            ? new Promise<void>((r) => (w.__release = r)).then(() => invoke(n, a))
            : invoke(n, a)
      })
      await bench.bridge.call('bridge_dialog_answer', { answer: file })
      await chooseMenu(driver, 'import')
      await acceptConfirmation(driver)
      await driver.wait(until.elementLocated(By.css('[data-import-wait]')), UI_WAIT, 'the import wait shown')
      await settled(driver)
      screenshot(name('import-wait'))
      await driver.executeScript(() => (window as unknown as { __release: () => void }).__release())
      await driver.wait(
        async () => (await countAt(driver, '[data-import-wait]')) === 0,
        UI_WAIT,
        'the import wait hidden',
      )
    })
  },
)

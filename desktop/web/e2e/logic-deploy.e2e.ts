// The logic page's configuration actions against the simulated hub: restore
// of the hub's chain, the local simulation on it, deployment in its four
// steps (and a refused upload), and export, clear and import through the
// bridge's dialogs, which answer what the test queued.
import { readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { By, Key, until, type WebDriver } from 'selenium-webdriver'
import { countAt, eventually, HubBench, lacks, toast, UI_WAIT, waitText } from './harness'
import {
  acceptConfirmation,
  chooseMenu,
  press,
  CONSTANT,
  hubLogic,
  openLogic,
  restoreFromHub,
  RELAY,
  stepStates,
  THRESHOLD,
} from './logic-deploy-bench'
import { signedInPages } from './signed-in'

const miniBrowser = process.env.QNLY_MINIBROWSER

interface FullConfig {
  groups: { name: string; blocks: { block_id: string; pos_x: number; pos_y: number }[] }[]
  blocks: { id: string; name: string; config?: Record<string, string> }[]
  links: unknown[]
}

// The backend lists blocks and links in no particular order.
const byId = <T extends { id: string }>(list: T[]) => [...list].sort((a, b) => a.id.localeCompare(b.id))
const byText = (list: unknown[]) => list.map((x) => JSON.stringify(x)).sort()

// Types a value into the selected Constant's value field and leaves it.
async function setValue(driver: WebDriver, value: string) {
  const field = await driver.wait(
    until.elementLocated(By.css('[data-config="value"] input')),
    UI_WAIT,
    "the constant's value field",
  )
  const shown = (await field.getAttribute('value')) ?? ''
  await field.sendKeys(Key.END, ...Array<string>(shown.length).fill(Key.BACK_SPACE), value)
  await driver.wait(
    async () => ((await field.getAttribute('value')) ?? '').startsWith(value),
    UI_WAIT,
    `the value field showing ${value}`,
  )
  await field.sendKeys(Key.TAB)
}

// The Constant's value in the local configuration, once it is `want` (or the last seen).
const constantValue = (bench: HubBench, want: string) =>
  eventually(
    async () =>
      ((await bench.bridge.call('logic_get_full_config')).value as FullConfig).blocks.find(
        (b) => b.id === CONSTANT,
      )?.config?.value,
    want,
  )

const DEPLOY_ROUTES = /^(POST|PUT) \/v1\/config\/deploy\//

describe.skipIf(lacks({ ...HubBench.programs, QNLY_MINIBROWSER: miniBrowser }))(
  "the logic page's configuration actions with the simulated hub",
  () => {
    const start = signedInPages('qnly-logic-deploy-e2e-')

    it("restores the hub's chain and simulates it: the threshold's lamp, its link's dot and the relay light up, and stopping hides them", async () => {
      const { bench, driver } = await start()
      await openLogic(driver, bench)
      await restoreFromHub(driver)
      for (const id of [CONSTANT, THRESHOLD, RELAY])
        await driver.wait(
          until.elementLocated(By.css(`#node-${id} .nw-block-view`)),
          UI_WAIT,
          `the restored block ${id} drawn`,
        )
      expect(await driver.findElement(By.css('[role="tab"][aria-selected="true"]')).getText()).toBe('Hall')

      // The dot runs for a moment only: the page notes whenever one is running.
      await driver.executeScript(() => {
        const w = window as unknown as { __dotRuns: number }
        w.__dotRuns = 0
        new MutationObserver(() => {
          if (document.querySelector('[data-canvas] svg.connection circle.run')) w.__dotRuns++
        }).observe(document.querySelector('[data-canvas]')!, {
          subtree: true,
          childList: true,
          attributes: true,
          attributeFilter: ['class'],
        })
      })
      await press(driver, '[data-action="simulation"]', 'the simulation button')
      const thresholdLamp = `#node-${THRESHOLD} .channel-label-container-output .nw-lamp`
      await driver.wait(
        until.elementLocated(By.css(`${thresholdLamp}.nw-lamp-on`)),
        UI_WAIT,
        "the threshold's output lamp lit",
      )
      await driver.wait(
        until.elementLocated(By.css(`#node-${RELAY} .nw-lamp-register.nw-lamp-on`)),
        UI_WAIT,
        "the relay's lamp lit",
      )
      expect(
        await driver.executeScript(() => (window as unknown as { __dotRuns: number }).__dotRuns),
      ).toBeGreaterThan(0)
      expect(await driver.findElement(By.css('[data-action="simulation"]')).getAttribute('aria-label')).toBe(
        'Stop simulation',
      )

      await press(driver, '[data-action="simulation"]', 'the simulation button')
      await driver.wait(
        async () => (await countAt(driver, thresholdLamp)) === 0,
        UI_WAIT,
        "the threshold's lamp hidden after the stop",
      )
      expect(await driver.findElement(By.css('[data-action="simulation"]')).getAttribute('aria-label')).toBe(
        'Start simulation',
      )
    })

    it('deploys an edited constant in four steps, and a refused upload stops at its step with the hub unchanged', async () => {
      const { bench, driver } = await start()
      await openLogic(driver, bench)
      await restoreFromHub(driver)
      await driver.wait(
        until.elementLocated(By.css(`#node-${CONSTANT} .nw-block-view`)),
        UI_WAIT,
        'the constant drawn',
      )
      await driver.findElement(By.css(`#node-${CONSTANT} .nw-block-title`)).click()
      await waitText(driver, '[data-props-title]', (t) => t.includes('Set point'))
      await setValue(driver, '10')
      expect(await constantValue(bench, '10')).toBe('10')

      const before = (await bench.hub.requests()).length
      await press(driver, '[data-deploy]', 'the Deploy button')
      await acceptConfirmation(driver)
      await driver.wait(
        async () => (await stepStates(driver)).every((s) => s === 'Completed'),
        UI_WAIT,
        'all four steps completed',
      )
      const sent = (await bench.hub.requests()).slice(before).filter((r) => DEPLOY_ROUTES.test(r))
      expect(sent).toEqual([
        'POST /v1/config/deploy/start 204',
        'POST /v1/config/deploy/blocks 204',
        'PUT /v1/config/deploy/program 204',
        'PUT /v1/config/deploy/program 204',
        'PUT /v1/config/deploy/program 204',
        'POST /v1/config/deploy/end 204',
      ])
      expect((await hubLogic(bench)).blocks.find((b) => b.id === CONSTANT)?.config?.value).toBe('10')
      await press(driver, '[data-deploy-close]', "the deploy dialog's Close")
      await driver.wait(
        async () => (await countAt(driver, '.p-dialog-mask')) === 0,
        UI_WAIT,
        'the deploy dialog closed',
      )

      await setValue(driver, '12')
      expect(await constantValue(bench, '12')).toBe('12')
      await bench.hub.call('POST', '/fault', {
        route: 'POST /v1/config/deploy/blocks',
        kind: 'status',
        status: 500,
      })
      const again = (await bench.hub.requests()).length
      await press(driver, '[data-deploy]', 'the Deploy button')
      await acceptConfirmation(driver)
      await driver.wait(
        async () => (await stepStates(driver))[1] === 'Failure',
        UI_WAIT,
        'the upload step failed',
      )
      expect(await stepStates(driver)).toEqual(['Completed', 'Failure', 'Pending', 'Pending'])
      await driver.wait(
        until.elementLocated(By.css('[data-deploy-error]')),
        UI_WAIT,
        "the failed step's error box",
      )
      expect((await bench.hub.requests()).slice(again).filter((r) => DEPLOY_ROUTES.test(r))).toEqual([
        'POST /v1/config/deploy/start 204',
        'POST /v1/config/deploy/blocks 500',
      ])
      expect((await hubLogic(bench)).blocks.find((b) => b.id === CONSTANT)?.config?.value).toBe('10')
    })

    it('exports the configuration byte for byte, clears it, imports it back whole, and refuses a file that is no JSON', async () => {
      const { bench, driver } = await start()
      await openLogic(driver, bench)
      await restoreFromHub(driver)
      await driver.wait(
        until.elementLocated(By.css(`#node-${RELAY} .nw-block-view`)),
        UI_WAIT,
        'the restored chain drawn',
      )
      const b = bench.bridge

      const file = join(bench.home, 'logic-export.json')
      await b.call('bridge_dialog_answer', { answer: file })
      await chooseMenu(driver, 'export')
      expect(await toast(driver, 'QHub configuration save successfully')).toContain('Configuration export')
      const full = (await b.call('logic_get_full_config')).value as FullConfig
      expect(readFileSync(file, 'utf8')).toBe(JSON.stringify(full))
      const asked = (await b.call('bridge_dialog_requests')).value as {
        command: string
        options: { defaultPath?: string; filters?: unknown }
      }[]
      expect(asked.at(-1)).toEqual({
        command: 'save',
        options: { defaultPath: `${bench.home}/Downloads/logic.json` },
      })

      await chooseMenu(driver, 'clear')
      await acceptConfirmation(driver)
      await driver.wait(
        async () =>
          (await driver.findElement(By.css('[role="tab"][aria-selected="true"]')).getText()) === 'Group #0',
        UI_WAIT,
        'the one new room chosen',
      )
      expect(await countAt(driver, '[role="tab"]')).toBe(1)
      expect(await countAt(driver, '[data-canvas] .nw-block-view')).toBe(0)

      await b.call('bridge_dialog_answer', { answer: file })
      await chooseMenu(driver, 'import')
      await acceptConfirmation(driver)
      await toast(driver, 'Qhub configuration restored successfully')
      await driver.wait(
        until.elementLocated(By.css(`#node-${RELAY} .nw-block-view`)),
        UI_WAIT,
        'the imported chain drawn',
      )
      const imported = (await b.call('logic_get_full_config')).value as FullConfig
      expect(imported.groups.map((g) => [g.name, g.blocks])).toEqual(
        full.groups.map((g) => [g.name, g.blocks]),
      )
      expect(byId(imported.blocks)).toEqual(byId(full.blocks))
      expect(byText(imported.links)).toEqual(byText(full.links))
      const opened = (await b.call('bridge_dialog_requests')).value as { command: string; options: unknown }[]
      expect(opened.at(-1)).toEqual({
        command: 'open',
        options: {
          multiple: false,
          directory: false,
          filters: [{ name: 'Configuration', extensions: ['json'] }],
        },
      })

      const broken = join(bench.home, 'broken.json')
      writeFileSync(broken, 'this is no configuration')
      await b.call('bridge_dialog_answer', { answer: broken })
      await chooseMenu(driver, 'import')
      await acceptConfirmation(driver)
      await driver.wait(
        async () => (await countAt(driver, '[data-import-wait]')) === 0,
        UI_WAIT,
        'the wait dialog hidden after the refusal',
      )
      await driver.wait(
        until.elementLocated(
          By.xpath("//*[contains(@class,'p-toast-message-error')][.//*[normalize-space(.)='Restore']]"),
        ),
        UI_WAIT,
        'the "Restore" error toast',
      )
      expect((await b.call('logic_get_full_config')).value as FullConfig).toEqual(imported)
      expect(await countAt(driver, '[data-canvas] .nw-block-view')).toBe(3)
    })
  },
)

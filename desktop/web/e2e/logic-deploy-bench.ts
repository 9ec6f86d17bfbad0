// What the logic page's action tests share: the hub's seeded chain, the page
// opened and restored from the hub, the menu, the confirmation and the
// deploy dialog's steps as the page shows them.
import { By, until, type WebDriver } from 'selenium-webdriver'
import { countAt, type HubBench, toast, UI_WAIT } from './harness'
import { open } from './module-bench'

// The seed's Constant → Threshold → Relay in the room "Hall".
export const CONSTANT = '5b0c7c1e-2f0a-4d1b-9c55-1a2b3c4d5e61'
export const THRESHOLD = '5b0c7c1e-2f0a-4d1b-9c55-1a2b3c4d5e62'
export const RELAY = '5b0c7c1e-2f0a-4d1b-9c55-1a2b3c4d5e63'

export interface HubLogic {
  groups: { name: string }[]
  blocks: { id: string; config?: Record<string, string> }[]
  links: unknown[]
}

export const hubLogic = async (bench: HubBench) =>
  ((await bench.hub.call('GET', '/state')) as { logic: HubLogic }).logic

export async function openLogic(driver: WebDriver, bench: HubBench) {
  await open(driver, bench, '/logic')
  await driver.wait(until.elementLocated(By.css('[data-deploy]')), UI_WAIT, "the logic page's Deploy button")
}

// Accept is the confirmation's last button, in every language.
export async function acceptConfirmation(driver: WebDriver) {
  const accept = await driver.wait(
    until.elementLocated(By.css('[role="alertdialog"] .buttons > button:last-child')),
    UI_WAIT,
    "the confirmation's Accept",
  )
  await accept.click()
  await driver.wait(
    async () => (await countAt(driver, '[role="alertdialog"]')) === 0,
    UI_WAIT,
    'the confirmation closed',
  )
}

// A click that toasts lying over the target cannot take: the page's load may
// post some (top right, where the menu's button is) while the test goes on.
export async function press(driver: WebDriver, css: string, what: string) {
  const target = await driver.wait(until.elementLocated(By.css(css)), UI_WAIT, what)
  await driver.wait(until.elementIsVisible(target), UI_WAIT, `${what} shown`)
  await driver.executeScript((e: HTMLElement) => e.click(), target)
}

// One entry of the Deploy button's menu: restore, import, export or clear.
export async function chooseMenu(driver: WebDriver, action: 'restore' | 'import' | 'export' | 'clear') {
  await press(driver, '[data-deploy-menu]', 'the menu button')
  await press(driver, `[data-menu-action="${action}"]`, `the menu entry ${action}`)
}

export async function restoreFromHub(driver: WebDriver) {
  await chooseMenu(driver, 'restore')
  await acceptConfirmation(driver)
  await toast(driver, 'Qhub configuration restored successfully')
}

export const stepStates = (driver: WebDriver) =>
  driver.executeScript(() =>
    [...document.querySelectorAll('[data-step]')].map((e) => e.getAttribute('data-state')),
  ) as Promise<string[]>

// Deploys through the Deploy button and waits for its four steps; the dialog stays open.
export async function deployThroughPage(driver: WebDriver) {
  await press(driver, '[data-deploy]', 'the Deploy button')
  await acceptConfirmation(driver)
  await driver.wait(
    async () => {
      const steps = await stepStates(driver)
      return steps.length === 4 && steps.every((s) => s === 'Completed')
    },
    UI_WAIT,
    'all four deploy steps completed',
  )
}

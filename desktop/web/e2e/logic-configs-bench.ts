// What the modes and schedules page's real-engine files share: the hub's own
// lists, the page's rows, sections, editor and kit select.
import { By, Key, until, type WebDriver, type WebElement } from 'selenium-webdriver'
import { click, type HubBench, UI_WAIT } from './harness'
import { open } from './module-bench'

export interface HubSchedule {
  i: number
  n: string
  m: number[]
  e: { i?: number; m: number; st: number; et: number; a: boolean; t: number; v: number }[]
}
export interface HubState {
  modes: { i: number; n: string }[]
  schedules: HubSchedule[]
}

export const hubState = async (bench: HubBench) => (await bench.hub.call('GET', '/state')) as HubState
// Read in one go: a reload replaces the rows between finding and reading them.
export const rowNames = (driver: WebDriver) =>
  driver.executeScript(() =>
    [...document.querySelectorAll('.config-table tbody tr td:first-child')].map(
      (c) => c.textContent?.trim() ?? '',
    ),
  ) as Promise<string[]>
export const editorSel = '[data-dialog="schedule-editor"]'

export async function showSection(driver: WebDriver, id: string) {
  await click(driver, `[data-section="${id}"]`)
  await driver.wait(until.elementLocated(By.css(`[data-panel="${id}"]`)), UI_WAIT)
}

export async function openPage(driver: WebDriver, bench: HubBench, storage: Record<string, string> = {}) {
  await open(driver, bench, '/logic_configs', storage)
  await driver.wait(until.elementLocated(By.css('[data-table="schedules"] tbody tr')), UI_WAIT)
}

export async function openEditor(driver: WebDriver, name: string) {
  const row = await driver.wait(
    until.elementLocated(By.xpath(`//tr[td[1][normalize-space(.)='${name}']]`)),
    UI_WAIT,
  )
  await row.findElement(By.css('[data-edit]')).click()
  await driver.wait(until.elementLocated(By.css(`${editorSel} .scheduler-body`)), UI_WAIT)
}

export const cell = (driver: WebDriver, row: number, k: number) =>
  driver.findElement(By.css(`${editorSel} [data-row="${row}"] [data-cell="${k}"]`))
export const item = (driver: WebDriver, name: string) =>
  driver.wait(until.elementLocated(By.css(`${editorSel} .schedule-item[aria-label="${name}"]`)), UI_WAIT)

export async function chooseOption(driver: WebDriver, select: string, text: string) {
  await click(driver, select)
  const option = await driver.wait(
    until.elementLocated(By.xpath(`//*[contains(@class,'p-select-option')][normalize-space(.)='${text}']`)),
    UI_WAIT,
  )
  await option.click()
}

export async function typeAndEnter(field: WebElement, text: string) {
  await field.sendKeys(text)
  await field.sendKeys(Key.ENTER)
}

// What the users page's real-engine files share: the hub's own view of its
// users and groups, rows by user name, the kit's select and dialogs.
import { By, until, type WebDriver, type WebElement } from 'selenium-webdriver'
import { click, countAt, dialogsShown, type HubBench, UI_WAIT } from './harness'

interface HubUser {
  i: string
  n: string
  f: number
  g: number[]
  p: string
}
interface HubGroup {
  i: number
  n: string
  a: { r: string; l: string[] }[]
  d: { r: string; l: string[] }[]
}
export const hubState = async (bench: HubBench) =>
  (await bench.hub.call('GET', '/state')) as { users: HubUser[]; groups: HubGroup[] }
export const hubUser = async (bench: HubBench, id: string) =>
  (await hubState(bench)).users.find((u) => u.i === id)

export const userRow = (username: string) => `//tr[.//*[@data-username][normalize-space(.)='${username}']]`
export const inRow = async (driver: WebDriver, username: string, css: string) =>
  driver.wait(until.elementLocated(By.xpath(`${userRow(username)}//*[@${css}]`)), UI_WAIT)
export const usernames = async (driver: WebDriver) =>
  Promise.all(
    (await driver.findElements(By.css('[data-table="users"] [data-username]'))).map((e) => e.getText()),
  )

// Picks an option of a kit select by its text.
export async function choose(driver: WebDriver, css: string, option: string) {
  await click(driver, css)
  const item = await driver.wait(
    until.elementLocated(
      By.xpath(`//li[contains(@class,'p-select-option')][normalize-space(.)='${option}']`),
    ),
    UI_WAIT,
  )
  await item.click()
  await driver.wait(until.stalenessOf(item), UI_WAIT)
}

// Types into a dialog's field once the dialog has put the focus inside it.
export async function typeInto(driver: WebDriver, css: string, text: string) {
  const field: WebElement = await driver.wait(until.elementLocated(By.css(css)), UI_WAIT)
  await driver.wait(until.elementIsVisible(field), UI_WAIT)
  await dialogsShown(driver)
  await field.sendKeys(text)
  await driver.wait(
    async () => (await field.getAttribute('value')) === text,
    UI_WAIT,
    `${css} to read ${JSON.stringify(text)}`,
  )
}

export async function closeDialog(driver: WebDriver, css: string) {
  await click(driver, `${css} .p-dialog-close-button`)
  await driver.wait(async () => (await countAt(driver, css)) === 0, UI_WAIT)
}

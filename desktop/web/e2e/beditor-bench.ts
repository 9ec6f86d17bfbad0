// What the block editor's real-engine tests share: the page on a bridge of its
// own with a blocks folder, and the steps that build a block in its dialogs.
import { mkdtempSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { expect } from 'vitest'
import { By, error, Key, until, type WebDriver } from 'selenium-webdriver'
import { type BridgeProcess, countAt, UI_WAIT } from './harness'
import { open } from './page-bench'

export const SCRIPT = 'output::set("level", 1)'

// The page opened on a bridge whose user blocks folder is a fresh temp folder.
export async function openEditor(driver: WebDriver, b: BridgeProcess, storage: Record<string, string> = {}) {
  const blocks = mkdtempSync(join(tmpdir(), 'qnly-beditor-blocks-'))
  expect(await b.call('settings_update_blocks_dir', { dir: blocks })).toEqual({ ok: true, value: null })
  await open(driver, b, '/beditor', storage)
  await driver.wait(
    until.elementLocated(By.css('[data-section="outputs"]')),
    UI_WAIT,
    'the block editor page',
  )
  return blocks
}

export async function find(driver: WebDriver, css: string, what: string) {
  const el = await driver.wait(until.elementLocated(By.css(css)), UI_WAIT, what)
  await driver.wait(until.elementIsVisible(el), UI_WAIT, `${what} shown`)
  return el
}

export const press = async (driver: WebDriver, css: string, what: string) =>
  (await find(driver, css, what)).click()

// Types `text` into the empty field at `css` until it holds it: keys typed while
// a dialog moves its focus in may be lost.
// The field is found anew on each attempt: the page may replace it meanwhile.
export async function typeAt(driver: WebDriver, css: string, text: string) {
  let held = ''
  for (let attempt = 0; attempt < 5; attempt++) {
    try {
      const field = await find(driver, css, `the field ${css}`)
      held = String((await field.getAttribute('value')) ?? '')
      if (held === text) return
      await field.sendKeys(Key.END, ...Array<string>(held.length).fill(Key.BACK_SPACE), text)
    } catch (e) {
      if (!(e instanceof error.StaleElementReferenceError)) throw e
    }
  }
  held = String((await (await find(driver, css, `the field ${css}`)).getAttribute('value')) ?? '')
  expect(held).toBe(text)
}

// Fills each field of `fields` (selector, text) in turn.
export async function fill(driver: WebDriver, fields: [string, string][]) {
  for (const [css, text] of fields) await typeAt(driver, css, text)
}

// Waits until the dialog at `css` has taken the focus, so typing into it keeps every key.
export async function dialogOpen(driver: WebDriver, css: string) {
  await find(driver, css, `the dialog ${css}`)
  await driver.wait(
    async () =>
      (await driver.executeScript((c: string) => !!document.activeElement?.closest(c), css)) === true,
    UI_WAIT,
    `the focus inside ${css}`,
  )
}

// Waits until the dialog at `css` and its mask are gone; counted in the page,
// as the driver's own find can meet an element the leaving dialog removes.
export async function dialogClosed(driver: WebDriver, css: string) {
  await driver.wait(
    async () => (await countAt(driver, `${css}, .p-dialog-mask`)) === 0,
    UI_WAIT,
    `the dialog ${css} to close`,
  )
}

// Picks the option that reads `label` in the select at `css`.
export async function choose(driver: WebDriver, css: string, label: string) {
  await press(driver, css, `the select ${css}`)
  const option = await driver.wait(
    until.elementLocated(By.xpath(`//*[contains(@class,'p-select-option')][normalize-space(.)='${label}']`)),
    UI_WAIT,
    `the option ${label} of ${css}`,
  )
  await option.click()
  await driver.wait(until.elementsLocated(By.css('.p-select-overlay')), 200).catch(() => {})
}

// The error dialog's text, after which it is closed.
export async function errorDialogText(driver: WebDriver) {
  const box = await find(driver, '[role="alertdialog"]', 'the error dialog')
  const text = await box.getText()
  await box.findElement(By.css('button')).click()
  await driver.wait(until.stalenessOf(box), UI_WAIT, 'the error dialog to close')
  return text
}

// An input block bound to a constant with one NUMBER output, built in the dialogs;
// `pause` runs at each step, for pictures.
export async function buildInputBlock(
  driver: WebDriver,
  pause: (step: string) => Promise<void> = async () => {},
) {
  await fill(driver, [
    ['#block-name', 'Acme Lamp'],
    ['#block-description', 'A lamp level'],
  ])
  await choose(driver, '[data-io-type]', 'constant')
  await press(driver, '[data-section="outputs"] [data-add]', 'the outputs Add button')
  await dialogOpen(driver, '[data-dialog="terminal"]')
  await fill(driver, [
    ['#terminal-id', 'level'],
    ['#terminal-name', 'Level'],
    ['#terminal-abbrev', 'LV'],
    ['#terminal-description', 'The lamp level'],
  ])
  await pause('terminal-step1')
  await press(driver, '[data-dialog="terminal"] [data-next]', 'the Next button')
  await fill(driver, [
    ['#terminal-default', '0'],
    ['#terminal-unit', '%'],
  ])
  await pause('terminal-step2')
  await press(driver, '[data-dialog="terminal"] [data-save]', 'the terminal Save button')
  await dialogClosed(driver, '[data-dialog="terminal"]')
  await driver.wait(
    until.elementLocated(By.css('#block_preview.block-search .nodeweave')),
    UI_WAIT,
    'the block preview',
  )
}

// Types `text` as the whole script in the Code tab.
export async function typeScript(driver: WebDriver, text: string) {
  await press(driver, '[data-tab="code"]', 'the Code tab')
  const editor = await find(driver, '.cm-content', 'the script editor')
  await editor.click()
  await driver
    .actions()
    .keyDown(Key.CONTROL)
    .sendKeys('a')
    .keyUp(Key.CONTROL)
    .sendKeys(Key.BACK_SPACE, text)
    .perform()
  await driver.wait(async () => (await editor.getText()) === text, UI_WAIT, 'the script to be typed')
}

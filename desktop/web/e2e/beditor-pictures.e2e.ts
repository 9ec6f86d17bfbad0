// Pictures of the block editor in each language and scheme: the placeholder,
// the terminal, configuration and register dialogs step by step, the preview
// and the Code tab.
import { afterAll, afterEach, describe, expect, it } from 'vitest'
import { By, until } from 'selenium-webdriver'
import { lacks, LOOKS, screenshot, settled, UI_WAIT } from './harness'
import { PageBench } from './page-bench'
import {
  buildInputBlock,
  choose,
  dialogClosed,
  dialogOpen,
  fill,
  find,
  openEditor,
  press,
  SCRIPT,
  typeAt,
  typeScript,
} from './beditor-bench'

describe.skipIf(
  lacks({ QNLY_BRIDGE: process.env.QNLY_BRIDGE, QNLY_MINIBROWSER: process.env.QNLY_MINIBROWSER }),
)('pictures of the block editor', () => {
  const bench = new PageBench()
  afterEach(() => bench.stop())
  afterAll(() => bench.remove())

  it.each(LOOKS)('the page and its dialogs in %s, %s', async (lang, scheme) => {
    const b = await bench.startBridge()
    expect(await b.call('settings_update_lang', { lang })).toEqual({ ok: true, value: null })
    const driver = await bench.driverFor(lang)
    await driver
      .manage()
      .window()
      .setRect({ x: 0, y: 0, width: 1600, height: 1000 })
      .catch(() => {})
    await openEditor(driver, b, { 'qnly-color-scheme': scheme, 'qnly-lang': lang })
    const shot = async (name: string) => {
      await settled(driver)
      screenshot(`beditor-${lang}-${scheme}-${name}`)
    }
    await find(driver, '[data-placeholder]', 'the not-ready placeholder')
    await shot('placeholder')
    await buildInputBlock(driver, shot)
    await shot('preview')

    await press(driver, '[data-section="config"] [data-add]', 'the configurations Add button')
    await dialogOpen(driver, '[data-dialog="config"]')
    await fill(driver, [
      ['#config-id', 'limit'],
      ['#config-name', 'Limit'],
      ['#config-description', 'The highest level'],
    ])
    await shot('config-step1')
    await press(driver, '[data-dialog="config"] [data-next]', 'the Next button of step 1')
    await fill(driver, [
      ['#config-default', '100'],
      ['#config-unit', '%'],
    ])
    await shot('config-step2')
    await press(driver, '[data-dialog="config"] [data-next]', 'the Next button of step 2')
    await typeAt(driver, '[data-operand]', '5 kW')
    await press(driver, '[data-add-rule]', 'the add-rule button')
    await driver.wait(until.elementLocated(By.css('[data-rule]')), UI_WAIT, 'the added rule')
    await shot('config-step3')
    await press(driver, '[data-dialog="config"] [data-next]', 'the Next button of step 3')
    await shot('config-step4')
    await press(driver, '[data-dialog="config"] [data-save]', 'the configuration Save button')
    await dialogClosed(driver, '[data-dialog="config"]')
    await driver.wait(
      until.elementLocated(By.css('[data-section="config"] [data-row]')),
      UI_WAIT,
      'the configuration row',
    )

    await choose(driver, '[data-io-type]', 'register')
    await press(driver, '[data-section="registers"] [data-add]', 'the registers Add button')
    await dialogOpen(driver, '[data-dialog="register"]')
    const option = await driver.wait(
      until.elementLocated(By.css('[data-dialog="register"] [role="option"]')),
      UI_WAIT,
      'a register option',
    )
    await option.click()
    await shot('register')
    await press(driver, '[data-dialog="register"] [data-cancel]', 'the register Cancel button')
    await dialogClosed(driver, '[data-dialog="register"]')
    await choose(driver, '[data-io-type]', 'constant')

    await typeScript(driver, SCRIPT)
    await shot('code')
  })
})

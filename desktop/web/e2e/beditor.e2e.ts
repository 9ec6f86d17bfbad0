// The block editor against the real backend of the loopback bridge (no hub):
// the first visit, a block built in the dialogs, compiled and saved into the
// blocks folder, a script error stopping the save, export and import through
// the bridge's dialogs, and the panels resized by keyboard.
import { existsSync, readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, afterEach, describe, expect, it } from 'vitest'
import { By, Key, until } from 'selenium-webdriver'
import { lacks, toast, UI_WAIT } from './harness'
import { PageBench } from './page-bench'
import {
  buildInputBlock,
  dialogClosed,
  dialogOpen,
  errorDialogText,
  find,
  openEditor,
  press,
  SCRIPT,
  typeAt,
  typeScript,
} from './beditor-bench'

describe.skipIf(
  lacks({ QNLY_BRIDGE: process.env.QNLY_BRIDGE, QNLY_MINIBROWSER: process.env.QNLY_MINIBROWSER }),
)('the block editor on the loopback bridge', () => {
  const bench = new PageBench()
  afterEach(() => bench.stop())
  afterAll(() => bench.remove())

  it('opens on the placeholder, whose check errors say why', async () => {
    const b = await bench.startBridge()
    const driver = await bench.driverFor()
    await openEditor(driver, b)
    await find(driver, '[data-placeholder]', 'the not-ready placeholder')
    expect(await driver.findElements(By.css('#block_preview'))).toHaveLength(0)
    await press(driver, '[data-check-errors]', 'the Check errors button')
    const text = await errorDialogText(driver)
    expect(text).toContain('Validation errors')
    expect(text).toContain('outputs cannot be empty')
  })

  it('builds, compiles and saves a block, which the block list then holds as local', async () => {
    const b = await bench.startBridge()
    const driver = await bench.driverFor()
    const blocks = await openEditor(driver, b)
    await buildInputBlock(driver)
    // The preview's output port sits just outside the outline's right border.
    const gap = (await driver.executeScript(() => {
      const node = document.querySelector('#block_preview .nodeweave-node')!.getBoundingClientRect()
      const port = document.querySelector('#block_preview .output')!.getBoundingClientRect()
      return port.left - node.right
    })) as number
    expect(Math.abs(gap - 1)).toBeLessThanOrEqual(1)
    await typeScript(driver, SCRIPT)
    await press(driver, '[data-compile]', 'the Compile button')
    expect(await toast(driver, 'Code compiled successfully')).toContain('Compilation')

    await press(driver, '[data-save-block]', 'the Save block button')
    await dialogOpen(driver, '[data-dialog="save"]')
    await typeAt(driver, '#save-provider', 'acme')
    const version = await find(driver, '#save-version', 'the Version field')
    await version.sendKeys(Key.chord(Key.CONTROL, 'a'), '2', Key.TAB)
    await press(driver, '[data-dialog="save"] [data-save]', 'the dialog Save button')
    expect(await toast(driver, 'The block has been saved successfully')).toContain('Block save')
    expect(readdirSync(blocks, { recursive: true }).map(String).sort()).toContain(
      'blocks/acme/2/acme_lamp/code.qnly',
    )

    const dir = join(blocks, 'blocks', 'acme', '2', 'acme_lamp')
    expect(readdirSync(dir).sort()).toEqual(['code.qnly', 'definition.json', 'en.json'])
    expect(readFileSync(join(dir, 'code.qnly'), 'utf8')).toBe(`${SCRIPT}\n`)
    const definition = JSON.parse(readFileSync(join(dir, 'definition.json'), 'utf8'))
    expect(definition).toMatchObject({
      name: 'Acme Lamp',
      group: 'input',
      ioType: 'constant',
      outputs: [{ id: 'level', type: 'NUMBER', abbrev: 'LV' }],
    })
    expect(definition).not.toHaveProperty('locales')
    const locale = JSON.parse(readFileSync(join(dir, 'en.json'), 'utf8'))
    expect(locale).toMatchObject({
      description: 'A lamp level',
      outputs: [{ id: 'level', name: 'Level', description: 'The lamp level' }],
    })
    const listed = (await b.call('logic_list_block_descriptors')) as {
      ok: boolean
      value: { descriptor: { name: string }; local: boolean }[]
    }
    expect(listed.ok).toBe(true)
    expect(listed.value.filter((d) => d.descriptor.name === 'Acme Lamp').map((d) => d.local)).toEqual([true])

    // The saved block gave way to a new one and an empty script.
    await dialogClosed(driver, '[data-dialog="save"]')
    expect(await driver.findElement(By.css('.cm-content')).getText()).toBe('')
    await press(driver, '[data-tab="block"]', 'the Block tab')
    await find(driver, '[data-placeholder]', 'the placeholder of the new block')
    expect(await (await find(driver, '#block-name', 'the Name field')).getAttribute('value')).toBe('')
  })

  it('stops the save of a script that does not compile and writes nothing', async () => {
    const b = await bench.startBridge()
    const driver = await bench.driverFor()
    const blocks = await openEditor(driver, b)
    await buildInputBlock(driver)
    await typeScript(driver, 'y = x')
    await press(driver, '[data-compile]', 'the Compile button')
    expect(await toast(driver, 'No such variable')).toContain('Qulang')
    await press(driver, '[data-save-block]', 'the Save block button')
    const text = await errorDialogText(driver)
    expect(text).toContain('Unable to save')
    expect(text).toContain('its code contains errors')
    expect(await driver.findElements(By.css('[data-dialog="save"]'))).toHaveLength(0)
    const written = readdirSync(blocks, { recursive: true }).map(String)
    expect(written.filter((f) => /(code\.qnly|definition\.json|en\.json)$/.test(f))).toEqual([])
  })

  it('exports the descriptor to the chosen file and imports it back unchanged', async () => {
    const b = await bench.startBridge()
    const driver = await bench.driverFor()
    await openEditor(driver, b)
    await buildInputBlock(driver)
    const file = join(b.home, 'lamp.json')
    await b.call('bridge_dialog_answer', { answer: file })
    await press(driver, '[data-export]', 'the Export button')
    expect(await toast(driver, 'QHub configuration save successfully')).toContain('Database export')
    const asked = (await b.call('bridge_dialog_requests')).value as {
      command: string
      options: { defaultPath?: string }
    }[]
    expect(asked.at(-1)).toEqual({
      command: 'save',
      options: { defaultPath: `${b.home}/Downloads/acme_lamp.json` },
    })
    const exported = readFileSync(file, 'utf8')
    const descriptor = JSON.parse(exported)
    expect(descriptor).not.toHaveProperty('id')
    expect(exported).toBe(JSON.stringify(descriptor, null, 2))

    await press(driver, '[data-new-block]', 'the Add new block button')
    await find(driver, '[data-placeholder]', 'the placeholder of the new block')
    await b.call('bridge_dialog_answer', { answer: file })
    await press(driver, '[data-import]', 'the Import button')
    await driver.wait(
      until.elementLocated(By.css('#block_preview')),
      UI_WAIT,
      'the preview of the imported block',
    )
    expect(await (await find(driver, '#block-name', 'the Name field')).getAttribute('value')).toBe(
      'Acme Lamp',
    )
    expect(
      await driver.findElement(By.css('[data-section="outputs"] [data-row]')).getAttribute('textContent'),
    ).toContain('LV - level')
    // Exported again, the imported block gives the same file.
    const again = join(b.home, 'again.json')
    await b.call('bridge_dialog_answer', { answer: again })
    await press(driver, '[data-export]', 'the Export button')
    await driver.wait(() => existsSync(again), UI_WAIT, 'the second export to be written')
    expect(readFileSync(again, 'utf8')).toBe(exported)
  })

  it('resizes the side panels by keyboard within their bounds', async () => {
    const b = await bench.startBridge()
    const driver = await bench.driverFor()
    await openEditor(driver, b)
    const left = await find(driver, '[data-resizer="left"]', 'the left resizer')
    const width = () =>
      driver.executeScript(
        () => (document.querySelector('[data-left-panel]') as HTMLElement).offsetWidth,
      ) as Promise<number>
    expect([
      await left.getAttribute('role'),
      await left.getAttribute('aria-valuenow'),
      await width(),
    ]).toEqual(['separator', '256', 256])
    await left.sendKeys(Key.ARROW_RIGHT, Key.ARROW_RIGHT)
    await driver.wait(
      async () => (await left.getAttribute('aria-valuenow')) === '288',
      UI_WAIT,
      'the left panel to grow by two steps',
    )
    expect(await width()).toBe(288)
    for (let i = 0; i < 10; i++) await left.sendKeys(Key.ARROW_LEFT)
    await driver.wait(
      async () => (await left.getAttribute('aria-valuenow')) === '150',
      UI_WAIT,
      'the left panel to stop at its minimum',
    )
    const right = await find(driver, '[data-resizer="right"]', 'the right resizer')
    await right.sendKeys(Key.ARROW_LEFT)
    await driver.wait(
      async () => (await right.getAttribute('aria-valuenow')) === '304',
      UI_WAIT,
      'the right panel to grow as its resizer moves left',
    )
  })
})

// The logic page against the simulated hub: blocks placed and linked with the
// pointer, a refused link, a relay bound in the side panel, undo, a room and a
// block deleted (read back from the backend and from the next deployment, with
// the block, link and room commands each undone or read back), a second room
// with an imported block that survives a reload, and placing and moving with
// the keyboard only.
import { describe, expect, it } from 'vitest'
import { By, Key, until, type WebDriver } from 'selenium-webdriver'
import { click, countAt, eventually, HubBench, lacks, pageInvoke, UI_WAIT, waitText } from './harness'
import { chooseOption } from './logic-configs-bench'
import { deployThroughPage, hubLogic, press } from './logic-deploy-bench'
import { open } from './module-bench'
import { signedInPages } from './signed-in'

const miniBrowser = process.env.QNLY_MINIBROWSER

interface Config {
  groups: { id: string; name: string; blocks: { block_id: string; pos_x: number; pos_y: number }[] }[]
  blocks: {
    id: string
    descriptor_id: { name: string }
    ioRegister?: { id: string | null; register: number | null } | null
  }[]
  links: { src: { blockId: string; channelId: number }; dst: { blockId: string; channelId: number } }[]
}

async function fullConfig(driver: WebDriver): Promise<Config> {
  const answer = (await pageInvoke(driver, 'logic_get_full_config')) as { ok?: Config; err?: unknown }
  if (!answer.ok) throw new Error(`logic_get_full_config: ${JSON.stringify(answer.err)}`)
  return answer.ok
}

const tabNames = (driver: WebDriver) =>
  driver.executeScript(() =>
    [...document.querySelectorAll('[role="tab"]')].map((t) => t.textContent?.trim()),
  ) as Promise<string[]>
const nodeCount = (driver: WebDriver) => countAt(driver, '.logic-canvas .nodeweave-node')
const dialogGone = (driver: WebDriver, name: string) =>
  driver.wait(
    async () =>
      (await countAt(driver, `[data-dialog="${name}"]`)) === 0 &&
      (await countAt(driver, '.p-dialog-mask')) === 0,
    UI_WAIT,
    `the ${name} dialog to close`,
  )
const node = (driver: WebDriver, group: string) =>
  driver.wait(
    until.elementLocated(By.css(`.logic-canvas .nodeweave-node.block-${group}`)),
    UI_WAIT,
    `a ${group} block on the canvas`,
  )
const port = async (driver: WebDriver, group: string, side: 'input' | 'output') =>
  (await node(driver, group)).findElement(By.css(`.${side}s .${side}_1`))

async function openLogic(driver: WebDriver, bench: HubBench) {
  await open(driver, bench, '/logic')
  await driver.wait(async () => (await tabNames(driver)).length > 0, UI_WAIT, 'the room tabs')
  await driver.wait(until.elementLocated(By.css('.logic-canvas .nodeweave')), UI_WAIT, 'the canvas')
}

// Picks a type in the blocks dialog with the pointer and drops it at (x, y) from the canvas centre.
async function placeByPointer(driver: WebDriver, type: string, x: number, y: number) {
  const before = await nodeCount(driver)
  await click(driver, '[data-action="add"]')
  // The list is longer than the dialog: the search narrows it to the type.
  const search = await driver.wait(
    until.elementLocated(By.css('[data-dialog="add-block"] [data-search]')),
    UI_WAIT,
    'the blocks search',
  )
  await driver.wait(until.elementIsEnabled(search), UI_WAIT, 'the blocks search to be usable')
  await search.sendKeys(type)
  await driver.wait(
    async () => (await countAt(driver, '[data-dialog="add-block"] [data-descriptor]')) <= 2,
    UI_WAIT,
    `the list narrowed to ${type}`,
  )
  const row = await driver.findElement(By.css(`[data-dialog="add-block"] [data-descriptor="${type}"]`))
  await driver.wait(until.elementIsVisible(row), UI_WAIT, `the ${type} row to show`)
  await driver.actions().move({ origin: row }).click().perform()
  await dialogGone(driver, 'add-block')
  const canvas = await driver.findElement(By.css('.logic-canvas'))
  await driver
    .actions()
    .move({ origin: canvas, x: x - 30, y: y - 30 })
    .move({ origin: canvas, x, y })
    .press()
    .release()
    .perform()
  await driver.wait(
    async () => (await nodeCount(driver)) === before + 1,
    UI_WAIT,
    `the ${type} block to be placed`,
  )
}

async function drag(
  driver: WebDriver,
  from: Awaited<ReturnType<typeof port>>,
  to: Awaited<ReturnType<typeof port>>,
) {
  await driver
    .actions()
    .move({ origin: from })
    .press()
    .move({ origin: to, x: 2, y: 0, duration: 300 })
    .move({ origin: to })
    .release()
    .perform()
}

// A backend answer as the page reads it: the rooms and the linked blocks come as JSON texts.
async function backend<T>(bench: HubBench, command: string): Promise<T> {
  const answer = await bench.bridge.call(command)
  if (!answer.ok) throw new Error(`${command}: ${JSON.stringify(answer.error)}`)
  return (typeof answer.value === 'string' ? JSON.parse(answer.value) : answer.value) as T
}
const storedRooms = (bench: HubBench) => backend<Config['groups']>(bench, 'logic_get_rooms')
const storedBlocks = (bench: HubBench) =>
  backend<Pick<Config, 'blocks' | 'links'>>(bench, 'logic_get_linked_blocks')
const blockIds = async (bench: HubBench) => (await storedBlocks(bench)).blocks.map((b) => b.id).sort()
const linkCount = async (bench: HubBench) => (await storedBlocks(bench)).links.length
const members = async (bench: HubBench, room: string) =>
  ((await storedRooms(bench)).find((r) => r.name === room)?.blocks ?? []).map((m) => m.block_id).sort()
const connections = (driver: WebDriver) => countAt(driver, '.logic-canvas svg.connection')

// The two ends of the one link between a Constant and a Threshold, drawn with the pointer.
async function linkConstantToThreshold(driver: WebDriver) {
  await drag(driver, await port(driver, 'input', 'output'), await port(driver, 'process', 'input'))
}

// Selects the one drawn link with the pointer and takes it off with the Delete key.
async function removeLink(driver: WebDriver) {
  // The curve runs from one corner of its box to the other through the box's
  // centre; the driver cannot aim at a path itself, so it aims from the canvas's centre.
  const [x, y] = (await driver.executeScript(() => {
    const box = document.querySelector('.logic-canvas svg.connection .main-path')!.getBoundingClientRect()
    const canvas = document.querySelector('.logic-canvas')!.getBoundingClientRect()
    return [
      Math.round(box.left + box.width / 2 - (canvas.left + canvas.width / 2)),
      Math.round(box.top + box.height / 2 - (canvas.top + canvas.height / 2)),
    ]
  })) as [number, number]
  const canvas = await driver.findElement(By.css('.logic-canvas'))
  await driver.actions().move({ origin: canvas, x, y }).press().release().perform()
  await driver.wait(
    until.elementLocated(By.css('.logic-canvas .main-path.selected')),
    UI_WAIT,
    'the link selected',
  )
  await driver.executeScript(() => document.querySelector<HTMLElement>('.logic-canvas')!.focus())
  await driver.actions().sendKeys(Key.DELETE).perform()
}

async function undo(driver: WebDriver) {
  await press(driver, '[data-action="undo"]', 'the undo button')
}

// Deploys the local configuration and waits for its four steps.
async function deploy(driver: WebDriver) {
  await deployThroughPage(driver)
  await press(driver, '[data-deploy-close]', "the deploy dialog's Close")
  await driver.wait(
    async () => (await countAt(driver, '.p-dialog-mask')) === 0,
    UI_WAIT,
    'the deploy dialog closed',
  )
}

describe.skipIf(lacks({ ...HubBench.programs, QNLY_MINIBROWSER: miniBrowser }))(
  'the logic page with the simulated hub',
  () => {
    const start = signedInPages('qnly-logic-e2e-')

    it('places and links blocks with the pointer, refuses a mismatched link, binds a relay and undoes', async () => {
      const { bench, driver } = await start()
      await openLogic(driver, bench)
      expect(await tabNames(driver)).toEqual(['Group #0'])

      await placeByPointer(driver, 'constant', -250, -60)
      await placeByPointer(driver, 'threshold', 0, -60)
      await placeByPointer(driver, 'relay', 250, -60)
      await drag(driver, await port(driver, 'input', 'output'), await port(driver, 'process', 'input'))
      await drag(driver, await port(driver, 'process', 'output'), await port(driver, 'output', 'input'))
      const linked = await eventually(async () => (await fullConfig(driver)).links.length, 2)
      expect(linked).toBe(2)
      // A number output does not reach an on/off input.
      await drag(driver, await port(driver, 'input', 'output'), await port(driver, 'output', 'input'))
      expect(await countAt(driver, '.logic-canvas svg.connection')).toBe(2)

      const config = await fullConfig(driver)
      expect(config.blocks.map((b) => b.descriptor_id.name).sort()).toEqual([
        'constant',
        'relay',
        'threshold',
      ])
      const byName = (n: string) => config.blocks.find((b) => b.descriptor_id.name === n)!.id
      expect(config.links.map((l) => [l.src, l.dst])).toEqual(
        expect.arrayContaining([
          [
            { blockId: byName('constant'), channelId: 1 },
            { blockId: byName('threshold'), channelId: 1 },
          ],
          [
            { blockId: byName('threshold'), channelId: 1 },
            { blockId: byName('relay'), channelId: 1 },
          ],
        ]),
      )
      expect(config.groups).toHaveLength(1)
      const members = config.groups[0]!.blocks
      expect(members).toHaveLength(3)
      for (const m of members)
        expect([Number.isInteger(m.pos_x), Number.isInteger(m.pos_y)]).toEqual([true, true])
      const x = (n: string) => members.find((m) => m.block_id === byName(n))!.pos_x
      expect(x('constant')).toBeLessThan(x('threshold'))
      expect(x('threshold')).toBeLessThan(x('relay'))

      await (await node(driver, 'output')).findElement(By.css('.nodeweave_content_node')).click()
      await driver.wait(
        until.elementLocated(By.css('.block-side-panel [data-field="module"]')),
        UI_WAIT,
        "the relay's properties",
      )
      await chooseOption(driver, '.block-side-panel [data-field="module"]', 'Hall lights')
      await chooseOption(driver, '.block-side-panel [data-field="register"]', 'Ceiling')
      const relay = async () =>
        (await fullConfig(driver)).blocks.find((b) => b.id === byName('relay'))!.ioRegister
      expect(await eventually(async () => (await relay())?.register ?? null, 100)).toBe(100)
      expect((await relay())?.id).toBe('2000000001')

      await click(driver, '[data-action="undo"]')
      expect(await eventually(async () => (await relay())?.register ?? null, null)).toBeNull()
      expect((await fullConfig(driver)).links).toHaveLength(2)
      expect(await nodeCount(driver)).toBe(3)
    })

    it('deleting a room in the rooms dialog takes it, its own blocks and their link out of the store, the deployment and the page', async () => {
      const { bench, driver } = await start()
      await openLogic(driver, bench)
      await click(driver, '[data-action="groups"]')
      await click(driver, '[data-action="add-group"]')
      await driver.wait(
        until.elementLocated(By.css('[data-groups-editor] [data-room="Group #1"]')),
        UI_WAIT,
        'the new room in the dialog',
      )
      await driver.wait(async () => (await tabNames(driver)).length === 2, UI_WAIT, "the new room's tab")
      expect((await storedRooms(bench)).map((r) => [r.name, r.blocks.length])).toEqual([
        ['Group #0', 0],
        ['Group #1', 0],
      ])
      await driver.actions().sendKeys(Key.ESCAPE).perform()
      await dialogGone(driver, 'groups')
      await click(driver, '[data-tab-id="1"]')
      await waitText(driver, '[role="tab"][aria-selected="true"]', (t) => t === 'Group #1')

      await placeByPointer(driver, 'constant', -200, 0)
      await placeByPointer(driver, 'threshold', 100, 0)
      await linkConstantToThreshold(driver)
      expect(await eventually(() => linkCount(bench), 1)).toBe(1)
      const own = await blockIds(bench)
      expect(own).toHaveLength(2)
      expect(await eventually(() => members(bench, 'Group #1'), own)).toEqual(own)

      await click(driver, '[data-action="groups"]')
      await click(driver, '[data-groups-editor] [data-room="Group #1"] [data-action="delete-group"]')
      await driver.wait(
        async () => (await tabNames(driver)).length === 1,
        UI_WAIT,
        "the deleted room's tab gone",
      )
      expect(
        await eventually(async () => (await storedRooms(bench)).map((r) => r.name), ['Group #0']),
      ).toEqual(['Group #0'])
      expect(await eventually(() => blockIds(bench), [])).toEqual([])
      expect(await linkCount(bench)).toBe(0)
      // What an export would write holds none of it either.
      const exported = await fullConfig(driver)
      expect([exported.groups.map((g) => [g.name, g.blocks]), exported.blocks, exported.links]).toEqual([
        [['Group #0', []]],
        [],
        [],
      ])
      await driver.wait(
        async () => (await countAt(driver, '[data-groups-editor] [data-room]')) === 1,
        UI_WAIT,
        'the dialog listing one room',
      )
      await driver.actions().sendKeys(Key.ESCAPE).perform()
      await dialogGone(driver, 'groups')

      await deploy(driver)
      const hub = await hubLogic(bench)
      // The seed's room is replaced: the deployment reached the hub.
      expect(hub.groups.map((g) => g.name)).toEqual(['Group #0'])
      expect(hub.blocks.map((b) => b.id).filter((id) => own.includes(id))).toEqual([])
      expect(own.filter((id) => JSON.stringify(hub.links).includes(id))).toEqual([])

      await driver.navigate().refresh()
      await openLogic(driver, bench)
      expect(await tabNames(driver)).toEqual(['Group #0'])
    })

    it('a block deleted from the canvas leaves the store and the next deployment; undo brings it back without links in no room, and undoes links and the placing', async () => {
      const { bench, driver } = await start()
      await openLogic(driver, bench)
      await placeByPointer(driver, 'constant', -200, 0)
      await placeByPointer(driver, 'threshold', 100, 0)
      const both = await eventually(async () => (await blockIds(bench)).length, 2)
      expect(both).toBe(2)
      const { blocks } = await storedBlocks(bench)
      const [constant, threshold] = ['constant', 'threshold'].map(
        (name) => blocks.find((b) => b.descriptor_id.name === name)!.id,
      ) as [string, string]

      // A drawn link, undone; drawn again, removed on the canvas and that undone.
      await linkConstantToThreshold(driver)
      expect(await eventually(() => linkCount(bench), 1)).toBe(1)
      await undo(driver)
      expect(await eventually(() => linkCount(bench), 0)).toBe(0)
      await driver.wait(
        async () => (await connections(driver)) === 0,
        UI_WAIT,
        'the undone link gone from the canvas',
      )
      await linkConstantToThreshold(driver)
      expect(await eventually(() => linkCount(bench), 1)).toBe(1)
      await removeLink(driver)
      expect(await eventually(() => linkCount(bench), 0)).toBe(0)
      await undo(driver)
      expect(await eventually(() => linkCount(bench), 1)).toBe(1)
      await driver.wait(async () => (await connections(driver)) === 1, UI_WAIT, 'the restored link drawn')

      await driver.findElement(By.css(`#node-${threshold} .nw-block-title`)).click()
      await (await driver.findElement(By.css(`#node-${threshold}`))).sendKeys(Key.DELETE)
      await driver.wait(
        async () => (await nodeCount(driver)) === 1,
        UI_WAIT,
        'the threshold gone from the canvas',
      )
      expect(await eventually(() => blockIds(bench), [constant])).toEqual([constant])
      expect(await linkCount(bench)).toBe(0)
      expect(await eventually(() => members(bench, 'Group #0'), [constant])).toEqual([constant])

      await deploy(driver)
      const hub = await hubLogic(bench)
      expect(hub.blocks.map((b) => b.id)).toEqual([constant])
      expect(hub.links).toEqual([])

      await undo(driver)
      expect(await eventually(() => blockIds(bench), [constant, threshold].sort())).toEqual(
        [constant, threshold].sort(),
      )
      expect(await linkCount(bench)).toBe(0)
      expect((await storedRooms(bench)).flatMap((r) => r.blocks.map((m) => m.block_id))).toEqual([constant])
      await click(driver, '[data-action="import"]')
      await driver.wait(
        until.elementLocated(By.css(`[data-dialog="import-blocks"] [data-block-id="${threshold}"]`)),
        UI_WAIT,
        'the restored block offered for import',
      )
      await driver.actions().sendKeys(Key.ESCAPE).perform()
      await dialogGone(driver, 'import-blocks')

      // Next on the history: the second drawn link (already gone with the block), then the threshold's placing.
      await undo(driver)
      await undo(driver)
      expect(await eventually(() => blockIds(bench), [constant])).toEqual([constant])
    })

    it('a second room holds an imported block, and a reload shows the same rooms, links and places', async () => {
      const { bench, driver } = await start()
      await openLogic(driver, bench)
      await placeByPointer(driver, 'constant', -200, 0)
      await placeByPointer(driver, 'threshold', 100, 0)
      await drag(driver, await port(driver, 'input', 'output'), await port(driver, 'process', 'input'))
      await eventually(async () => (await fullConfig(driver)).links.length, 1)

      await click(driver, '[data-action="groups"]')
      await click(driver, '[data-action="add-group"]')
      await driver.wait(
        until.elementLocated(By.css('[data-groups-editor] [data-room="Group #1"]')),
        UI_WAIT,
        'the new room in the dialog',
      )
      await driver.wait(async () => (await tabNames(driver)).length === 2, UI_WAIT, "the new room's tab")
      await driver.actions().sendKeys(Key.ESCAPE).perform()
      await dialogGone(driver, 'groups')
      await click(driver, '[data-tab-id="1"]')
      await driver.wait(async () => (await nodeCount(driver)) === 0, UI_WAIT, 'the empty room')

      await click(driver, '[data-action="import"]')
      const rows = await driver.wait(
        until.elementsLocated(By.css('[data-dialog="import-blocks"] [data-block-id]')),
        UI_WAIT,
        'the import rows',
      )
      expect(rows).toHaveLength(2)
      const config = await fullConfig(driver)
      const threshold = config.blocks.find((b) => b.descriptor_id.name === 'threshold')!.id
      await driver
        .actions()
        .move({
          origin: await driver.findElement(
            By.css(`[data-dialog="import-blocks"] [data-block-id="${threshold}"]`),
          ),
        })
        .click()
        .perform()
      await dialogGone(driver, 'import-blocks')
      const canvas = await driver.findElement(By.css('.logic-canvas'))
      await driver
        .actions()
        .move({ origin: canvas, x: -10, y: 10 })
        .move({ origin: canvas })
        .press()
        .release()
        .perform()
      await driver.wait(async () => (await nodeCount(driver)) === 1, UI_WAIT, 'the imported block')
      const before = await eventually(
        async () => (await fullConfig(driver)).groups.map((g) => g.blocks.length),
        [2, 1],
      )
      expect(before).toEqual([2, 1])
      const saved = await fullConfig(driver)

      await driver.navigate().refresh()
      await openLogic(driver, bench)
      expect(await tabNames(driver)).toEqual(['Group #0', 'Group #1'])
      await driver.wait(async () => (await nodeCount(driver)) === 2, UI_WAIT, "the first room's blocks")
      expect(await countAt(driver, '.logic-canvas svg.connection')).toBe(1)
      const placed = (await driver.executeScript(() =>
        [...document.querySelectorAll<HTMLElement>('.logic-canvas .nodeweave-node')].map((n) => [
          n.id.slice(5),
          Math.round(parseFloat(n.style.left)),
          Math.round(parseFloat(n.style.top)),
        ]),
      )) as [string, number, number][]
      const first = saved.groups.find((g) => g.name === 'Group #0')!
      expect(placed.sort()).toEqual(first.blocks.map((m) => [m.block_id, m.pos_x, m.pos_y]).sort())
      await click(driver, '[data-tab-id="1"]')
      await driver.wait(async () => (await nodeCount(driver)) === 1, UI_WAIT, "the second room's block")
      expect(await driver.findElement(By.css('.logic-canvas .nodeweave-node')).getAttribute('id')).toBe(
        `node-${threshold}`,
      )
      expect(await fullConfig(driver)).toEqual(saved)
    })

    it('places a block and moves it with the keyboard only', async () => {
      const { bench, driver } = await start()
      await openLogic(driver, bench)
      await (await driver.findElement(By.css('[data-action="add"]'))).sendKeys(Key.ENTER)
      const row = await driver.wait(
        until.elementLocated(By.css('[data-dialog="add-block"] [data-descriptor="relay"]')),
        UI_WAIT,
        'the relay row',
      )
      await driver.wait(until.elementIsVisible(row), UI_WAIT, 'the relay row to show')
      await row.sendKeys(Key.ENTER)
      await driver.wait(
        async () => (await nodeCount(driver)) === 1,
        UI_WAIT,
        'the relay placed from the keyboard',
      )
      const placed = await eventually(async () => (await fullConfig(driver)).groups[0]!.blocks.length, 1)
      expect(placed).toBe(1)
      const [at] = (await fullConfig(driver)).groups[0]!.blocks
      await (await node(driver, 'output')).sendKeys(Key.ARROW_RIGHT)
      const moved = await eventually(
        async () => (await fullConfig(driver)).groups[0]!.blocks[0]!.pos_x !== at!.pos_x,
        true,
      )
      expect(moved).toBe(true)
      const [now] = (await fullConfig(driver)).groups[0]!.blocks
      expect(now!.pos_x).toBeGreaterThan(at!.pos_x)
      // Keys move on the grid: across by a step, down at most to the nearest line.
      expect(Math.abs(now!.pos_y - at!.pos_y)).toBeLessThanOrEqual(10)
    })
  },
)

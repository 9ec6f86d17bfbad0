// Every register a block of the development library offers, against the
// simulated hub's seed: bound in the side panel as a newcomer binds it, the
// block is valid, its node follows the hub's value of that register, and a
// deployment carries every binding to the hub.
import { randomUUID } from 'node:crypto'
import { describe, expect, it } from 'vitest'
import { By, until, type WebDriver } from 'selenium-webdriver'
import { countAt, eventually, HubBench, lacks, UI_WAIT, waitText } from './harness'
import { deployThroughPage, hubLogic, press } from './logic-deploy-bench'
import { open } from './module-bench'
import { signedInPages } from './signed-in'

const miniBrowser = process.env.QNLY_MINIBROWSER

interface Filter {
  moduleId: number
  registerIds: number[]
}
interface Descriptor {
  id: { provider: string; name: string; version: number }
  name: string
  group: string
  ioType?: string | null
  ioRegisterFilters?: Filter[]
}
interface HubModule {
  i: string
  n: string | null
  t: number
  r: { i: number; v: number }[]
}
interface Metadata {
  format: number
  unit: number
}
interface Binding {
  type: number | null
  id: string | null
  register: number | null
}

const BOOL = 0
const DECIMAL = 5
// The units the offered registers carry, as the page writes them after a value.
const UNIT: Record<number, string> = { 0: '', 1: ' V', 5: ' mA', 14: ' °C' }

async function value<T>(bench: HubBench, command: string, args: Record<string, unknown> = {}): Promise<T> {
  const answer = await bench.bridge.call(command, args)
  if (!answer.ok) throw new Error(`${command}: ${JSON.stringify(answer.error)}`)
  return (typeof answer.value === 'string' ? JSON.parse(answer.value) : answer.value) as T
}

// The library's blocks that bind a register, as the page reads them.
const registerBlocks = async (bench: HubBench) =>
  (await value<{ descriptor: Descriptor }[]>(bench, 'logic_list_block_descriptors'))
    .map((e) => e.descriptor)
    .filter((d) => d.ioType === 'register')
    .sort((a, b) => a.id.name.localeCompare(b.id.name))

const hubModules = async (bench: HubBench) =>
  ((await bench.hub.call('GET', '/state')) as { modules: HubModule[] }).modules

// None for a kind without a register table (the extension).
async function metadataOf(bench: HubBench, kind: number, index: number) {
  const answer = await bench.bridge.call('modules_register_definition', { kind, index })
  return answer.ok ? (answer.value as { metadata: Metadata }).metadata : undefined
}

// One room whose blocks sit on a grid, each given with its binding.
function config(blocks: { id: string; d: Descriptor; binding: Binding }[], columns: number) {
  return JSON.stringify({
    groups: [
      {
        id: randomUUID(),
        name: 'Library',
        create_date: '2026-01-01T00:00:00Z',
        blocks: blocks.map((b, k) => ({
          block_id: b.id,
          pos_x: 40 + 260 * (k % columns),
          pos_y: 60 + 150 * Math.floor(k / columns),
        })),
      },
    ],
    blocks: blocks.map((b) => ({
      id: b.id,
      descriptor_id: b.d.id,
      group: b.d.group,
      name: b.d.name,
      ioType: 'register',
      ioRegister: b.binding,
      config: {},
    })),
    links: [],
  })
}

// Opens a select of the side panel and takes its option `k`; answers the options' texts.
async function choose(driver: WebDriver, field: string, k: number | string) {
  await press(driver, `.block-side-panel [data-field="${field}"]`, `the ${field} select`)
  await driver.wait(until.elementLocated(By.css('.p-select-overlay .p-select-option')), UI_WAIT)
  const texts = (await driver.executeScript(() =>
    [...document.querySelectorAll('.p-select-overlay .p-select-option')].map((o) => o.textContent?.trim()),
  )) as string[]
  const index = typeof k === 'number' ? k : texts.indexOf(k)
  expect(index, `${field} option ${k} among ${texts.join(', ')}`).toBeGreaterThanOrEqual(0)
  const options = await driver.findElements(By.css('.p-select-overlay .p-select-option'))
  await options[index]!.click()
  await driver.wait(
    async () => (await countAt(driver, '.p-select-overlay')) === 0,
    UI_WAIT,
    `the ${field} list closed`,
  )
  return texts
}

const stored = async (bench: HubBench, id: string) =>
  (
    await value<{ blocks: { id: string; ioRegister?: Binding }[] }>(bench, 'logic_get_full_config')
  ).blocks.find((b) => b.id === id)?.ioRegister ?? null

// What the node's register field shows: the lamp's state, else its text.
const shown = (driver: WebDriver, id: string) =>
  driver.executeScript((node: string) => {
    const lamp = document.querySelector(`#node-${node} .nw-lamp-register`)
    if (lamp) return `lamp ${lamp.getAttribute('aria-label')}`
    return document.querySelector(`#node-${node} .nw-live-text`)?.textContent?.trim() ?? ''
  }, id) as Promise<string>

function expected(v: number, m: Metadata) {
  if (m.format === BOOL) return `lamp ${v === 1 ? '1' : '0'}`
  expect(m.format, 'an offered register is an on/off or a decimal value').toBe(DECIMAL)
  const n = new Intl.NumberFormat('en', { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(
    v / 1000,
  )
  return `(${n}${UNIT[m.unit]})`
}

// The hub's value reaches the node with its next report; the report is asked
// for by writing the value, again while the node does not show it (a report
// that comes before the node has read the register's format is not taken).
async function followsHub(
  driver: WebDriver,
  bench: HubBench,
  node: string,
  module: string,
  r: number,
  v: number,
  m: Metadata,
) {
  const want = expected(v, m)
  let asked = 0
  await driver.wait(
    async () => {
      if (Date.now() - asked > 1500) {
        asked = Date.now()
        const w = await bench.bridge.call('modules_write_register', { module, register: r, value: String(v) })
        expect(w.ok, JSON.stringify(w)).toBe(true)
      }
      return (await shown(driver, node)) === want
    },
    UI_WAIT,
    `the node showing ${want} for register ${r} of ${module}`,
  )
}

describe.skipIf(lacks({ ...HubBench.programs, QNLY_MINIBROWSER: miniBrowser }))(
  "the development library's registers with the simulated hub",
  () => {
    const start = signedInPages('qnly-library-registers-e2e-')

    it("binds every block to every register it offers: valid, following the hub's value, and deployed with it", async () => {
      const { bench, driver } = await start()
      const descriptors = await registerBlocks(bench)
      const modules = await hubModules(bench)
      expect(descriptors.length).toBeGreaterThan(0)
      const unbound = descriptors.map((d) => ({
        id: randomUUID(),
        d,
        binding: { type: null, id: null, register: null },
      }))
      expect((await bench.bridge.call('logic_set_full_config', { config: config(unbound, 3) })).ok).toBe(true)
      await open(driver, bench, '/logic')
      await waitText(driver, '[role="tab"][aria-selected="true"]', (t) => t === 'Library')

      const deployed: { id: string; d: Descriptor; binding: Binding }[] = []
      for (const { id, d } of unbound) {
        const title = await driver.wait(
          until.elementLocated(By.css(`#node-${id} .nw-block-title`)),
          UI_WAIT,
          `the ${d.name} block drawn`,
        )
        await title.click()
        await waitText(driver, '[data-props-title]', (t) => t === d.name)
        for (const f of d.ioRegisterFilters ?? []) {
          const module = modules.find((m) => m.t === f.moduleId)
          expect(module, `a module of kind ${f.moduleId} for ${d.name}`).toBeDefined()
          await choose(driver, 'module', module!.n ?? module!.i)
          expect(await eventually(async () => (await stored(bench, id))?.id, module!.i)).toBe(module!.i)
          for (const [k, r] of f.registerIds.entries()) {
            const what = `${d.name} on register ${r} of ${module!.i}`
            const offered = await choose(driver, 'register', k)
            expect(offered, what).toHaveLength(f.registerIds.length)
            const want = { type: f.moduleId, id: module!.i, register: r }
            expect(await eventually(() => stored(bench, id), want), what).toEqual(want)
            await driver.wait(
              async () =>
                (await countAt(driver, '.block-side-panel [data-section="module"] .message')) === 0 &&
                (await countAt(driver, `#node-${id} .nw-block-invalid`)) === 0,
              UI_WAIT,
              `${what} valid`,
            )
            const seeded = module!.r.find((x) => x.i === r)
            expect(seeded, `the hub's value of ${what}`).toBeDefined()
            const m = await metadataOf(bench, f.moduleId, r)
            // A kind without a register table has no format to show a value in.
            if (m) {
              const other = m.format === BOOL ? 1 - seeded!.v : seeded!.v + 1000
              await followsHub(driver, bench, id, module!.i, r, other, m)
              await followsHub(driver, bench, id, module!.i, r, seeded!.v, m)
            }
            deployed.push({ id: randomUUID(), d, binding: want })
          }
        }
      }

      // Every binding at once, each its own block, deployed through the page.
      expect((await bench.bridge.call('logic_set_full_config', { config: config(deployed, 10) })).ok).toBe(
        true,
      )
      await open(driver, bench, '/logic')
      await driver.wait(
        async () => (await countAt(driver, '.logic-canvas .nw-block-view')) === deployed.length,
        UI_WAIT,
        `${deployed.length} blocks drawn`,
      )
      expect(await countAt(driver, '.logic-canvas .nw-block-invalid')).toBe(0)
      await deployThroughPage(driver)
      const onHub = (await hubLogic(bench)).blocks as unknown as { id: string; ioRegister?: Binding }[]
      const byId = new Map(onHub.map((b) => [b.id, b.ioRegister]))
      expect(deployed.map((b) => [b.d.id.name, byId.get(b.id)])).toEqual(
        deployed.map((b) => [b.d.id.name, b.binding]),
      )
    })
  },
)

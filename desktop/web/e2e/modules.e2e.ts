// The module list and module pages against the simulated hub through the
// loopback bridge: modules arriving with the hub's pushes, the upgrade mark
// from the firmware catalogue, writes that reach the hub and show only with
// its next push, and the board kept over a restart.
import { rmSync } from 'node:fs'
import { afterEach, describe, expect, it } from 'vitest'
import { By, until, type WebDriver } from 'selenium-webdriver'
import {
  click,
  eventually,
  HubBench,
  lacks,
  screenshot,
  type Session,
  settled,
  startSession,
  toast,
  UI_WAIT,
} from './harness'
import { type FixtureModule, HALL, HUB, open, openBench, signIn, statusText, texts } from './module-bench'

const miniBrowser = process.env.QNLY_MINIBROWSER

async function hubModule(bench: HubBench, id: string) {
  const state = (await bench.hub.call('GET', '/state')) as { modules: FixtureModule[] }
  return state.modules.find((m) => m.i === id)
}

// The environment the sign-in saved, connected with its tokens from the keyring.
async function connectSaved(driver: WebDriver, bench: HubBench) {
  await driver.get(bench.bridge.url('/'))
  await driver.wait(until.elementLocated(By.css('main.connect-page[data-loaded]')), UI_WAIT)
  await driver.findElement(By.css('[data-envs] .p-select-dropdown')).click()
  const option = await driver.wait(
    until.elementLocated(
      By.xpath("//*[contains(@class,'p-select-option')][normalize-space(.)='127.0.0.1 (admin)']"),
    ),
    UI_WAIT,
  )
  await option.click()
  await driver.findElement(By.css('[data-local]')).click()
  await driver.wait(async () => (await driver.executeScript(() => location.pathname)) === '/modules', UI_WAIT)
}

const flagOf = (driver: WebDriver, index: number) =>
  driver.findElement(By.css(`[data-register="${index}"] [data-state]`)).getAttribute('data-state')

// HTML drag and drop as the page receives it; the driver cannot drag natively.
async function dragToCell(driver: WebDriver, id: string, cell: string) {
  await driver.executeScript(
    (moduleId: string, at: string) => {
      const source = document.querySelector(`[data-module="${moduleId}"]`)
      const target = document.querySelector(`.cell[data-cell="${at}"]`)
      if (!source || !target) throw new Error(`nothing to drag from ${moduleId} to ${at}`)
      const dataTransfer = new DataTransfer()
      const fire = (el: Element, type: string) =>
        el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer }))
      fire(source, 'dragstart')
      fire(target, 'dragover')
      fire(target, 'drop')
      fire(source, 'dragend')
    },
    id,
    cell,
  )
}

describe.skipIf(lacks({ ...HubBench.programs, QNLY_MINIBROWSER: miniBrowser }))(
  'the module pages with the simulated hub',
  () => {
    let bench: HubBench | undefined
    let session: Session | undefined

    async function start() {
      bench = await openBench('qnly-modules-e2e-')
      session = await startSession(miniBrowser!, ['--automation'], {
        LANG: 'en_US.UTF-8',
        LANGUAGE: 'en_US:en',
      })
      return { bench, driver: session.driver }
    }

    afterEach(async () => {
      await session?.close()
      session = undefined
      await bench?.stop()
      if (bench) rmSync(bench.home, { recursive: true, force: true })
      bench = undefined
    })

    it('shows that no module was found, then the rows as the hub reports them, marking the upgrades', async () => {
      const { bench, driver } = await start()
      // The hub's modules wait until the page has shown its empty state.
      await bench.hub.call('POST', '/stream', { kind: 'hold' })
      await signIn(driver, bench)
      await driver.wait(until.elementLocated(By.css('.table-skeleton')), UI_WAIT)
      await driver.wait(until.elementLocated(By.xpath("//p[normalize-space(.)='No modules found']")), UI_WAIT)
      expect(await driver.findElements(By.css('.table-skeleton'))).toHaveLength(0)
      await settled(driver)
      screenshot('modules-en-none')

      await bench.hub.call('POST', '/stream', { kind: 'release' })
      const names = () => texts(driver, '.table-card tbody tr a.hlink')
      await driver.wait(async () => (await names()).length === 6, UI_WAIT)
      expect((await names()).sort()).toEqual([
        '4000000001',
        'Boiler sensors',
        'Extension',
        'Garage I/O',
        'Hall lights',
        'Simulated hub',
      ])
      // The catalogue has newer firmware for the hub and the relay kind only.
      const marked = async () =>
        (
          await driver.findElements(
            By.xpath("//tr[.//*[@aria-label='Upgrade available']]//a[contains(@class,'hlink')]"),
          )
        ).length
      await driver.wait(async () => (await marked()) === 2, UI_WAIT)
      const rows = await driver.findElements(
        By.xpath("//tr[.//*[@aria-label='Upgrade available']]//a[contains(@class,'hlink')]"),
      )
      expect((await Promise.all(rows.map((r) => r.getText()))).sort()).toEqual([
        'Hall lights',
        'Simulated hub',
      ])
      expect(await eventually(() => statusText(driver), 'Simulated hub (admin)')).toBe(
        'Simulated hub (admin)',
      )
      expect(await bench.hub.requests()).toContain('GET /v1/ws 101')
    })

    it("writes a register that the page shows only with the hub's next push, and fills the status bar when opened directly", async () => {
      const { bench, driver } = await start()
      await signIn(driver, bench)
      await bench.hub.streamsOpened(1)
      await open(driver, bench, `/modules/${HALL}`)
      expect(await eventually(() => statusText(driver), 'Simulated hub (admin)')).toBe(
        'Simulated hub (admin)',
      )
      await click(driver, '[data-section="values"]')
      await driver.wait(until.elementLocated(By.css('[data-register="100"] [data-state]')), UI_WAIT)
      expect(await flagOf(driver, 100)).toBe('1')

      await bench.hub.call('POST', '/stream', { kind: 'hold' })
      await click(driver, '[data-lock="registers"]')
      await click(driver, '[data-register="100"] [data-write="0"]')
      expect(await toast(driver, 'Changes saved successfully')).toContain('Register')
      expect(await bench.hub.requests()).toContain(`PATCH /v1/modules/${HALL}/registers 204`)
      expect((await hubModule(bench, HALL))?.r).toContainEqual({ i: 100, v: 0 })
      // Several take-overs later the page still shows what the hub last said.
      await new Promise((r) => setTimeout(r, 2000))
      expect(await flagOf(driver, 100)).toBe('1')
      await bench.hub.call('POST', '/stream', { kind: 'release' })
      expect(await eventually(() => flagOf(driver, 100), '0')).toBe('0')
    })

    it('sends a typed IPv4 address to the hub as its number', async () => {
      const { bench, driver } = await start()
      await signIn(driver, bench)
      await open(driver, bench, `/modules/${HUB}`)
      await click(driver, '[data-section="configs"]')
      await click(driver, '[data-lock="configs"]')
      const field = await driver.wait(until.elementLocated(By.css('[data-config="1"] input')), UI_WAIT)
      expect(await field.getAttribute('value')).toBe('10.0.0.1')
      await field.clear()
      await field.sendKeys('192.168.1.10')
      expect(await field.getAttribute('aria-invalid')).toBeNull()
      await click(driver, '[data-config="1"] [data-save="config"]')
      expect(await toast(driver, 'Changes saved successfully')).toContain('Configuration')
      expect(await bench.hub.requests()).toContain(`PATCH /v1/modules/${HUB}/configs 204`)
      expect((await hubModule(bench, HUB))?.c).toContainEqual({ k: 1, v: 3232235786 })
    })

    it('keeps the board over a restart of the bridge and the page', async () => {
      const { bench, driver } = await start()
      await signIn(driver, bench)
      await click(driver, '[data-layout="grid"]')
      await driver.wait(until.elementLocated(By.css(`.strip-item[data-module="${HALL}"]`)), UI_WAIT)
      await dragToCell(driver, HALL, '3,0')
      await driver.wait(until.elementLocated(By.css(`.placed[data-module="${HALL}"]`)), UI_WAIT)
      const placed = () =>
        driver.executeScript(() =>
          [...document.querySelectorAll<HTMLElement>('.placed')].map(
            (p) =>
              `${p.dataset.module}@${p.closest('[data-row]')?.getAttribute('data-row')}:${p.style.gridColumn}`,
          ),
        )
      const before = await placed()
      expect(before).toEqual([`${HALL}@0:4 / span 4`])

      await bench.bridge.stop()
      await bench.bridge.start(bench.bridge.port)
      await connectSaved(driver, bench)
      await driver.wait(until.elementLocated(By.css(`.placed[data-module="${HALL}"]`)), UI_WAIT)
      expect(await placed()).toEqual(before)
      expect(await driver.findElement(By.css('[data-layout="grid"]')).getAttribute('aria-pressed')).toBe(
        'true',
      )
      expect(await driver.findElements(By.css(`.strip-item[data-module="${HALL}"]`))).toHaveLength(0)
    })
  },
)

// The firmware page and the hub's connections against the simulated hub and
// its firmware server: a release installed on the hub stage by stage up to
// its reboot, a stage the hub refuses, the link figures the hub reports and
// the polling paused by failures; pictures in each language and scheme.
import { describe, expect, it } from 'vitest'
import { By, until } from 'selenium-webdriver'
import { click, countAt, eventually, HubBench, lacks, LOOKS, screenshot, settled, UI_WAIT } from './harness'
import { HUB, open, signedInForFile, texts } from './module-bench'

const miniBrowser = process.env.QNLY_MINIBROWSER
const HUB_RELEASE = '[data-release="hub-2.4.0.bin"]'

interface RunSeen {
  completed: number
  failure: number
  lost: boolean
}

describe.skipIf(lacks({ ...HubBench.programs, QNLY_MINIBROWSER: miniBrowser }))(
  'the firmware page and the hub connections',
  () => {
    const file = signedInForFile('qnly-firmware-e2e-', miniBrowser!)

    const loaded = (css: string) => file.driver.wait(until.elementLocated(By.css(css)), UI_WAIT)
    const stepStates = async () =>
      Promise.all(
        (await file.driver.findElements(By.css('[data-step]'))).map((s) => s.getAttribute('data-state')),
      )

    // The steps can end and the reconnect dialog come and go between two polls,
    // so the page itself notes the most it showed.
    async function watchRun() {
      await file.driver.executeScript(() => {
        const w = window as unknown as { __run: RunSeen }
        w.__run = { completed: 0, failure: -1, lost: false }
        new MutationObserver(() => {
          const states = [...document.querySelectorAll('[data-step]')].map((s) =>
            s.getAttribute('data-state'),
          )
          w.__run.completed = Math.max(w.__run.completed, states.filter((s) => s === 'Completed').length)
          if (states.includes('Failure')) w.__run.failure = states.indexOf('Failure')
          if (document.querySelector('.connection-lost')) w.__run.lost = true
        }).observe(document.body, { subtree: true, childList: true, attributes: true })
      })
    }
    const seen = () =>
      file.driver.executeScript(() => (window as unknown as { __run: RunSeen }).__run) as Promise<RunSeen>

    async function openHubRelease(path = '/fw', storage: Record<string, string> = {}) {
      await open(file.driver, file.bench, path, storage)
      await (await loaded(HUB_RELEASE)).click()
      await loaded('.fw-dialog [data-action-tag]')
    }

    async function confirm() {
      await click(file.driver, '.fw-dialog [data-button="update"]')
      await loaded('.fw-dialog [data-message="warning"]')
      await click(file.driver, '.fw-dialog [data-button="proceed"]')
    }

    it("shows the hub's links as the hub reports them and pauses after two failed fetches", async () => {
      await open(file.driver, file.bench, `/modules/${HUB}`)
      await click(file.driver, '[data-section="connections"]')
      const state = await loaded('[data-cloud-state]')
      expect(await eventually(() => state.getText(), 'Connected')).toBe('Connected')
      const active = await loaded('[data-cloud-node][data-active]')
      expect(await active.getAttribute('data-cloud-node')).toBe('node-1.cloud.quenoly.test')
      expect(await file.driver.findElements(By.css('[data-link="remote"]'))).toHaveLength(1)
      // The first error's step came as null: it has no step line.
      expect(await texts(file.driver, '[data-error-row] .error-name')).toEqual([
        'Connection Lost',
        'TCP/TLS Connection Failed',
      ])
      expect(await texts(file.driver, '[data-error-row] .step-line')).toEqual(['Step: TCP/TLS Connect'])
      expect(await file.driver.findElements(By.css('[data-error-row]:first-child .step-line'))).toHaveLength(
        0,
      )
      expect(await file.driver.findElement(By.css('[data-errors]')).getText()).toContain(
        'Past Errors (Recovered)',
      )

      await file.bench.hub.call('POST', '/fault', {
        route: 'GET /v1/telemetry/tcp',
        kind: 'status',
        status: 500,
        times: 2,
      })
      const auto = await loaded('[data-auto-state]')
      expect(await eventually(() => auto.getText(), 'Paused', UI_WAIT)).toBe('Paused')
      const failed = (await file.bench.hub.requests()).filter((r) => r === 'GET /v1/telemetry/tcp 500')
      expect(failed).toHaveLength(2)
      // The record shown before stays.
      expect(await state.getText()).toBe('Connected')
    })

    it("marks the upload failed with the hub's reason when the hub refuses it", async () => {
      await file.bench.hub.call('POST', '/fault', { route: 'PUT /fw/upload', kind: 'status', status: 500 })
      await openHubRelease()
      await watchRun()
      await confirm()
      await loaded('.fw-dialog [data-failure-detail]')
      expect(await stepStates()).toEqual(['Completed', 'Failure', 'Pending', 'Pending', 'Pending'])
      expect(await file.driver.findElement(By.css('.fw-dialog [data-failure-detail]')).getText()).toBe(
        'Internal Server Error',
      )
      expect(await file.bench.hub.requests()).toContain('PUT /fw/upload 500')
      expect(await file.bench.hub.requests()).not.toContain('POST /fw/flash 204')
      // Escape closes the dialog and gives the focus back to the release's link.
      await file.driver.executeScript(() =>
        document.dispatchEvent(
          new KeyboardEvent('keydown', { code: 'Escape', key: 'Escape', bubbles: true }),
        ),
      )
      await file.driver.wait(async () => (await countAt(file.driver, '.fw-dialog')) === 0, UI_WAIT)
      expect(
        await file.driver.executeScript(() => document.activeElement?.getAttribute('data-release')),
      ).toBe('hub-2.4.0.bin')
    })

    it.each(LOOKS)('pictures in %s, %s', async (lang, scheme) => {
      expect(await file.bench.bridge.call('settings_update_lang', { lang })).toEqual({
        ok: true,
        value: null,
      })
      const name = (what: string) => `firmware-${lang}-${scheme}-${what}`
      const storage = { 'qnly-color-scheme': scheme }
      await open(file.driver, file.bench, '/fw', storage)
      await loaded(HUB_RELEASE)
      expect(await file.driver.executeScript(() => document.documentElement.classList.contains('dark'))).toBe(
        scheme === 'dark',
      )
      await settled(file.driver)
      screenshot(name('releases'))

      // The flash takes a while, so the run can be seen; the reboot is refused,
      // so the session stays.
      await file.bench.hub.call('POST', '/fault', { route: 'POST /fw/flash', kind: 'delay', ms: 3000 })
      await file.bench.hub.call('POST', '/fault', { route: 'POST /reboot', kind: 'status', status: 500 })
      await openHubRelease('/fw', storage)
      await click(file.driver, '.fw-dialog [data-button="update"]')
      await loaded('.fw-dialog [data-message="warning"]')
      await settled(file.driver)
      screenshot(name('confirming'))
      await click(file.driver, '.fw-dialog [data-button="proceed"]')
      await loaded('.fw-dialog [data-step="2"][data-state="Ongoing"]')
      screenshot(name('running'))
      await loaded('.fw-dialog [data-failure-detail]')
      expect(await stepStates()).toEqual(['Completed', 'Completed', 'Completed', 'Failure', 'Pending'])
      await settled(file.driver)
      screenshot(name('failed'))

      await open(file.driver, file.bench, `/modules/${HUB}`, storage)
      await click(file.driver, '[data-section="connections"]')
      await loaded('[data-error-row]')
      await settled(file.driver)
      screenshot(name('telemetry'))
      await file.driver.executeScript(() => document.querySelector('[data-errors]')?.scrollIntoView())
      await settled(file.driver)
      screenshot(name('telemetry-errors'))
    })

    it("installs the hub's release through all five steps; the reboot ends the session", async () => {
      expect(await file.bench.bridge.call('settings_update_lang', { lang: 'en' })).toEqual({
        ok: true,
        value: null,
      })
      await openHubRelease()
      expect(await texts(file.driver, '.fw-dialog [data-action-tag]')).toEqual(['upgrade'])
      const before = (await file.bench.hub.requests()).length
      await watchRun()
      await confirm()
      await file.driver.wait(async () => (await seen()).completed === 5, UI_WAIT)
      expect((await seen()).failure).toBe(-1)
      const stages = (await file.bench.hub.requests())
        .slice(before)
        .filter((r) => /^(PUT \/fw\/upload|POST \/fw\/flash|POST \/reboot) /.test(r))
      expect(stages).toEqual(['PUT /fw/upload 204', 'POST /fw/flash 204', 'POST /reboot 204'])
      await file.driver.wait(async () => (await seen()).lost, UI_WAIT)
    })
  },
)

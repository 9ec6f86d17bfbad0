// The events page against the simulated hub: its seeded events and more
// posted through the control port, paged, in the web view's language, with an
// incident's data items in the popover.
import { describe, expect, it } from 'vitest'
import { By, Key, until, type WebDriver } from 'selenium-webdriver'
import { click, countAt, eventually, HubBench, lacks, LOOKS, screenshot, settled, UI_WAIT } from './harness'
import { open, statusText, texts } from './module-bench'
import { signedInPages } from './signed-in'

const miniBrowser = process.env.QNLY_MINIBROWSER

async function postEvents(bench: HubBench, count: number) {
  for (let k = 0; k < count; k++)
    await bench.hub.call('POST', '/event', {
      t: 1765000100 + k * 60,
      k: { s: k % 3, g: 2, c: 1 },
      c: 4 + k,
      m: '4000000001',
      d: [{ n: 0, v: String(-41 - k) }],
    })
}

// Counted in the page: the table's rows are replaced as pages turn.
const rows = (driver: WebDriver) => countAt(driver, '.events-table tbody tr')
const details = (driver: WebDriver) => countAt(driver, '[data-popover]')

// The loopback bridge serves its own event stream at /events, so the page is
// reached through the navigation as a user would.
async function showEvents(driver: WebDriver, bench: HubBench, storage: Record<string, string> = {}) {
  await open(driver, bench, '/settings', storage)
  await click(driver, 'nav.navigation [data-path="/events"]')
  await driver.wait(until.elementLocated(By.css('.events-table [data-severity]')), UI_WAIT)
}

describe.skipIf(lacks({ ...HubBench.programs, QNLY_MINIBROWSER: miniBrowser }))(
  'the events page with the simulated hub',
  () => {
    const start = signedInPages('qnly-events-e2e-')

    it("pages 3 seeded and 8 posted events in Polish and shows an incident's data", async () => {
      const { bench, driver } = await start('pl_PL')
      await showEvents(driver, bench)
      expect(await driver.findElement(By.css('h1.page-title')).getText()).toBe('Zdarzenia')
      await driver.wait(async () => (await rows(driver)) === 3, UI_WAIT)
      expect(await driver.findElements(By.css('.p-paginator'))).toHaveLength(0)
      // The page reads the log once: the posted events show when it is entered again.
      await postEvents(bench, 8)
      await click(driver, 'nav.navigation [data-path="/settings"]')
      await click(driver, 'nav.navigation [data-path="/events"]')
      await driver.wait(async () => (await rows(driver)) === 10, UI_WAIT)
      expect(await (await driver.findElement(By.css('.p-paginator'))).isDisplayed()).toBe(true)
      await click(driver, '.p-paginator .p-paginator-next')
      await driver.wait(async () => (await rows(driver)) === 1, UI_WAIT)
      await click(driver, '.p-paginator .p-paginator-first')
      await driver.wait(async () => (await rows(driver)) === 10, UI_WAIT)

      // The posted incidents' own toasts lie over the table's last column for a few seconds.
      await driver.wait(async () => (await countAt(driver, '.p-toast-message')) === 0, UI_WAIT)
      const button = await driver.findElement(By.css('[data-details]'))
      await button.click()
      await driver.wait(until.elementLocated(By.css('[data-popover] [data-detail]')), UI_WAIT)
      expect((await texts(driver, '[data-popover] [data-detail]')).length).toBeGreaterThan(0)
      await settled(driver)
      screenshot('events-pl-popover')
      await driver.actions().sendKeys(Key.ESCAPE).perform()
      await driver.wait(async () => (await details(driver)) === 0, UI_WAIT)
      expect(await driver.executeScript(() => document.activeElement?.hasAttribute('data-details'))).toBe(
        true,
      )
    })

    it('lists every event the hub holds when a live one came before the first visit', async () => {
      const { bench, driver } = await start('en_US')
      // The hub's own module has come over its event stream, so the stream is live.
      expect(await eventually(() => statusText(driver), 'Simulated hub (admin)')).toBe(
        'Simulated hub (admin)',
      )
      // Heard in the page as the backend tells it, from before the event is sent.
      await driver.executeAsyncScript((done: () => void) => {
        const page = globalThis as unknown as {
          __qnlyBridge: { listen(e: string, f: () => void): Promise<unknown> }
          liveIncidents: number
        }
        page.liveIncidents = 0
        void page.__qnlyBridge.listen('incident', () => void page.liveIncidents++).then(() => done())
      })
      // A live event right after sign-in, before the page has ever asked for the log.
      await postEvents(bench, 1)
      const heard = () =>
        driver.executeScript(() => (globalThis as unknown as { liveIncidents: number }).liveIncidents)
      expect(await eventually(heard, 1)).toBe(1)
      const stored = ((await bench.hub.call('GET', '/state')) as { events: { c: number }[] }).events.map(
        (e) => e.c,
      )
      expect(stored.length).toBeGreaterThan(1)
      await click(driver, 'nav.navigation [data-path="/events"]')
      await driver.wait(until.elementLocated(By.css('.events-table [data-severity]')), UI_WAIT)
      await driver
        .wait(async () => (await rows(driver)) === stored.length, UI_WAIT, `${stored.length} rows`)
        .catch(async (e: Error) => {
          throw new Error(`${e.message}; the table holds ${await rows(driver)}`)
        })
      // Once each: the live event is one of the hub's stored events.
      const counters = (await driver.executeScript(() =>
        [...document.querySelectorAll('.events-table tbody tr td:nth-child(2)')].map((td) =>
          Number(td.textContent),
        ),
      )) as number[]
      expect(counters.sort((a, b) => a - b)).toEqual([...stored].sort((a, b) => a - b))
      await settled(driver)
      screenshot('events-en-after-live-event')
    })

    it('pictures of the list and the popover in each look', async () => {
      const { bench, driver } = await start('en_US')
      for (const [lang, scheme] of LOOKS) {
        expect(await bench.bridge.call('settings_update_lang', { lang })).toEqual({ ok: true, value: null })
        await showEvents(driver, bench, { 'qnly-color-scheme': scheme })
        await settled(driver)
        screenshot(`events-${lang}-${scheme}`)
        await driver.findElement(By.css('[data-details]')).click()
        await driver.wait(until.elementLocated(By.css('[data-popover]')), UI_WAIT)
        await settled(driver)
        screenshot(`events-${lang}-${scheme}-popover`)
        await driver.actions().sendKeys(Key.ESCAPE).perform()
        await driver.wait(async () => (await details(driver)) === 0, UI_WAIT)
      }
    })
  },
)

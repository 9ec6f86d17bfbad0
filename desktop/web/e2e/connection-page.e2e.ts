// The connection page against the real backend of the loopback bridge, in
// each language: saved and discovered environments, its error dialog, the
// sign-in dialog (also reached with the pointer after typing a new address)
// and the cloud token form.
import { afterAll, afterEach, describe, expect, it } from 'vitest'
import { By, Key, until } from 'selenium-webdriver'
import {
  click,
  eventually,
  iconsDrawn,
  type IconsDrawn,
  lacks,
  screenshot,
  settled,
  startSession,
  UI_WAIT,
} from './harness'
import { open, PageBench, seed } from './page-bench'

describe.skipIf(
  lacks({ QNLY_BRIDGE: process.env.QNLY_BRIDGE, QNLY_MINIBROWSER: process.env.QNLY_MINIBROWSER }),
)('the connection page on the loopback bridge', () => {
  const bench = new PageBench()
  afterEach(() => bench.stop())
  afterAll(() => bench.remove())

  it.each(['en', 'de', 'pl'])('the connection page and its dialogs in %s', async (lang) => {
    const b = await bench.startBridge()
    await seed(b)
    const driver = await bench.driverFor(lang)
    const entered = () => driver.wait(until.elementLocated(By.css('main.connect-page[data-loaded]')), UI_WAIT)
    await open(driver, b, '/', { 'qnly-lang': lang })
    await entered()
    expect(await driver.executeScript(() => document.documentElement.classList.contains('dark'))).toBe(true)
    // A repeated address and a hub without an id add nothing.
    const found = [
      { host: 'attic.local', port: 443, address: '192.168.1.20', txt: ['did=QH0A1B2C'] },
      { host: 'cellar.local', port: 443, address: '192.168.1.21', txt: ['v=1'] },
      { host: 'garage.local', port: 443, address: '192.168.1.40', txt: ['v=1', 'did=QH0D7E8F'] },
    ]
    // The discovery spinner shows for a moment after a find: watched for from before the first.
    await driver.executeScript(() => {
      const page = globalThis as unknown as { spinnerSeen?: Promise<IconsDrawn['icons'][number]> }
      page.spinnerSeen = new Promise((resolve) => {
        const look = () => {
          const el = document.querySelector<HTMLElement>('[data-discovery]')
          if (!el) return false
          resolve({
            font: getComputedStyle(el).fontFamily.replace(/["']/g, ''),
            glyph: getComputedStyle(el, '::before').content,
            width: el.getBoundingClientRect().width,
          })
          return true
        }
        if (!look())
          new MutationObserver((_, o) => void (look() && o.disconnect())).observe(document.body, {
            childList: true,
            subtree: true,
          })
      })
    })
    for (const payload of found) await b.call('bridge_emit', { event: 'mdns', payload })
    const spinner = (await driver.executeAsyncScript((done: (v: unknown) => void) => {
      void (globalThis as unknown as { spinnerSeen: Promise<unknown> }).spinnerSeen.then(done)
    })) as IconsDrawn['icons'][number]
    expect(spinner.font).toBe('primeicons')
    expect(spinner.glyph).not.toMatch(/^(none|normal|)$/)
    expect(spinner.width).toBeGreaterThan(0)
    expect((await iconsDrawn(driver, '[data-discovery]')).face).toContain('loaded')
    await settled(driver)
    screenshot(`conn-${lang}`)

    await click(driver, '[data-envs] .p-select-dropdown')
    const options = await driver.wait(until.elementsLocated(By.css('.p-select-option')), UI_WAIT)
    expect(await Promise.all(options.map((o) => o.getText()))).toEqual([
      'Attic (anna)',
      'Summer house',
      '10.0.0.7 (admin)',
      '192.168.1.40',
    ])
    await settled(driver)
    screenshot(`conn-${lang}-list`)

    // A cloud environment cannot connect locally.
    await options[1]!.click()
    await click(driver, '[data-local]')
    await driver.wait(until.elementLocated(By.css('[role="alertdialog"]')), UI_WAIT)
    await settled(driver)
    screenshot(`conn-${lang}-error`)

    // Typed text has no id: the sign-in dialog opens with the user name focused.
    await open(driver, b, '/')
    await entered()
    await driver.findElement(By.css('[data-envs] input')).sendKeys('192.168.1.30', Key.TAB)
    await click(driver, '[data-local]')
    await driver.wait(until.elementLocated(By.css('#login-username')), UI_WAIT)
    expect(
      await eventually(() => driver.executeScript(() => document.activeElement?.id), 'login-username'),
    ).toBe('login-username')
    await settled(driver)
    screenshot(`conn-${lang}-signin`)

    await open(driver, b, '/')
    await entered()
    await click(driver, '[data-cloud]')
    await driver.wait(until.elementLocated(By.css('[data-token]')), UI_WAIT)
    await settled(driver)
    screenshot(`conn-${lang}-token`)
  })

  // With the pointer, as a new user would: a list open over the buttons would take the click.
  it.each(['en', 'de', 'pl'])(
    'a typed new address leaves "Connect locally" to the pointer in %s',
    async (lang) => {
      const b = await bench.startBridge()
      const driver = await bench.driverFor(lang)
      const typeThenConnect = async (address: string) => {
        await open(driver, b, '/', { 'qnly-lang': lang })
        await driver.wait(until.elementLocated(By.css('main.connect-page[data-loaded]')), UI_WAIT)
        const input = await driver.findElement(By.css('[data-envs] input'))
        await input.sendKeys(address)
        await settled(driver)
        const local = await driver.findElement(By.css('[data-local]'))
        await driver.actions().move({ origin: local }).click().perform()
        await driver.wait(until.elementLocated(By.css('#login-username')), UI_WAIT)
        expect(await input.getAttribute('value')).toBe(address)
      }
      // No saved environment: nothing to list at all.
      await typeThenConnect('192.168.1.30')
      await settled(driver)
      screenshot(`conn-${lang}-typed-signin`)
      // Saved ones, none beginning with the text.
      await seed(b)
      await typeThenConnect('172.16.0.9')
    },
  )

  // With the desktop's animations on, as a user has them (the other cases and
  // every picture keep them off).
  it('holds its decoration still while the window is minimised, and goes on once it is seen', async () => {
    const b = await bench.startBridge()
    await seed(b)
    const session = await startSession(
      process.env.QNLY_MINIBROWSER!,
      ['--automation'],
      { LANG: 'en_US.UTF-8', LANGUAGE: 'en_US:en' },
      'desktop',
    )
    try {
      const driver = session.driver
      // Wide enough for the badges, which narrow windows leave out.
      await driver.manage().window().setRect({ width: 1600, height: 1000 })
      await open(driver, b, '/', { 'qnly-lang': 'en' })
      await driver.wait(until.elementLocated(By.css('main.connect-page[data-loaded]')), UI_WAIT)
      // The glows and the badges, by their element's class; each its state and place in time.
      const decoration = async () =>
        (await driver.executeScript(() =>
          document
            .getAnimations()
            .map((a) => ({ target: (a.effect as KeyframeEffect | null)?.target, a }))
            .filter(({ target }) => target?.matches('.glow, .badge-tile'))
            .map(({ target, a }) => ({
              what: target!.className,
              state: a.playState,
              at: Number(a.currentTime),
            })),
        )) as { what: string; state: string; at: number }[]
      const seen = (want: DocumentVisibilityState) =>
        driver.wait(
          async () => (await driver.executeScript(() => document.visibilityState)) === want,
          UI_WAIT,
          `the page ${want}`,
        )
      const running = await decoration()
      expect(running.map((d) => d.state)).toEqual(Array(6).fill('running'))

      await driver.manage().window().minimize()
      await seen('hidden')
      const held = await decoration()
      expect(held.map((d) => d.state)).toEqual(Array(6).fill('paused'))
      await new Promise((r) => setTimeout(r, 500))
      // Paused, they stand where they were.
      expect(await decoration()).toEqual(held)

      await driver.manage().window().setRect({ x: 0, y: 0 })
      await seen('visible')
      const after = await decoration()
      expect(after.map((d) => d.state)).toEqual(Array(6).fill('running'))
      for (const [i, d] of after.entries()) expect(d.at).toBeGreaterThanOrEqual(held[i]!.at)
    } finally {
      await session.close()
    }
  })
})

// Pictures of every module view against the simulated hub, in each language
// and scheme: the table, the board and its dialog, the hub's sections and the
// drawing of each module kind.
import { rmSync } from 'node:fs'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { By, until, type WebDriver } from 'selenium-webdriver'
import { click, eventually, HubBench, lacks, LOOKS, screenshot, type Session, settled, startSession, UI_WAIT } from './harness'
import { GARAGE, HALL, HUB, open, openBench, signIn, statusText, texts } from './module-bench'

const miniBrowser = process.env.QNLY_MINIBROWSER

describe.skipIf(lacks({ ...HubBench.programs, QNLY_MINIBROWSER: miniBrowser }))('pictures of the module pages', () => {
  let bench: HubBench
  let session: Session
  let driver: WebDriver

  // The drawn kinds side by side; the extension stays in the strip.
  const board = {
    'module-layout': 'grid',
    'module-grid-placements': JSON.stringify([
      { moduleId: HUB, col: 0, row: 0 },
      { moduleId: HALL, col: 4, row: 0 },
      { moduleId: GARAGE, col: 8, row: 0 },
      { moduleId: '4000000001', col: 12, row: 0 },
      { moduleId: '5000000001', col: 14, row: 0 },
    ]),
  }

  beforeAll(async () => {
    bench = await openBench('qnly-modules-shots-')
    session = await startSession(miniBrowser!, ['--automation'], { LANG: 'en_US.UTF-8', LANGUAGE: 'en_US:en' })
    driver = session.driver
    await signIn(driver, bench)
  })

  afterAll(async () => {
    await session?.close()
    await bench?.stop()
    if (bench) rmSync(bench.home, { recursive: true, force: true })
  })

  const loaded = (css: string) => driver.wait(until.elementLocated(By.css(css)), UI_WAIT)
  const statusOf = async () => (await loaded('[data-status]')).getAttribute('data-status')

  it.each(LOOKS)('the table, board, dialog, sections and drawings in %s, %s', async (lang, scheme) => {
    expect(await bench.bridge.call('settings_update_lang', { lang })).toEqual({ ok: true, value: null })
    const name = (what: string) => `modules-${lang}-${scheme}-${what}`
    await open(driver, bench, '/modules', { 'qnly-color-scheme': scheme, 'module-layout': 'list' })
    await loaded('.table-card tbody tr a.hlink')
    await driver.wait(async () => (await texts(driver, '.table-card tbody tr a.hlink')).length === 6, UI_WAIT)
    expect(await driver.executeScript(() => document.documentElement.classList.contains('dark'))).toBe(scheme === 'dark')
    // A reloaded list names the hub from the list itself.
    expect(await eventually(() => statusText(driver), 'Simulated hub (admin)')).toBe('Simulated hub (admin)')
    await settled(driver)
    screenshot(name('table'))

    await open(driver, bench, '/modules', board)
    await loaded(`.placed[data-module="5000000001"]`)
    await settled(driver)
    screenshot(name('board'))
    await click(driver, `.placed[data-module="${HALL}"]`)
    await loaded('.dialog-info')
    await settled(driver)
    screenshot(name('dialog'))

    for (const section of ['info', 'values', 'configs', 'connections']) {
      await open(driver, bench, `/modules/${HUB}`)
      await loaded('[data-status]')
      expect(await statusOf()).toBe('online')
      await click(driver, `[data-section="${section}"]`)
      await settled(driver)
      screenshot(name(`hub-${section}`))
    }
    for (const id of [HALL, GARAGE, '4000000001', '5000000001']) {
      await open(driver, bench, `/modules/${id}`)
      await loaded('.drawing-panel svg')
      // The simulated hub reports its modules as seen now, and again every few seconds.
      expect(await statusOf()).toBe('online')
      await settled(driver)
      screenshot(name(`drawing-${id}`))
    }
  })
})

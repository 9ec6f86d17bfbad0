// Pictures of every module view against the simulated hub, in each language
// and scheme: the table, the board and its dialog, the hub's sections and the
// drawing of each module kind.
import { describe, expect, it } from 'vitest'
import { By, until } from 'selenium-webdriver'
import { click, eventually, HubBench, lacks, LOOKS, screenshot, settled, UI_WAIT } from './harness'
import { GARAGE, HALL, HUB, open, signedInForFile, statusText, texts } from './module-bench'

const miniBrowser = process.env.QNLY_MINIBROWSER

describe.skipIf(lacks({ ...HubBench.programs, QNLY_MINIBROWSER: miniBrowser }))(
  'pictures of the module pages',
  () => {
    const file = signedInForFile('qnly-modules-shots-', miniBrowser!)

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

    const loaded = (css: string) => file.driver.wait(until.elementLocated(By.css(css)), UI_WAIT)
    const statusOf = async () => (await loaded('[data-status]')).getAttribute('data-status')

    it.each(LOOKS)('the table, board, dialog, sections and drawings in %s, %s', async (lang, scheme) => {
      expect(await file.bench.bridge.call('settings_update_lang', { lang })).toEqual({
        ok: true,
        value: null,
      })
      const name = (what: string) => `modules-${lang}-${scheme}-${what}`
      await open(file.driver, file.bench, '/modules', {
        'qnly-color-scheme': scheme,
        'module-layout': 'list',
      })
      await loaded('.table-card tbody tr a.hlink')
      await file.driver.wait(
        async () => (await texts(file.driver, '.table-card tbody tr a.hlink')).length === 6,
        UI_WAIT,
      )
      expect(await file.driver.executeScript(() => document.documentElement.classList.contains('dark'))).toBe(
        scheme === 'dark',
      )
      // A reloaded list names the hub from the list itself.
      expect(await eventually(() => statusText(file.driver), 'Simulated hub (admin)')).toBe(
        'Simulated hub (admin)',
      )
      await settled(file.driver)
      screenshot(name('table'))

      await open(file.driver, file.bench, '/modules', board)
      await loaded(`.placed[data-module="5000000001"]`)
      await settled(file.driver)
      screenshot(name('board'))
      await click(file.driver, `.placed[data-module="${HALL}"]`)
      await loaded('.dialog-info')
      await settled(file.driver)
      screenshot(name('dialog'))

      for (const section of ['info', 'values', 'configs', 'connections']) {
        await open(file.driver, file.bench, `/modules/${HUB}`)
        await loaded('[data-status]')
        expect(await statusOf()).toBe('online')
        await click(file.driver, `[data-section="${section}"]`)
        await settled(file.driver)
        screenshot(name(`hub-${section}`))
      }
      for (const id of [HALL, GARAGE, '4000000001', '5000000001']) {
        await open(file.driver, file.bench, `/modules/${id}`)
        await loaded('.drawing-panel svg')
        // The simulated hub reports its modules as seen now, and again every few seconds.
        expect(await statusOf()).toBe('online')
        await settled(file.driver)
        screenshot(name(`drawing-${id}`))
      }
    })
  },
)

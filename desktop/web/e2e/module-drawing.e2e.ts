// The module detail page's drawing, visited again and again in one page
// without reloading it: from the table, the same module and others, and after
// the board has drawn modules with the drawings' font. Each visit reads the
// drawn box of the drawing: as high as its panel holds and as wide as its
// proportions make it, never an empty box a few pixels wide.
import { describe, expect, it } from 'vitest'
import { By, until, type WebDriver } from 'selenium-webdriver'
import { click, eventually, HubBench, lacks, UI_WAIT } from './harness'
import { GARAGE, HALL, HUB, open, signedInForFile } from './module-bench'

const miniBrowser = process.env.QNLY_MINIBROWSER
const ONE_WIRE = '4000000001'

interface Drawn {
  id: string
  // The svg's drawn box, the panel's height inside its padding, the drawing's width over its height.
  width: number
  height: number
  room: number
  ratio: number
}

// The drawing of the detail page shown, once its panel has its height and
// two frames have been drawn since; null while another page is still shown.
async function drawn(driver: WebDriver, id: string): Promise<Drawn | null> {
  return driver.executeAsyncScript(
    (want: string, done: (d: Drawn | null) => void) =>
      requestAnimationFrame(() =>
        requestAnimationFrame(() => {
          const panel = document.querySelector<HTMLElement>('.drawing-panel')
          const svg = panel?.querySelector('svg')
          if (!panel || !svg || !panel.style.height || !svg.getAttribute('aria-label')?.endsWith(` ${want}`))
            return done(null)
          const box = svg.getBoundingClientRect()
          const style = getComputedStyle(panel)
          const [, , w, h] = svg.getAttribute('viewBox')!.split(' ').map(Number)
          done({
            id: want,
            width: box.width,
            height: box.height,
            room: panel.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom),
            ratio: w! / h!,
          })
        }),
      ),
    id,
  ) as Promise<Drawn | null>
}

const atSize = (d: Drawn | null) =>
  d !== null &&
  d.height > 100 &&
  Math.abs(d.height - d.room) < 1.5 &&
  Math.abs(d.width - d.height * d.ratio) < 1.5

describe.skipIf(lacks({ ...HubBench.programs, QNLY_MINIBROWSER: miniBrowser }))(
  'the module drawing on every visit',
  () => {
    const file = signedInForFile('qnly-module-drawing-', miniBrowser!)
    const seen: Drawn[] = []

    const table = async () => {
      await click(file.driver, '[data-layout="list"]')
      await file.driver.wait(until.elementLocated(By.css('.table-card tbody tr a.hlink')), UI_WAIT)
    }
    // Through the table's link, as a user opens it: the page is not loaded again.
    const visit = async (id: string) => {
      await click(file.driver, `.table-card a.hlink[href="/modules/${id}"]`)
      await file.driver.wait(
        async () => (await file.driver.executeScript(() => location.pathname)) === `/modules/${id}`,
        UI_WAIT,
      )
      const last = await eventually(async () => {
        const d = await drawn(file.driver, id)
        return atSize(d) ? 'at size' : JSON.stringify(d)
      }, 'at size')
      const d = await drawn(file.driver, id)
      seen.push(d!)
      expect(last, `the drawing of ${id} after ${JSON.stringify(seen.slice(0, -1))}`).toBe('at size')
    }
    const backToTable = async () => {
      await click(file.driver, 'a[data-path="/modules"]')
      await table()
    }

    it('is drawn at its size on every visit, in any order of pages', async () => {
      const d = file.driver
      await open(d, file.bench, '/modules', { 'module-layout': 'list' })
      await table()
      await visit(HALL)
      await backToTable()
      await visit(HALL)
      await backToTable()
      await visit(GARAGE)
      await backToTable()
      await click(d, '[data-layout="grid"]')
      await d.wait(until.elementLocated(By.css('.board-view svg.drawing')), UI_WAIT, 'the board')
      await table()
      await visit(ONE_WIRE)

      // Loaded afresh with the board first: its drawings load the font before any detail page.
      await open(d, file.bench, '/modules', { 'module-layout': 'grid' })
      await d.wait(until.elementLocated(By.css('.board-view svg.drawing')), UI_WAIT, 'the board')
      await table()
      await visit(HUB)
      // The wide and the narrow drawings kept their own proportions.
      expect(new Set(seen.map((s) => s.ratio.toFixed(2))).size).toBe(2)
    })
  },
)

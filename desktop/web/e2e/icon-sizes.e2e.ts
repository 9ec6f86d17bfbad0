// Every icon in a button of each signed-in page, and of the connection page,
// drawn at the size it is given: a button's box too small for its padding
// shrinks the icon inside it, which nothing else on the page shows.
import { beforeAll, describe, expect, it } from 'vitest'
import { By, until, type WebDriver } from 'selenium-webdriver'
import { click, lacks, settled, UI_WAIT } from './harness'
import { HALL, open, signedInForFile } from './module-bench'

const miniBrowser = process.env.QNLY_MINIBROWSER

interface Drawn {
  // The button's accessible name or text, for the message.
  button: string
  given: [number, number]
  drawn: [number, number]
}

// Each drawn icon of the page's kit buttons: the size it is given (its
// width and height attributes, or the lengths of its own style) against its
// box. Icons not drawn at all (a closed tab) are left out.
async function buttonIcons(driver: WebDriver): Promise<Drawn[]> {
  await settled(driver)
  return driver.executeScript(() => {
    // A length of the icon's style in pixels, resolved where the icon stands.
    const px = (svg: SVGSVGElement, length: string) => {
      const probe = document.createElement('span')
      probe.style.cssText = `position:absolute;display:block;width:${length}`
      svg.parentElement!.append(probe)
      const width = probe.getBoundingClientRect().width
      probe.remove()
      return width
    }
    const given = (svg: SVGSVGElement, side: 'width' | 'height') =>
      svg.style[side] ? px(svg, svg.style[side]) : Number(svg.getAttribute(side))
    return [...document.querySelectorAll<SVGSVGElement>('.p-button svg.lucide')]
      .map((svg) => {
        const box = svg.getBoundingClientRect()
        const button = svg.closest('button')!
        const drawn: Drawn = {
          button: button.getAttribute('aria-label') ?? (button.textContent ?? '').trim(),
          given: [given(svg, 'width'), given(svg, 'height')],
          drawn: [Math.round(box.width * 10) / 10, Math.round(box.height * 10) / 10],
        }
        return drawn
      })
      .filter((d) => d.drawn[0] > 0 || d.drawn[1] > 0)
  })
}

const misdrawn = (icons: Drawn[]) =>
  icons.filter((d) => Math.abs(d.given[0] - d.drawn[0]) > 0.5 || Math.abs(d.given[1] - d.drawn[1]) > 0.5)

describe.skipIf(lacks({ QNLY_BRIDGE: process.env.QNLY_BRIDGE, QNLY_MINIBROWSER: miniBrowser }))(
  'the icons of the buttons, at their given size',
  () => {
    const held = signedInForFile('qnly-icon-sizes-e2e-', miniBrowser!)
    beforeAll(() => held.driver.manage().window().setRect({ width: 1600, height: 1000 }))

    // [page, what shows it loaded, steps before reading, what shows they are done]
    it.each<[string, string, string[], string?]>([
      ['/modules', '.modules-page tbody tr', []],
      [`/modules/${HALL}`, '[data-status]', []],
      ['/settings', 'h1', []],
      ['/logic', '.logic-canvas .nodeweave', []],
      ['/beditor', '[data-section="outputs"]', []],
      ['/beditor', '[data-section="outputs"]', ['[data-tab="code"]']],
      ['/users', '[data-table="users"] tbody tr', []],
      ['/fw', 'h1', []],
      ['/logic_configs', '[data-table="schedules"] tbody tr', []],
      // The loopback bridge serves its own stream at /events: reached by the navigation.
      ['/settings', 'h1', ['nav.navigation [data-path="/events"]'], '.events-table [data-severity]'],
    ])('on %s (then %j)', async (path, loaded, steps, done) => {
      const { driver, bench } = held
      await open(driver, bench, path)
      await driver.wait(until.elementLocated(By.css(loaded)), UI_WAIT, `the page ${path}`)
      for (const step of steps) await click(driver, step)
      if (done) await driver.wait(until.elementLocated(By.css(done)), UI_WAIT, `after ${steps.join(', ')}`)
      expect(misdrawn(await buttonIcons(driver)), `drawn smaller or larger than given on ${path}`).toEqual([])
    })

    // The block editor's toolbars, named: the four the page gives 20 and 18 px.
    it("the block editor's toolbars at 20 and 18 px", async () => {
      const { driver, bench } = held
      await open(driver, bench, '/beditor')
      await driver.wait(until.elementLocated(By.css('[data-section="outputs"]')), UI_WAIT)
      const sizes = (await driver.executeScript(() =>
        ['[data-new-block]', '[data-save-block]', '[data-import]', '[data-export]'].map((css) => {
          const box = document.querySelector(`${css} svg`)!.getBoundingClientRect()
          return [Math.round(box.width), Math.round(box.height)]
        }),
      )) as number[][]
      expect(sizes).toEqual([
        [20, 20],
        [20, 20],
        [18, 18],
        [18, 18],
      ])
    })
  },
)

// The block views in the real engine, on a test page of their own (built from
// e2e/pages/blocks, served on 127.0.0.1): label rows level with their ports at
// every root font size, and pictures of nodes live and simulated, an outline
// and both side panel modes in every language and appearance.
import { existsSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { By, until, type WebDriver } from 'selenium-webdriver'
import {
  eventually,
  lacks,
  screenshot,
  settled,
  startSession,
  UI_WAIT,
  waitText,
  type Session,
} from './harness'
import { serveFolder, type ServedFolder } from './pages/serve'

const pageDir = fileURLToPath(new URL('../e2e-pages/blocks/', import.meta.url))

describe.skipIf(lacks({ QNLY_MINIBROWSER: process.env.QNLY_MINIBROWSER }))(
  'the block views in the real engine',
  () => {
    let served: ServedFolder
    let session: Session
    let driver: WebDriver

    beforeAll(async () => {
      if (!existsSync(`${pageDir}index.html`))
        throw new Error(`the test page is not built: ${pageDir} (target qnly_web_page_blocks)`)
      served = await serveFolder(pageDir)
      session = await startSession(process.env.QNLY_MINIBROWSER!, ['--automation'], {})
      driver = session.driver
      await driver
        .manage()
        .window()
        .setRect({ x: 0, y: 0, width: 1600, height: 1000 })
        .catch(() => {})
    })
    afterAll(async () => {
      await session?.close()
      await served?.close()
    })

    async function open(query: string) {
      await driver.get(`${served.url}index.html?${query}`)
      await driver.wait(
        () =>
          driver.executeScript(
            () => (globalThis as unknown as { __blocks?: { ready: boolean } }).__blocks?.ready === true,
          ),
        UI_WAIT,
      )
      // Every node has drawn its body and its live values have come in.
      await driver.wait(until.elementLocated(By.css('#node-rl .nw-block-subtitle')), UI_WAIT)
      await waitText(driver, '#node-th .nw-live-text', (text) => /^\(21[.,]50 °C\)$/.test(text))
      await settled(driver)
    }
    const run = (script: string) => driver.executeScript(`const b = globalThis.__blocks; ${script}`)

    // For every label row: its vertical centre less its port's, per node.
    const offsets = () =>
      driver.executeScript(() => {
        const centre = (el: Element) => {
          const r = el.getBoundingClientRect()
          return r.top + r.height / 2
        }
        const out: [string, number][] = []
        for (const node of document.querySelectorAll('.nodeweave > .nodeweave-node, .nodeweave-node')) {
          for (const side of ['input', 'output']) {
            const rows = node.querySelectorAll(`.channel-label-container-${side} .nw-channel-row`)
            rows.forEach((row, i) => {
              const port = node.querySelector(`.${side}s .${side}_${i + 1}`)
              if (port)
                out.push([
                  `${node.id || 'outline'} ${side} ${i + 1}`,
                  Math.round((centre(row) - centre(port)) * 100) / 100,
                ])
            })
          }
        }
        return out
      }) as Promise<[string, number][]>

    it.each(['10px', '12px', '14px', '16px', '18px'])(
      'at root font size %s every label row is level with its port',
      async (font) => {
        await open(`font=${font}`)
        const all = await offsets()
        expect(all.length).toBeGreaterThan(8)
        const off = all.filter(([, d]) => Math.abs(d) > 1)
        expect(off, JSON.stringify(all)).toEqual([])
      },
    )

    it('shows the simulated values and sends an edited switch', async () => {
      await open('lang=en')
      await run('b.simulate(true)')
      await driver.wait(until.elementLocated(By.css('#node-mx .nw-channel-string')), UI_WAIT)
      expect(
        await driver.executeScript(
          () =>
            document.querySelector('#node-mx .channel-label-container-output .nw-channel-row:nth-child(2)')!
              .textContent,
        ),
      ).toBe(' (2.50) VAL')
      expect(
        await driver.executeScript(
          () =>
            document.querySelector('#node-mx .channel-label-container-input .nw-channel-row:nth-child(4)')!
              .textContent,
        ),
      ).toBe('LIM (_) ')
      expect(
        await driver.executeScript(
          () => (document.querySelector('#node-th .nw-sim-number input') as HTMLInputElement).value,
        ),
      ).toBe('21.5 °C')
      const toggle = await driver.findElement(By.css('#node-sw input[role="switch"]'))
      expect(await toggle.getAttribute('aria-label')).toBe('Hall switch')
      await driver.executeScript((el: HTMLElement) => el.click(), toggle)
      // The reports after mounting ran the input blocks with their values first.
      await eventually(
        () => run('return JSON.stringify(b.ran.at(-1))'),
        JSON.stringify({ blockId: 'sw', value: '0' }),
      )
      expect(await run('return b.ran')).toEqual(expect.arrayContaining([{ blockId: 'th', value: '21500' }]))
    })

    for (const lang of ['en', 'de', 'pl'])
      for (const scheme of ['light', 'dark'])
        it(`pictures in ${lang}, ${scheme}: live with the outline and Properties, simulated with Info`, async () => {
          await open(`lang=${lang}&scheme=${scheme}`)
          await run('b.select("sw")')
          await driver.wait(
            until.elementLocated(By.css('[data-view="properties"] [data-props-title]')),
            UI_WAIT,
          )
          await settled(driver)
          screenshot(`blocks-live-${lang}-${scheme}`)
          await run('b.simulate(true); b.select("mx"); b.setMode("info")')
          await driver.wait(until.elementLocated(By.css('[data-view="info"] [data-provider]')), UI_WAIT)
          await driver.wait(until.elementLocated(By.css('#node-mx .nw-lamp')), UI_WAIT)
          await settled(driver)
          screenshot(`blocks-simulated-${lang}-${scheme}`)
        })
  },
)

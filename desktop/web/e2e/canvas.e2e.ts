// The node-graph editor in the real engine: its own test page (e2e/pages/canvas,
// built beside the app, never embedded), served on 127.0.0.1 by this test over
// a fake transport. Pointer actions and keys go through WebKitWebDriver.
import { existsSync } from 'node:fs'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { By, Key, Origin, until, type WebDriver, type WebElement } from 'selenium-webdriver'
import { lacks, screenshot, type Session, settled, startSession, UI_WAIT } from './harness'
import { serveFolder, type ServedFolder } from './pages/serve'

const miniBrowser = process.env.QNLY_MINIBROWSER
const page = process.env.QNLY_CANVAS_PAGE ?? 'e2e-pages/canvas'

let session: Session
let driver: WebDriver
let served: ServedFolder

type Events = [string, unknown][]
interface Point {
  x: number
  y: number
}

async function open(scheme = 'light') {
  await driver.get(`${served.url}index.html?scheme=${scheme}`)
  await driver.wait(
    () =>
      driver.executeScript(
        () => (globalThis as unknown as { __canvas?: { ready: boolean } }).__canvas?.ready === true,
      ),
    UI_WAIT,
  )
  await settled(driver)
}

// Runs `fn` in the page with the editor and its event log.
function inPage<T>(fn: string, ...args: unknown[]): Promise<T> {
  return driver.executeScript(
    `const { editor, events } = globalThis.__canvas; return (${fn})(editor, events, ...arguments)`,
    ...args,
  ) as Promise<T>
}
const events = () => inPage<Events>('(e, ev) => ev.filter(([n]) => n !== "zoom" && n !== "import")')
const clearEvents = () => inPage('(e, ev) => { ev.length = 0 }')
const position = (id: string) =>
  inPage<[number, number, string, string]>(
    '(e, ev, id) => { const n = e.getNodeFromId(id); const el = document.getElementById("node-" + id); return [n.pos_x, n.pos_y, el.style.left, el.style.top] }',
    id,
  )
const el = (css: string) => driver.wait(until.elementLocated(By.css(css)), UI_WAIT)
const portCss = (id: string, key: string) => `#node-${id} .${key}`

// Every drawn connection's path as drawn on screen beside the centres of its two
// ports. The curve runs monotonically from its output to its input, so its
// drawn box has the two ends at opposite corners. (The engine's getScreenCTM
// leaves out the layer's CSS scale, so the box is read instead.)
function ends() {
  return inPage<
    { box: { left: number; right: number; top: number; bottom: number }; out: Point; in: Point }[]
  >(`() => {
    const centre = (el) => { const r = el.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 } }
    return [...document.querySelectorAll('.nodeweave > svg.connection')].map((svg) => {
      const c = [...svg.classList]
      const inId = c.find((k) => k.startsWith('node_in_node-')).slice(13)
      const outId = c.find((k) => k.startsWith('node_out_node-')).slice(14)
      const outKey = c.find((k) => k.startsWith('output_'))
      const inKey = c.find((k) => k.startsWith('input_'))
      const r = svg.querySelector('.main-path').getBoundingClientRect()
      return {
        box: { left: r.left, right: r.right, top: r.top, bottom: r.bottom },
        out: centre(document.querySelector('#node-' + outId + ' .' + outKey)),
        in: centre(document.querySelector('#node-' + inId + ' .' + inKey)),
      }
    })
  }`)
}

async function expectEndsAtPorts(count: number) {
  const all = await ends()
  expect(all).toHaveLength(count)
  for (const { box, out, in: to } of all) {
    const near = (a: number, b: number) =>
      expect(Math.abs(a - b), JSON.stringify({ box, out, to })).toBeLessThanOrEqual(1)
    near(box.left, out.x)
    near(box.right, to.x)
    near(out.y <= to.y ? box.top : box.bottom, out.y)
    near(out.y <= to.y ? box.bottom : box.top, to.y)
  }
}

async function drag(from: WebElement, dx: number, dy: number) {
  await driver
    .actions({ async: true })
    .move({ origin: from })
    .press()
    .move({ origin: Origin.POINTER, x: Math.round(dx / 2), y: Math.round(dy / 2), duration: 100 })
    .move({ origin: Origin.POINTER, x: dx - Math.round(dx / 2), y: dy - Math.round(dy / 2), duration: 100 })
    .release()
    .perform()
}

async function dragTo(from: WebElement, to: WebElement) {
  await driver
    .actions({ async: true })
    .move({ origin: from })
    .press()
    .move({ origin: to, duration: 150 })
    .release()
    .perform()
}

const keys = (...k: string[]) =>
  driver
    .actions({ async: true })
    .sendKeys(...k)
    .perform()
const active = () =>
  driver.executeScript(() => {
    const a = document.activeElement as HTMLElement | null
    return a ? `${a.closest('.nodeweave-node')?.id ?? ''} ${a.className}`.trim() : ''
  })

describe.skipIf(lacks({ QNLY_MINIBROWSER: miniBrowser }))('the logic canvas in the real engine', () => {
  beforeAll(async () => {
    if (!existsSync(`${page}/index.html`)) throw new Error(`the canvas test page is not built at ${page}`)
    served = await serveFolder(page)
    session = await startSession(miniBrowser!, ['--automation'], {
      LANG: 'en_US.UTF-8',
      LANGUAGE: 'en_US:en',
    })
    driver = session.driver
    await driver
      .manage()
      .window()
      .setRect({ x: 0, y: 0, width: 1800, height: 1100 })
      .catch(() => {})
  })

  afterAll(async () => {
    await session?.close()
    await served?.close()
  })

  it('draws ports 17 px apart and every link from port centre to port centre', async () => {
    await open()
    const tops = await inPage<number[]>(
      '() => [...document.querySelectorAll("#node-g1 .inputs > .input")].map((p) => p.getBoundingClientRect().top)',
    )
    expect(tops).toHaveLength(3)
    expect([tops[1]! - tops[0]!, tops[2]! - tops[1]!]).toEqual([17, 17])
    // The view found its node through the editor it was mounted with; the node is named by it.
    expect(await (await el('#node-g1 .nw-block-title')).getText()).toBe('Gate g1')
    expect(
      await inPage(
        '() => document.getElementById(document.getElementById("node-g1").getAttribute("aria-labelledby")).textContent',
      ),
    ).toBe('Gate g1')
    await expectEndsAtPorts(3)
  })

  it('snaps a pointer drag to the grid and moves its links along', async () => {
    await open()
    await clearEvents()
    await drag(await el('#node-g1 .nw-block-title'), 71, 33)
    // 400 + 71 = 471 and 60 + 33 = 93 snap to 480 and 100.
    expect(await position('g1')).toEqual([480, 100, '480px', '100px'])
    expect(await events()).toEqual([
      ['nodeSelected', { id: 'g1', ctrl: false }],
      ['nodeMoved', 'g1'],
    ])
    await expectEndsAtPorts(3)
  })

  it('at zoom 1.6 a drawn link and a dragged node still end at the port centres', async () => {
    await open()
    // Zoom about the layer's centre and pan so that s2 and g1 are in view.
    await inPage(`(e) => {
      e.zoom = 1.6; e.zoom_refresh()
      const hw = e.precanvas.offsetWidth / 2, hh = e.precanvas.offsetHeight / 2
      e.canvas_x = e.container.clientWidth / 2 - 330 * 1.6 - hw * (1 - 1.6)
      e.canvas_y = e.container.clientHeight / 2 - 220 * 1.6 - hh * (1 - 1.6)
      e.precanvas.style.transform = 'translate(' + e.canvas_x + 'px, ' + e.canvas_y + 'px) scale(1.6)'
    }`)
    await clearEvents()
    await dragTo(await el(portCss('s2', 'output_1')), await el(portCss('g1', 'input_2')))
    expect(await events()).toEqual([
      ['connectionStart', { output_id: 's2', output_class: 'output_1' }],
      [
        'connectionCreated',
        { output_id: 's2', input_id: 'g1', output_class: 'output_1', input_class: 'input_2' },
      ],
    ])
    await expectEndsAtPorts(4)
    await drag(await el('#node-s2 .nw-block-title'), 64, -48)
    // A screen movement of 64 px is 40 canvas px at 1.6: 60 + 40 = 100 and 300 - 30 = 270 snap to 100 and 260.
    expect(await position('s2')).toEqual([100, 260, '100px', '260px'])
    await expectEndsAtPorts(4)
  })

  it('selects the nodes in a region drawn with Shift, without "nodeSelected"', async () => {
    await open()
    await clearEvents()
    await driver.actions({ async: true }).keyDown(Key.SHIFT).perform()
    await driver
      .actions({ async: true })
      .move({ origin: Origin.VIEWPORT, x: 20, y: 40 })
      .press()
      .move({ origin: Origin.VIEWPORT, x: 200, y: 200, duration: 100 })
      .move({ origin: Origin.VIEWPORT, x: 300, y: 420, duration: 100 })
      .release()
      .perform()
    await driver.actions({ async: true }).keyUp(Key.SHIFT).perform()
    const selected = await inPage<string[]>(
      '() => [...document.querySelectorAll(".nodeweave-node.selected")].map((n) => n.id)',
    )
    expect(selected).toEqual(['node-s1', 'node-s2'])
    expect((await events()).filter(([n]) => n === 'nodeSelected')).toEqual([])
    expect(await inPage('() => document.querySelector(".selection-area")')).toBeNull()
  })

  it('runs the flow dot along a link once, then rests it', async () => {
    await open()
    // Samples the dot's screen position on every frame until it loses "run".
    const samples = (await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1]
      const { editor } = globalThis.__canvas
      const circle = document.querySelector('svg.connection.node_out_node-s1.output_1 circle')
      const at = () => { const r = circle.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2] }
      const rest = at()
      const seen = []
      const guard = setTimeout(() => done({ rest, seen, ended: false }), 30000)
      editor.executeDataFlowAnimation('s1', 1)
      const ran = circle.classList.contains('run')
      const tick = () => {
        seen.push(at())
        if (circle.classList.contains('run')) requestAnimationFrame(tick)
        else { clearTimeout(guard); done({ rest, seen, ran, ended: true, after: at() }) }
      }
      requestAnimationFrame(tick)`,
    )) as { rest: number[]; seen: number[][]; ran: boolean; ended: boolean; after: number[] }
    expect(samples.ran).toBe(true)
    expect(samples.ended).toBe(true)
    const far = Math.max(
      ...samples.seen.map(([x, y]) => Math.hypot(x! - samples.rest[0]!, y! - samples.rest[1]!)),
    )
    expect(far).toBeGreaterThan(50)
    expect(
      Math.hypot(samples.after[0]! - samples.rest[0]!, samples.after[1]! - samples.rest[1]!),
    ).toBeLessThan(1)
  })

  it('selects, moves and links with the keyboard alone', async () => {
    await open()
    await clearEvents()
    await driver.executeScript(() => (document.activeElement as HTMLElement | null)?.blur())
    await keys(Key.TAB)
    expect(await active()).toBe('parent-nodeweave')
    await keys(Key.TAB)
    expect(await active()).toBe('node-s1 nodeweave-node block block-input selected')
    await keys(Key.ARROW_RIGHT, Key.ARROW_DOWN)
    expect(await position('s1')).toEqual([80, 100, '80px', '100px'])
    await keys(Key.ENTER)
    expect(await active()).toBe('node-s1 output output_1 channel-bool')
    await keys(Key.ARROW_DOWN)
    expect(await active()).toBe('node-s1 output output_2 channel-int')
    await keys(Key.ARROW_UP, Key.ENTER, Key.TAB)
    expect(await active()).toBe('node-g1 nodeweave-node block block-process')
    await keys(Key.ENTER, Key.ARROW_DOWN)
    expect(await active()).toBe('node-g1 input input_2 channel-bool')
    await keys(Key.ENTER)
    expect(await events()).toEqual([
      ['nodeSelected', { id: 's1', ctrl: false }],
      ['nodeMoved', 's1'],
      ['nodeMoved', 's1'],
      ['nodeUnselected', true],
      ['connectionStart', { output_id: 's1', output_class: 'output_1' }],
      [
        'connectionCreated',
        { output_id: 's1', input_id: 'g1', output_class: 'output_1', input_class: 'input_2' },
      ],
    ])
    await expectEndsAtPorts(4)
    // Backspace in the node's field edits the field and removes nothing.
    await keys(Key.TAB)
    expect(await active()).toBe('node-g1 test-field')
    await keys(Key.END, Key.BACK_SPACE)
    expect(await inPage('() => document.querySelector("#node-g1 .test-field").value')).toBe('1')
    expect(await inPage('() => !!document.getElementById("node-g1")')).toBe(true)
  })

  it.each(['light', 'dark'])('looks right in the %s scheme', async (scheme) => {
    await open(scheme)
    await el('#node-g1')
    // A selected node with its delete button; a link being drawn from an output
    // whose terminals are highlighted while the other links are dimmed.
    await drag(await el('#node-l1 .nw-block-title'), 0, 0)
    await driver
      .actions({ async: true })
      .contextClick(await el('#node-l1 .nw-block-title'))
      .perform()
    await el('#node-l1 .nodeweave-delete')
    // The press on the output below takes the button off; the menu after it brings it back.
    await inPage(`() => {
      const port = document.querySelector('#node-s1 .output_2')
      const r = port.getBoundingClientRect()
      const at = (type, target, x, y) => target.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0 }))
      at('pointerdown', port, r.left + 10, r.top + 6)
      at('pointermove', document.getElementById('nodeweave'), r.left + 260, r.top + 240)
      document.getElementById('nodeweave').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }))
    }`)
    await el('#node-l1 .nodeweave-delete')
    await settled(driver)
    expect(
      await inPage(
        '() => [document.querySelectorAll(".main-path.dimmed").length, document.querySelectorAll(".main-path.selected").length]',
      ),
    ).toEqual([2, 2])
    const background = await inPage<string>(
      '() => getComputedStyle(document.getElementById("nodeweave")).backgroundColor',
    )
    expect(background).toBe(scheme === 'dark' ? 'rgb(2, 6, 23)' : 'rgb(255, 255, 255)')
    screenshot(`canvas-${scheme}`)
  })
})

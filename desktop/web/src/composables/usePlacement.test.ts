// @vitest-environment happy-dom
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { createApp, defineComponent, h, nextTick } from 'vue'
import type { LogicBlockDescriptor } from '@/api/records'
import type { Box } from '@/logic/placement'
import { NODE_WIDTH, NodeGraphEditor } from '@/nodeweave'
import { usePlacement } from './usePlacement'

// Layout sizes happy-dom does not compute: a drawn node of this type is
// 200 x 100, the view 1000 x 600 at (50, 40).
const NODE_H = 100
beforeAll(() => {
  const size = (el: HTMLElement, w: boolean) =>
    el.classList.contains('nodeweave-node') ? (w ? NODE_WIDTH : NODE_H) : 0
  Object.defineProperty(HTMLElement.prototype, 'offsetWidth', {
    configurable: true,
    get() {
      return size(this, true)
    },
  })
  Object.defineProperty(HTMLElement.prototype, 'offsetHeight', {
    configurable: true,
    get() {
      return size(this, false)
    },
  })
})

const covers = (a: Box, b: Box) =>
  a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height

describe('blocks placed from the keyboard', () => {
  const descriptor = {
    id: { provider: 'qnly', name: 'relay', version: 1 },
    group: 'output',
    inputs: [{ type: 'BOOLEAN' }],
    outputs: [],
  } as unknown as LogicBlockDescriptor

  let root: HTMLElement
  let view: HTMLElement
  let outline: HTMLElement
  let editor: NodeGraphEditor
  let selected: string[]
  let placement: ReturnType<typeof usePlacement>
  let unmount: () => void

  beforeEach(() => {
    root = document.createElement('div')
    document.body.appendChild(root)
    view = document.createElement('div')
    view.getBoundingClientRect = () =>
      ({ left: 50, top: 40, width: 1000, height: 600, right: 1050, bottom: 640, x: 50, y: 40 }) as DOMRect
    root.appendChild(view)
    // The hidden outline of the type, as the page keeps one.
    outline = document.createElement('div')
    outline.className = 'nodeweave'
    outline.innerHTML = '<div class="nodeweave-node block block-output"></div>'
    root.appendChild(outline)

    editor = new NodeGraphEditor(view, null, null)
    editor.start()
    editor.precanvas.getBoundingClientRect = () => view.getBoundingClientRect()
    editor.addModule('room')
    editor.changeModule('room')
    selected = []
    editor.on('nodeSelected', ({ id }: { id: string }) => selected.push(id))

    const app = createApp(
      defineComponent({
        setup() {
          placement = usePlacement({
            outline: () => outline,
            layer: () => editor.precanvas,
            container: () => view,
            zoom: () => editor.zoom,
            drop: (_, x, y) =>
              editor.addNode(
                'relay',
                descriptor.inputs,
                descriptor.outputs,
                x,
                y,
                'block block-output',
                {},
                'Block',
              ),
          })
          return () => h('div')
        },
      }),
    )
    app.mount(root.appendChild(document.createElement('div')))
    unmount = () => app.unmount()
  })

  afterEach(() => {
    unmount()
    root.remove()
  })

  const nodes = () =>
    [...editor.precanvas.querySelectorAll<HTMLElement>('.nodeweave-node')].map((el) => ({
      id: el.id.slice('node-'.length),
      box: { x: parseFloat(el.style.left), y: parseFloat(el.style.top), width: NODE_WIDTH, height: NODE_H },
    }))

  it('three in a row take three spots, none covering another, and each takes the focus', async () => {
    for (let n = 0; n < 3; n++) {
      placement.start({ descriptor }, 'block_qnly_relay_1', new KeyboardEvent('keydown', { key: 'Enter' }))
      await nextTick()
      const last = nodes().at(-1)!
      expect(document.activeElement?.id).toBe(`node-${last.id}`)
      expect(selected.at(-1)).toBe(last.id)
    }
    const placed = nodes()
    expect(placed).toHaveLength(3)
    // The first lies in the middle of the view.
    expect(placed[0]!.box).toMatchObject({ x: 400, y: 250 })
    expect(new Set(placed.map((p) => `${p.box.x},${p.box.y}`)).size).toBe(3)
    for (const a of placed) for (const b of placed) if (a !== b) expect(covers(a.box, b.box)).toBe(false)
    // The hidden outline was measured, not left shown.
    expect(outline.classList.contains('placing')).toBe(false)
  })

  it('at another zoom the spots are in canvas units', () => {
    editor.zoom = 2
    placement.start({ descriptor }, 'block_qnly_relay_1', new KeyboardEvent('keydown', { key: 'Enter' }))
    placement.start({ descriptor }, 'block_qnly_relay_1', new KeyboardEvent('keydown', { key: 'Enter' }))
    const [a, b] = nodes()
    expect(a!.box).toMatchObject({ x: 150, y: 100 })
    expect(covers(a!.box, b!.box)).toBe(false)
  })
})

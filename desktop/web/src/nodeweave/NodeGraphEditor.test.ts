// @vitest-environment happy-dom
/* eslint-disable vue/one-component-per-file -- small views made for the tests */
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest'
import { createApp, defineComponent, h, inject, onUnmounted, render } from 'vue'
import { i18n, useTexts } from '@/i18n'
import { NodeGraphEditor, nodeGraphEditorKey } from './NodeGraphEditor'
import { snapToGrid } from './geometry'
import { ContentKind, type EditorDocument } from './types'

const EVENTS = [
  'nodeCreated',
  'nodeRemoved',
  'nodeMoved',
  'nodeSelected',
  'nodeUnselected',
  'connectionStart',
  'connectionCreated',
  'connectionCancel',
  'connectionSelected',
  'connectionUnselected',
  'connectionRemoved',
  'moduleCreated',
  'moduleChanged',
  'moduleRemoved',
  'zoom',
  'import',
  'export',
]

// Layout sizes happy-dom does not compute: nodes 200 x 60, the container 1000 x 600.
beforeAll(() => {
  const size = (el: HTMLElement, w: boolean) => {
    if (el.classList.contains('nodeweave-node')) return w ? 200 : 60
    if (el.classList.contains('parent-nodeweave') || el.classList.contains('nodeweave')) return w ? 1000 : 600
    return 0
  }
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
  Object.defineProperty(HTMLElement.prototype, 'clientWidth', {
    configurable: true,
    get() {
      return size(this, true)
    },
  })
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', {
    configurable: true,
    get() {
      return size(this, false)
    },
  })
})

let container: HTMLElement
let editor: NodeGraphEditor
let log: [string, unknown][]
let unmounted: string[]

const View = defineComponent({
  props: { label: { type: String, default: '' } },
  setup(props) {
    onUnmounted(() => unmounted.push(props.label))
    return () =>
      h('div', { class: 'node-header' }, [
        h('span', { class: 'nw-block-title' }, props.label),
        h('input', { class: 'field' }),
      ])
  },
})

const io = (...types: string[]) => types.map((type) => ({ type }))

function make() {
  container = document.createElement('div')
  container.id = 'nodeweave'
  container.className = 'parent-nodeweave'
  document.body.appendChild(container)
  const app = createApp({})
  editor = new NodeGraphEditor(container, { h, render }, app._context)
  editor.start()
  log = []
  unmounted = []
  for (const name of EVENTS) editor.on(name, (p: unknown) => log.push([name, p]))
  editor.registerNode('Block', View, { label: 'x' })
}

// Three nodes a, b, c: a has a NUMBER and a BOOLEAN output, b and c one NUMBER and one BOOLEAN input.
function three() {
  editor.addNode('a', [], io('NUMBER', 'BOOLEAN'), 0, 0, 'block block-input', { n: 1 }, 'Block', 'a')
  editor.addNode('b', io('NUMBER', 'BOOLEAN'), [], 300, 0, 'block block-process', {}, 'Block', 'b')
  editor.addNode('c', io('NUMBER', 'BOOLEAN'), io('NUMBER'), 600, 0, 'block block-output', {}, 'Block', 'c')
  log = []
}

const q = (css: string) => container.querySelector(css) as HTMLElement
const node = (id: string) => q(`#node-${id}`)
const port = (id: string, key: string) => q(`#node-${id} .${key}`)
const path = (d: string) => q(`.connection.${d} .main-path`)

function pointer(type: string, el: Element, x = 0, y = 0, init: PointerEventInit = {}) {
  el.dispatchEvent(
    new PointerEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, ...init }),
  )
}
const press = (el: Element, x = 0, y = 0, init: PointerEventInit = {}) =>
  pointer('pointerdown', el, x, y, init)
const release = (el: Element, x = 0, y = 0) => pointer('pointerup', el, x, y)
const moveTo = (x: number, y: number) => pointer('pointermove', container, x, y)
function click(el: Element, init: PointerEventInit = {}) {
  press(el, 0, 0, init)
  release(el)
}
function key(el: Element, k: string, init: KeyboardEventInit = {}) {
  const e = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init })
  el.dispatchEvent(e)
  return e
}
const names = () => log.map(([n]) => n)
const selected = () => [...container.querySelectorAll('.nodeweave-node.selected')].map((e) => e.id)

beforeEach(make)
afterEach(() => {
  editor.unmountAll()
  container.remove()
  vi.useRealTimers()
})

describe('snapping', () => {
  it.each([
    [110, 100],
    [111, 120],
    [-15, -20],
    [-10, 0],
    [10, 0],
    [30, 20],
    [31, 40],
    [0, 0],
  ])('%d snaps to %d', (v, want) => {
    expect(Object.is(snapToGrid(v), -0)).toBe(false)
    expect(snapToGrid(v)).toBe(want)
  })

  it.each([
    ['right by 110', 110, 0, 100, 0],
    ['right by 111', 111, 0, 120, 0],
    ['up-left by 15', -15, -15, -20, -20],
  ])('a drag %s moves the record and the element, then one "nodeMoved"', (_what, dx, dy, x, y) => {
    three()
    press(node('a'), 10, 10)
    moveTo(10 + dx / 2, 10 + dy / 2)
    release(container, 10 + dx, 10 + dy)
    expect(names()).toEqual(['nodeSelected', 'nodeMoved'])
    expect(editor.getNodeFromId('a')).toMatchObject({ pos_x: x, pos_y: y })
    expect([node('a').style.left, node('a').style.top]).toEqual([`${x}px`, `${y}px`])
  })

  it('divides the movement by the zoom', () => {
    three()
    editor.zoom = 2
    editor.zoom_refresh()
    log = []
    press(node('a'), 0, 0)
    release(container, 100, 50)
    expect(editor.getNodeFromId('a')).toMatchObject({ pos_x: 40, pos_y: 20 })
  })

  it('a drag that ends where it began moves nothing', () => {
    three()
    press(node('a'), 10, 10)
    moveTo(60, 60)
    moveTo(10, 10)
    release(container, 10, 10)
    expect(names()).toEqual(['nodeSelected'])
    expect(editor.getNodeFromId('a')).toMatchObject({ pos_x: 0, pos_y: 0 })
  })

  it('moves every selected node, one "nodeMoved" each in the selection order', () => {
    three()
    click(node('c'))
    click(node('a'), { ctrlKey: true })
    log = []
    press(node('a'), 0, 0)
    release(container, 40, 0)
    expect(log).toEqual([
      ['nodeMoved', 'c'],
      ['nodeMoved', 'a'],
    ])
    expect(editor.getNodeFromId('c')!.pos_x).toBe(640)
  })
})

describe('pressing a node', () => {
  // Which nodes are selected before, the modifier, the events and the selection after.
  it.each([
    ['none selected', [], {}, [['nodeSelected', { id: 'b', ctrl: false }]], ['node-b']],
    [
      'one other selected',
      ['a'],
      {},
      [
        ['nodeUnselected', true],
        ['nodeSelected', { id: 'b', ctrl: false }],
      ],
      ['node-b'],
    ],
    [
      'one other, Ctrl',
      ['a'],
      { ctrlKey: true },
      [['nodeSelected', { id: 'b', ctrl: true }]],
      ['node-a', 'node-b'],
    ],
    [
      'one other, Meta',
      ['a'],
      { metaKey: true },
      [['nodeSelected', { id: 'b', ctrl: true }]],
      ['node-a', 'node-b'],
    ],
    [
      'two others',
      ['a', 'c'],
      {},
      [
        ['nodeUnselected', true],
        ['nodeUnselected', true],
        ['nodeSelected', { id: 'b', ctrl: false }],
      ],
      ['node-b'],
    ],
    ['two others, Ctrl', ['a', 'c'], { ctrlKey: true }, [], ['node-a', 'node-b', 'node-c']],
    ['itself and another', ['a', 'b'], {}, [], ['node-a', 'node-b']],
  ] as [string, string[], PointerEventInit, [string, unknown][], string[]][])(
    '%s',
    (_what, before, init, events, after) => {
      three()
      before.forEach((id, i) => click(node(id), { ctrlKey: i > 0 }))
      log = []
      click(node('b'), init)
      expect(log).toEqual(events)
      expect(selected()).toEqual(after)
    },
  )

  it('a press inside the view counts as a press on the node', () => {
    three()
    click(q('#node-b .nw-block-title'))
    expect(log).toEqual([['nodeSelected', { id: 'b', ctrl: false }]])
  })

  it('a selected connection is unselected first', () => {
    three()
    editor.addLink('a', 'b', 'output_1', 'input_1')
    click(path('input_1'))
    log = []
    click(node('c'))
    expect(names()).toEqual(['connectionUnselected', 'nodeSelected'])
  })
})

describe('pressing the empty canvas', () => {
  it('with two of three selected: one per selected node and one per node element', () => {
    three()
    click(node('a'))
    click(node('b'), { ctrlKey: true })
    log = []
    click(editor.precanvas)
    expect(log).toEqual(Array(5).fill(['nodeUnselected', true]))
    expect(selected()).toEqual([])
  })

  it('pans by the pointer movement and keeps the pan at release', () => {
    const translate: unknown[] = []
    editor.on('translate', (p: unknown) => translate.push(p))
    press(editor.precanvas, 100, 100)
    moveTo(130, 90)
    moveTo(150, 120)
    release(container, 150, 120)
    expect(translate).toEqual([
      { x: 30, y: -10 },
      { x: 50, y: 20 },
    ])
    expect([editor.canvas_x, editor.canvas_y]).toEqual([50, 20])
    expect(editor.precanvas.style.transform).toBe('translate(50px, 20px) scale(1)')
  })
})

describe('region selection', () => {
  // A region from (100, 100) to (300, 200); a node is 200 x 60.
  it.each([
    [-100, 100, false],
    [-99, 100, true],
    [299, 100, true],
    [300, 100, false],
    [0, 40, false],
    [0, 41, true],
    [0, 199, true],
    [0, 200, false],
  ])('a node at (%d, %d) is taken: %s', (x, y, taken) => {
    editor.addNode('n', [], [], x, y, '', {}, 'Block', 'n')
    log = []
    press(container, 100, 100, { shiftKey: true })
    expect(q('.selection-area')).not.toBeNull()
    moveTo(300, 200)
    release(container, 300, 200)
    expect(selected()).toEqual(taken ? ['node-n'] : [])
    expect(q('.selection-area')).toBeNull()
    expect(names().filter((n) => n !== 'nodeUnselected')).toEqual([])
  })

  it('drawn up and left from its start', () => {
    editor.addNode('n', [], [], 150, 280, '', {}, 'Block', 'n')
    press(container, 400, 400, { shiftKey: true })
    moveTo(200, 300)
    const area = q('.selection-area')
    expect([area.style.left, area.style.top, area.style.width, area.style.height]).toEqual([
      '200px',
      '300px',
      '200px',
      '100px',
    ])
    release(container, 200, 300)
    expect(selected()).toEqual(['node-n'])
  })
})

describe('modules', () => {
  it('removing the current module shows Home first', () => {
    editor.addModule('r')
    editor.changeModule('r')
    editor.addNode('n', [], [], 0, 0, '', {}, 'Block', 'n')
    log = []
    editor.removeModule('r')
    expect(log).toEqual([
      ['moduleChanged', 'Home'],
      ['moduleRemoved', 'r'],
    ])
    expect(editor.module).toBe('Home')
    expect(Object.keys(editor.export().nodeweave)).toEqual(['Home'])
    expect(unmounted).toEqual(['x'])
  })

  it('import of a document without the current module draws nothing', () => {
    editor.addModule('r')
    editor.changeModule('r')
    editor.import({ nodeweave: { other: { data: {} } } })
    expect(editor.precanvas.children).toHaveLength(0)
    expect(editor.module).toBe('r')
  })
})

describe('keys', () => {
  it('Ctrl+D copies two selected nodes 40 px right and down, unlinked, and selects nothing', () => {
    three()
    editor.addLink('a', 'b', 'output_1', 'input_1')
    click(node('a'))
    click(node('b'), { ctrlKey: true })
    log = []
    const e = key(container, 'd', { ctrlKey: true })
    expect(e.defaultPrevented).toBe(true)
    expect(names()).toEqual(['nodeCreated', 'nodeUnselected', 'nodeCreated', 'nodeUnselected'])
    const copies = [log[0]![1], log[2]![1]] as string[]
    const [ca, cb] = copies.map((id) => editor.getNodeFromId(id)!)
    expect([ca!.pos_x, ca!.pos_y, cb!.pos_x, cb!.pos_y]).toEqual([40, 40, 340, 40])
    expect(ca!.outputs.output_1!.connections).toEqual([])
    expect(cb!.inputs.input_1!.connections).toEqual([])
    expect(ca!.data).toEqual({ n: 1 })
    expect(ca!.class).toBe('block block-input')
    expect(selected()).toEqual([])
    expect(container.querySelectorAll('.connection')).toHaveLength(1)
    // The next Delete has nothing selected to remove.
    key(container, 'Delete')
    expect(Object.keys(editor.export().nodeweave.Home!.data)).toHaveLength(5)
  })

  it.each(['D', 'd'])('Cmd+%s copies too', (k) => {
    three()
    click(node('a'))
    log = []
    key(container, k, { metaKey: true })
    expect(names()).toEqual(['nodeCreated', 'nodeUnselected'])
  })

  it('Backspace typed into a text field inside a node removes nothing', () => {
    three()
    const field = q('#node-a .field')
    click(field)
    log = []
    const e = key(field, 'Backspace')
    expect(e.defaultPrevented).toBe(false)
    expect(log).toEqual([])
    expect(node('a')).not.toBeNull()
  })

  it('Backspace after a press on the canvas removes every selected node', () => {
    three()
    click(node('a'))
    click(node('c'), { ctrlKey: true })
    log = []
    // A press that keeps the selection (Ctrl on a selected node) makes a non-field press the last.
    const e = key(container, 'Backspace')
    expect(e.defaultPrevented).toBe(true)
    expect(log).toEqual([
      ['nodeRemoved', 'a'],
      ['nodeRemoved', 'c'],
    ])
    expect(node('a')).toBeNull()
    expect(unmounted).toEqual(['x', 'x'])
  })

  it('before any press Delete removes nothing', () => {
    three()
    const e = key(container, 'Delete')
    expect(e.defaultPrevented).toBe(false)
    expect(log).toEqual([])
  })

  it('Delete removes a selected connection', () => {
    three()
    editor.addLink('a', 'b', 'output_1', 'input_1')
    click(path('input_1'))
    log = []
    key(container, 'Delete')
    expect(log).toEqual([
      [
        'connectionRemoved',
        { output_id: 'a', input_id: 'b', output_class: 'output_1', input_class: 'input_1' },
      ],
    ])
    expect(container.querySelector('.connection')).toBeNull()
    expect(editor.getNodeFromId('b')!.inputs.input_1!.connections).toEqual([])
  })
})

describe('the delete button', () => {
  it.each([
    ['the button', '.nodeweave-delete'],
    ['the cross', '.delete-link'],
  ])('a press on %s removes the current node', (_what, css) => {
    three()
    editor.addLink('a', 'b', 'output_1', 'input_1')
    click(node('b'))
    container.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }))
    const button = q(`#node-b ${css}`)
    expect(q('#node-b > .nodeweave-delete').getAttribute('viewBox')).toBe('0 0 20 20')
    log = []
    click(button)
    expect(names()).toEqual(['connectionRemoved', 'nodeRemoved'])
    expect(node('b')).toBeNull()
    expect(container.querySelector('.nodeweave-delete')).toBeNull()
  })

  it('is not shown for a selected connection alone', () => {
    three()
    editor.addLink('a', 'b', 'output_1', 'input_1')
    click(path('input_1'))
    container.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }))
    expect(container.querySelector('.nodeweave-delete')).toBeNull()
  })
})

describe('drawing a connection', () => {
  const draw = (from: HTMLElement, to: Element) => {
    press(from, 5, 5)
    moveTo(50, 50)
    release(to, 60, 60)
  }

  it('onto an input of the same type of another node: created and recorded at both ends', () => {
    three()
    draw(port('a', 'output_1'), port('b', 'input_1'))
    const d = { output_id: 'a', input_id: 'b', output_class: 'output_1', input_class: 'input_1' }
    expect(log).toEqual([
      ['connectionStart', { output_id: 'a', output_class: 'output_1' }],
      ['connectionCreated', d],
    ])
    const el = q('.connection')
    expect(el.getAttribute('class')).toBe(
      'connection node_in_node-b node_out_node-a output_1 input_1 channel-int',
    )
    expect(editor.getNodeFromId('a')!.outputs.output_1!.connections).toEqual([
      { node: 'b', channel: 'input_1' },
    ])
    expect(editor.getNodeFromId('b')!.inputs.input_1!.connections).toEqual([
      { node: 'a', channel: 'output_1' },
    ])
  })

  it.each([
    ['an input of another type', () => port('b', 'input_2'), []],
    ['the own node', () => port('c', 'input_1'), [['connectionCancel', true]]],
    ['the empty canvas', () => editor.precanvas, [['connectionCancel', true]]],
    ['an output', () => port('a', 'output_1'), [['connectionCancel', true]]],
  ] as [string, () => Element, unknown[]][])('onto %s: the drawn element goes', (_what, target, events) => {
    three()
    draw(port('c', 'output_1'), target())
    expect(log.slice(1)).toEqual(events)
    expect(container.querySelector('.connection')).toBeNull()
  })

  it('onto an identical connection: "connectionCancel", one connection left', () => {
    three()
    editor.addLink('a', 'b', 'output_1', 'input_1')
    draw(port('a', 'output_1'), port('b', 'input_1'))
    expect(log.slice(1)).toEqual([['connectionCancel', true]])
    expect(container.querySelectorAll('.connection')).toHaveLength(1)
  })

  it('a press on an output highlights its terminals and dims the rest', () => {
    three()
    editor.addLink('a', 'b', 'output_1', 'input_1')
    editor.addLink('a', 'c', 'output_2', 'input_2')
    press(port('a', 'output_1'))
    expect(port('b', 'input_1').classList.contains('selected')).toBe(true)
    expect(path('input_1').classList.contains('selected')).toBe(true)
    expect(path('input_2').classList.contains('dimmed')).toBe(true)
    release(container)
    press(editor.precanvas)
    expect(container.querySelectorAll('.dimmed, .main-path.selected, .input.selected')).toHaveLength(0)
  })
})

describe('removing', () => {
  it('removeNodeId: every "connectionRemoved" before "nodeRemoved", leaving first, view unmounted', () => {
    three()
    editor.addLink('a', 'b', 'output_1', 'input_1')
    editor.addLink('b', 'c', 'output_1', 'input_1')
    log = []
    unmounted = []
    editor.removeNodeId('node-b')
    const ab = { output_id: 'a', input_id: 'b', output_class: 'output_1', input_class: 'input_1' }
    const bc = { output_id: 'b', input_id: 'c', output_class: 'output_1', input_class: 'input_1' }
    expect(log).toEqual([
      ['connectionRemoved', bc],
      ['connectionRemoved', ab],
      ['nodeRemoved', 'b'],
    ])
    expect(unmounted).toEqual(['x'])
    expect(editor.getNodeFromId('a')!.outputs.output_1!.connections).toEqual([])
    expect(container.querySelectorAll('.connection')).toHaveLength(0)
  })

  it('updateConnections drops a link silently and adds the missing ones', () => {
    three()
    editor.addLink('a', 'b', 'output_1', 'input_1')
    log = []
    editor.updateConnections('Home', [
      { src: { blockId: 'a', channelId: 2 }, dst: { blockId: 'c', channelId: 2 } },
    ])
    expect(log).toEqual([])
    expect([...container.querySelectorAll('.connection')].map((e) => e.getAttribute('class'))).toEqual([
      'connection node_in_node-c node_out_node-a output_2 input_2 channel-bool',
    ])
    expect(editor.getNodeFromId('b')!.inputs.input_1!.connections).toEqual([])
  })

  it('removeSingleConnection only for a recorded connection', () => {
    three()
    editor.addLink('a', 'b', 'output_1', 'input_1')
    log = []
    expect(editor.removeSingleConnection('a', 'b', 'output_2', 'input_1')).toBe(false)
    expect(editor.removeSingleConnection('a', 'b', 'output_1', 'input_1')).toBe(true)
    expect(names()).toEqual(['connectionRemoved'])
  })

  it('removeSingleConnection finds the shown module when a node is also in a later one', () => {
    editor.addModule('r1')
    editor.addModule('r2')
    editor.changeModule('r2')
    editor.addNode('b', io('NUMBER'), [], 300, 0, 'block', {}, 'Block', 'b')
    editor.changeModule('r1')
    editor.addNode('a', [], io('NUMBER'), 0, 0, 'block', {}, 'Block', 'a')
    editor.addNode('b', io('NUMBER'), [], 300, 0, 'block', {}, 'Block', 'b')
    editor.addLink('a', 'b', 'output_1', 'input_1')
    log = []
    expect(editor.removeSingleConnection('a', 'b', 'output_1', 'input_1')).toBe(true)
    expect(names()).toEqual(['connectionRemoved'])
    expect(container.querySelectorAll('.connection')).toHaveLength(0)
    expect(editor.getNodeFromModuleById('r1', 'b')!.inputs.input_1!.connections).toEqual([])
  })

  // An element the editor did not draw is read from its classes, which must name the input end.
  it.each([
    [
      'no input node',
      ['target node id class not found'],
      ['nodeRemoved'],
      'connection node_out_node-a output_1 input_1',
    ],
    [
      'no input port',
      ['target node input class not found'],
      ['nodeRemoved'],
      'connection node_in_node-b node_out_node-a output_1',
    ],
    [
      'both ends',
      [],
      ['connectionRemoved', 'nodeRemoved'],
      'connection node_in_node-b node_out_node-a output_1 input_1',
    ],
  ])(
    'a foreign link element naming %s: removing its node logs %j and dispatches %j',
    (_what, errors, events, classes) => {
      const error = vi.spyOn(console, 'error').mockImplementation(() => {})
      three()
      const el = document.createElementNS('http://www.w3.org/2000/svg', 'svg')
      el.setAttribute('class', classes)
      editor.precanvas.appendChild(el)
      editor.removeNodeId('node-a')
      expect(error.mock.calls).toEqual(errors.map((m) => [m]))
      expect(names()).toEqual(events)
      expect(el.isConnected).toBe(errors.length > 0)
      error.mockRestore()
    },
  )
})

describe('ids no class can hold', () => {
  it.each(['with blank', 'quote"s', "it's", 'a.b#c'])('"%s" keeps its links and its selection', (odd) => {
    three()
    editor.addNode('odd', io('NUMBER'), io('NUMBER'), 900, 0, 'block', {}, 'Block', odd)
    editor.addLink('a', odd, 'output_1', 'input_1')
    editor.addLink(odd, 'b', 'output_1', 'input_1')
    log = []
    const doc = editor.export()
    editor.import(doc, false)
    log = []
    expect(container.querySelectorAll('.connection')).toHaveLength(2)
    for (const p of container.querySelectorAll('.connection .main-path')) click(p)
    expect(log.filter(([n]) => n === 'connectionSelected').map(([, d]) => d)).toEqual([
      { output_id: odd, input_id: 'b', output_class: 'output_1', input_class: 'input_1' },
      { output_id: 'a', input_id: odd, output_class: 'output_1', input_class: 'input_1' },
    ])
    log = []
    editor.removeNodeId(`node-${odd}`)
    expect(names()).toEqual(['connectionRemoved', 'connectionRemoved', 'nodeRemoved'])
  })
})

describe('zoom', () => {
  it('the wheel steps by 0.02 and leaves the step there', () => {
    const down = new WheelEvent('wheel', { deltaY: 5, bubbles: true, cancelable: true })
    container.dispatchEvent(down)
    expect(down.defaultPrevented).toBe(true)
    expect(editor.zoom).toBeCloseTo(0.98)
    container.dispatchEvent(new WheelEvent('wheel', { deltaY: -5, bubbles: true }))
    container.dispatchEvent(new WheelEvent('wheel', { deltaY: -5, bubbles: true }))
    expect(editor.zoom).toBeCloseTo(1.02)
    expect(editor.zoom_value).toBe(0.02)
    expect(log.map(([, z]) => Number((z as number).toFixed(2)))).toEqual([0.98, 1, 1.02])
  })

  it('a step may pass the limit once, then nothing', () => {
    editor.zoom_max = 2
    editor.zoom = 1.96
    editor.zoom_value = 0.1
    editor.zoom_in()
    expect(editor.zoom).toBeCloseTo(2.06)
    editor.zoom_in()
    expect(editor.zoom).toBeCloseTo(2.06)
    expect(names()).toEqual(['zoom'])
  })

  it('rescales the pan by the zoom change', () => {
    press(editor.precanvas, 0, 0)
    release(container, 100, 40)
    editor.zoom = 1.5
    editor.zoom_refresh()
    expect([editor.canvas_x, editor.canvas_y]).toEqual([150, 60])
    expect(editor.precanvas.style.transform).toBe('translate(150px, 60px) scale(1.5)')
  })

  it('fit of one 200 x 60 node in 1000 x 600 with max 2 gives 2', () => {
    editor.addNode('a', [], [], 100, 100, 'block', {}, 'Block', 'a')
    editor.zoom_max = 2
    log = []
    editor.zoom_to_fit()
    expect(log).toEqual([['zoom', 2]])
    expect(editor.zoom_previous).toBe(2)
    // Centre (200, 130); the layer scales about its centre (500, 300).
    expect([editor.canvas_x, editor.canvas_y]).toEqual([500 - 400 + 500, 300 - 260 + 300])
  })

  it('fit of an empty room does nothing', () => {
    editor.zoom_to_fit()
    expect(log).toEqual([])
  })

  it('locate goes 1, 2, 3, 1 and counts on across a room switch', () => {
    three()
    editor.addModule('other')
    editor.changeModule('other')
    editor.addNode('d', [], [], 1000, 1000, 'block', {}, 'Block', 'd')
    editor.changeModule('Home')
    const centred: number[] = []
    for (let i = 0; i < 4; i++) {
      editor.locateNextBlock()
      centred.push(-editor.canvas_x - 100)
    }
    // The layer has no size on screen here, so x = -(pos_x + 100).
    expect(centred).toEqual([0, 300, 600, 0])
    editor.changeModule('other')
    editor.locateNextBlock()
    editor.changeModule('Home')
    editor.locateNextBlock()
    expect(-editor.canvas_x - 100).toBe(600)
  })
})

describe('modules and the document', () => {
  it('changeModule keeps each room its view and redraws without "selected"', () => {
    three()
    click(node('a'))
    editor.addModule('r2')
    editor.zoom = 1.2
    editor.zoom_refresh()
    editor.changeModule('r2')
    expect(editor.zoom).toBe(1)
    expect(container.querySelectorAll('.nodeweave-node')).toHaveLength(0)
    editor.changeModule('Home')
    expect(editor.zoom).toBe(1.2)
    expect(selected()).toEqual([])
    expect(names().filter((n) => n.startsWith('module'))).toEqual([
      'moduleCreated',
      'moduleChanged',
      'moduleChanged',
    ])
    editor.changeModule('nowhere')
    expect(names().at(-1)).toBe('moduleChanged')
  })

  it('import draws links only within the room and keeps a deep copy', () => {
    const doc: EditorDocument = {
      nodeweave: {
        Home: {
          data: {
            p: {
              id: 'p',
              name: 'p',
              data: {},
              class: 'block',
              html: 'Block',
              typenode: ContentKind.View,
              inputs: {},
              outputs: {
                output_1: {
                  connections: [
                    { node: 'q', channel: 'input_1' },
                    { node: 'far', channel: 'input_1' },
                  ],
                  kind: 'STRING',
                },
              },
              pos_x: 0,
              pos_y: 0,
            },
            q: {
              id: 'q',
              name: 'q',
              data: {},
              class: 'block',
              html: 'Block',
              typenode: ContentKind.View,
              inputs: { input_1: { connections: [{ node: 'p', channel: 'output_1' }], kind: 'STRING' } },
              outputs: {},
              pos_x: 300,
              pos_y: 0,
            },
          },
        },
      },
    }
    editor.import(doc)
    doc.nodeweave.Home!.data.p!.pos_x = 99
    expect(log).toEqual([['import', 'import']])
    expect(container.querySelectorAll('.connection.channel-str')).toHaveLength(1)
    expect(editor.getNodeFromId('p')!.pos_x).toBe(0)
  })

  it('plain text content is text, never markup', () => {
    editor.addNode('t', [], [], 0, 0, '', {}, '<img src=x onerror=alert(1)>', 't', ContentKind.Text)
    const content = q('#node-t .nodeweave_content_node')
    expect(content.children).toHaveLength(0)
    expect(content.textContent).toBe('<img src=x onerror=alert(1)>')
  })

  it('the DOM contract of a node', () => {
    editor.addNode(
      'n',
      io('NUMBER', 'STRING'),
      io('BOOLEAN', 'ENUM'),
      20,
      40,
      'block block-process',
      {},
      'Block',
      'n',
    )
    expect(container.tabIndex).toBe(0)
    expect(editor.precanvas.className).toBe('nodeweave')
    const el = node('n')
    expect(el.className).toBe('nodeweave-node block block-process')
    expect(el.parentElement!.className).toBe('parent-node')
    expect([...el.children].map((c) => c.className)).toEqual([
      'inputs',
      'nodeweave_content_node nodeweave_content_node_handle',
      'outputs',
    ])
    expect([...el.querySelectorAll('.inputs > *, .outputs > *')].map((c) => c.className)).toEqual([
      'input input_1 channel-int',
      'input input_2 channel-str',
      'output output_1 channel-bool',
      'output output_2',
    ])
    expect([el.style.left, el.style.top]).toEqual(['20px', '40px'])
  })

  it('ports are named by the page when it gives names', () => {
    editor.addNode('n', io('NUMBER'), [], 0, 0, '', {}, 'Block', 'n')
    expect(port('n', 'input_1').hasAttribute('aria-label')).toBe(false)
    editor.portName = (record, side, key) => `${record.id} ${side} ${key}`
    editor.addNode('m', [], io('NUMBER'), 0, 0, '', {}, 'Block', 'm')
    expect(port('m', 'output_1').getAttribute('aria-label')).toBe('m output output_1')
  })

  it('getNodeFromId: the last module holding the id wins; propagate reaches all', () => {
    editor.addNode('a', [], [], 0, 0, '', { v: 'home' }, 'Block', 'a')
    editor.addModule('r')
    editor.changeModule('r')
    editor.addNode('a', [], [], 0, 0, '', { v: 'r' }, 'Block', 'a')
    expect(editor.getNodeFromId('a')!.data).toEqual({ v: 'r' })
    editor.propagateNodeChanges({ ...editor.getNodeFromId('a')!, data: { v: 'both' } })
    expect(editor.getNodeFromModuleById('Home', 'a')!.data).toEqual({ v: 'both' })
  })

  it('a view finds its editor through the context it was given', () => {
    let found: unknown
    editor.registerNode(
      'Probe',
      defineComponent({ setup: () => ((found = inject(nodeGraphEditorKey)), () => h('div')) }),
    )
    editor.addNode('p', [], [], 0, 0, '', {}, 'Probe', 'p')
    expect(found).toBe(editor)
  })

  it("a view reaches the app's translations through the context", async () => {
    const app = createApp({}).use(i18n)
    const withTexts = new NodeGraphEditor(container, { h, render }, app._context)
    withTexts.start()
    withTexts.registerNode(
      'Texts',
      defineComponent({
        setup: () => {
          const { t } = useTexts()
          return () => h('span', { class: 'said' }, t('basic.blocks'))
        },
      }),
    )
    withTexts.addNode('t', [], [], 0, 0, '', {}, 'Texts', 't')
    expect(container.querySelector('.said')!.textContent).toBe('Blocks')
    withTexts.unmountAll()
  })

  it('refuses a listener that is not a function', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(editor.on('zoom', 'nope')).toBe(false)
    expect(error).toHaveBeenCalledWith('The listener callback must be a function, the given type is string')
    error.mockRestore()
  })

  it.each([
    ['connection node_in_node-b node_out_node-a output_1', 'missing css classes'],
    ['other', 'not a connection'],
  ])('an element %s yields no descriptor', (classes, message) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const el = document.createElementNS('http://www.w3.org/2000/svg', 'svg')
    el.setAttribute('class', classes)
    expect(editor.descriptorOf(el)).toBeUndefined()
    expect(error).toHaveBeenCalledWith(message)
    error.mockRestore()
  })
})

describe('flow', () => {
  it('marks the dot for a second and does not restart within it', () => {
    vi.useFakeTimers()
    three()
    editor.addLink('a', 'b', 'output_1', 'input_1')
    editor.addLink('a', 'c', 'output_1', 'input_1')
    editor.addLink('a', 'c', 'output_2', 'input_2')
    const runs = () => [...container.querySelectorAll('circle.run')].length
    editor.executeDataFlowAnimation('a', 1)
    expect(runs()).toBe(2)
    vi.advanceTimersByTime(600)
    editor.executeDataFlowAnimation('a', 1)
    vi.advanceTimersByTime(400)
    expect(runs()).toBe(0)
  })
})

describe('keyboard', () => {
  const focus = (el: HTMLElement) => el.focus()

  it('Tab onto a node selects it as a press does; arrows move the selection one grid step', () => {
    three()
    focus(node('b'))
    expect(log).toEqual([['nodeSelected', { id: 'b', ctrl: false }]])
    expect(node('b').getAttribute('aria-labelledby')).toBe('node-b-title')
    log = []
    key(node('b'), 'ArrowRight')
    key(node('b'), 'ArrowDown')
    expect(log).toEqual([
      ['nodeMoved', 'b'],
      ['nodeMoved', 'b'],
    ])
    expect(editor.getNodeFromId('b')).toMatchObject({ pos_x: 320, pos_y: 20 })
  })

  it('Enter walks the ports; Enter on an output and on another input links them', () => {
    three()
    focus(node('a'))
    key(node('a'), 'Enter')
    expect(document.activeElement).toBe(port('a', 'output_1'))
    log = []
    key(port('a', 'output_1'), 'Enter')
    focus(node('c'))
    key(node('c'), 'Enter')
    key(port('c', 'input_1'), 'ArrowDown')
    expect(document.activeElement).toBe(port('c', 'input_2'))
    key(port('c', 'input_2'), 'ArrowUp')
    key(port('c', 'input_1'), 'Enter')
    const d = { output_id: 'a', input_id: 'c', output_class: 'output_1', input_class: 'input_1' }
    // Starting a link clears the selection, as a press on the output does.
    expect(log).toEqual([
      ['nodeUnselected', true],
      ['connectionStart', { output_id: 'a', output_class: 'output_1' }],
      ['connectionCreated', d],
    ])
    expect(q('.connection').getAttribute('class')).toBe(
      'connection node_in_node-c node_out_node-a output_1 input_1 channel-int',
    )
  })

  it('Escape cancels a link begun with Enter', () => {
    three()
    focus(node('a'))
    key(node('a'), 'Enter')
    key(port('a', 'output_1'), 'Enter')
    log = []
    key(port('a', 'output_1'), 'Escape')
    expect(log).toEqual([['connectionCancel', true]])
    expect(container.querySelector('.connection')).toBeNull()
  })

  it('Delete in a text field reached by Tab keeps its default', () => {
    three()
    editor.addLink('a', 'b', 'output_1', 'input_1')
    click(path('input_1'))
    const field = q('#node-a .field')
    field.focus()
    log = []
    for (const k of ['Delete', 'Backspace']) expect(key(field, k).defaultPrevented).toBe(false)
    expect(key(field, 'd', { ctrlKey: true }).defaultPrevented).toBe(false)
    expect(log).toEqual([])
    expect(container.querySelectorAll('.connection')).toHaveLength(1)
  })
})

describe('connection paths', () => {
  let layoutReads: MockInstance<() => DOMRect>
  // A layout happy-dom does not do: the layer at the origin, a port's box from
  // its node's left and top (inputs 20 px left of the node, outputs at its
  // right edge, 17 px apart below the 20 px header), on screen at the zoom.
  beforeEach(() => {
    layoutReads = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (
      this: HTMLElement,
    ) {
      const node = this.parentElement?.parentElement
      if (
        !node?.classList.contains('nodeweave-node') ||
        !(this.classList.contains('input') || this.classList.contains('output'))
      )
        return new DOMRect(0, 0, 0, 0)
      const x = parseFloat(node.style.left)
      const y = parseFloat(node.style.top)
      const at = [...this.parentElement!.children].indexOf(this)
      const z = editor.zoom
      return new DOMRect(
        (this.classList.contains('output') ? x + 200 : x - 20) * z,
        (y + 25 + 17 * at) * z,
        20 * z,
        12 * z,
      )
    })
  })
  afterEach(() => vi.restoreAllMocks())

  // Four nodes: a feeds b and c, c feeds d, and b feeds d.
  function four() {
    editor.addNode('a', [], io('NUMBER', 'BOOLEAN'), 0, 0, 'block', {}, 'Block', 'a')
    editor.addNode('b', io('NUMBER'), io('NUMBER'), 300, 0, 'block', {}, 'Block', 'b')
    editor.addNode('c', io('NUMBER', 'BOOLEAN'), io('NUMBER'), 300, 200, 'block', {}, 'Block', 'c')
    editor.addNode('d', io('NUMBER'), [], 600, 100, 'block', {}, 'Block', 'd')
    editor.addLink('a', 'b', 'output_1', 'input_1')
    editor.addLink('a', 'c', 'output_2', 'input_2')
    editor.addLink('c', 'd', 'output_1', 'input_1')
    editor.addLink('b', 'd', 'output_1', 'input_1')
    log = []
  }
  const classesOf = (el: Element) => el.parentElement!.getAttribute('class')!
  const paths = () =>
    Object.fromEntries(
      [...container.querySelectorAll('.connection .main-path')].map((p) => [
        classesOf(p),
        p.getAttribute('d'),
      ]),
    )
  // The connections whose path was written while `act` ran.
  function written(act: () => void): string[] {
    const seen = new Set<string>()
    const set = vi.spyOn(Element.prototype, 'setAttribute')
    act()
    for (const [i, [name]] of set.mock.calls.entries()) {
      const el = set.mock.contexts[i] as Element
      if (name === 'd' && el.classList.contains('main-path')) seen.add(classesOf(el))
    }
    set.mockRestore()
    return [...seen].sort()
  }
  const of = (...ids: string[]) =>
    [...container.querySelectorAll('.connection')]
      .map((el) => el.getAttribute('class')!)
      .filter((c) =>
        ids.some((id) => c.includes(`node_in_node-${id} `) || c.includes(`node_out_node-${id} `)),
      )
      .sort()
  const drag = (id: string, dx: number, dy: number, init: PointerEventInit = {}) => {
    press(node(id), 10, 10, init)
    moveTo(10 + dx / 2, 10 + dy / 2)
    release(container, 10 + dx, 10 + dy)
  }

  it('draws each link from its output port centre to its input port centre', () => {
    four()
    // a's first output at (210, 31), b's input at (290, 31); d = 40.
    expect(path('node_out_node-a.output_1').getAttribute('d')).toBe('M 210 31 C 250 31 250 31 290 31')
    expect(path('node_out_node-a.output_1').nextElementSibling!.getAttribute('style')).toContain(
      "path('M 210 31 C 250 31 250 31 290 31')",
    )
  })

  it.each([
    [
      'a pointer move of c rewrites only its two links',
      () => {
        press(node('c'), 10, 10)
        moveTo(40, 50)
      },
      ['c'],
    ],
    [
      'the release of a drag of c, snapped',
      () => {
        press(node('c'), 10, 10)
        moveTo(40, 50)
        release(container, 44, 52)
      },
      ['c'],
    ],
    [
      'a move of a and d selected together, their links once each',
      () => {
        click(node('a'))
        press(node('d'), 10, 10, { ctrlKey: true })
        moveTo(30, 30)
      },
      ['a', 'd'],
    ],
    [
      'an arrow key on b',
      () => {
        click(node('b'))
        key(node('b'), 'ArrowDown')
      },
      ['b'],
    ],
  ] as [string, () => void, string[]][])('%s and leaves the others untouched', (_what, act, moved) => {
    four()
    const before = paths()
    const touched = written(act)
    expect(touched).toEqual(of(...moved))
    const after = paths()
    for (const c of Object.keys(before)) if (!touched.includes(c)) expect(after[c]).toBe(before[c])
  })

  it.each([
    ['one node dragged', () => drag('c', 71, 33)],
    [
      'two linked nodes dragged together',
      () => {
        click(node('b'))
        drag('d', -45, 130, { ctrlKey: true })
      },
    ],
    [
      'a node moved by keys',
      () => {
        click(node('a'))
        key(node('a'), 'ArrowRight')
        key(node('a'), 'ArrowDown')
      },
    ],
    [
      'a drag at zoom 1.5',
      () => {
        editor.zoom = 1.5
        editor.zoom_refresh()
        drag('b', 30, -60)
      },
    ],
  ] as [string, () => void][])('after %s the paths equal those a full redraw gives', (_what, act) => {
    four()
    act()
    const moved = paths()
    editor.import(editor.export(), false)
    expect(Object.keys(moved)).toHaveLength(4)
    expect(paths()).toEqual(moved)
  })

  it.each([
    ['one node', () => press(node('c'), 10, 10)],
    [
      'two linked nodes selected together',
      () => {
        click(node('b'))
        press(node('d'), 10, 10, { ctrlKey: true })
      },
    ],
    [
      'one node at zoom 1.5',
      () => {
        editor.zoom = 1.5
        editor.zoom_refresh()
        press(node('a'), 10, 10)
      },
    ],
  ] as [string, () => void][])(
    'a drag of %s reads no layout after its first move, and draws the paths the layout gives',
    (_what, start) => {
      four()
      start()
      moveTo(17, 14)
      layoutReads.mockClear()
      moveTo(52, -23)
      moveTo(91, 40)
      expect(layoutReads).not.toHaveBeenCalled()
      const dragged = paths()
      for (const id of ['a', 'b', 'c', 'd']) editor.updatePaths(id)
      expect(layoutReads).toHaveBeenCalled()
      // The same points, but for the rounding of a division by the zoom.
      const points = (all: Record<string, string | null>) =>
        Object.entries(all).map(
          ([c, d]) =>
            [
              c,
              d!
                .split(' ')
                .filter((t) => !/[A-Z]/.test(t))
                .map(Number),
            ] as const,
        )
      const measured = points(paths())
      expect(measured.map(([c]) => c)).toEqual(points(dragged).map(([c]) => c))
      for (const [i, [, got]] of points(dragged).entries()) {
        const want = measured[i]![1]
        expect(got).toHaveLength(8)
        got.forEach((v, j) => expect(v).toBeCloseTo(want[j]!, 6))
      }
    },
  )

  it('a link removed and drawn again is found and moved as one', () => {
    four()
    editor.removeSingleConnection('a', 'b', 'output_1', 'input_1')
    editor.addLink('a', 'b', 'output_1', 'input_1')
    editor.addLink('a', 'b', 'output_1', 'input_1')
    expect(container.querySelectorAll('.connection.node_out_node-a.output_1')).toHaveLength(1)
    expect(written(() => drag('b', 40, 0))).toEqual(of('b'))
    editor.updateConnections(editor.module, [])
    expect(container.querySelectorAll('.connection')).toHaveLength(0)
    expect(written(() => drag('b', 40, 0))).toEqual([])
  })

  it('a connection element someone else took off the layer is neither found nor moved', () => {
    four()
    const taken = q('.connection.node_out_node-a.output_1')
    taken.remove()
    const d = taken.querySelector('.main-path')!.getAttribute('d')
    drag('a', 40, 40)
    expect(taken.querySelector('.main-path')!.getAttribute('d')).toBe(d)
    // The document still records it, so addLink finds nothing drawn and draws it anew.
    editor.addLink('a', 'b', 'output_1', 'input_1')
    expect(container.querySelectorAll('.connection.node_out_node-a.output_1')).toHaveLength(1)
    expect(written(() => drag('a', 40, 40))).toEqual(of('a'))
  })

  it('removeNodeId takes its links out, and the remaining ones still follow their nodes', () => {
    four()
    editor.removeNodeId('node-c')
    expect(of('c')).toEqual([])
    expect(written(() => drag('d', 20, 20))).toEqual(of('d'))
    expect(of('d')).toHaveLength(1)
  })
})

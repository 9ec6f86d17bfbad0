// The canvas test page: three block types, four blocks in one room, three
// links, drawn by the editor through the converters; every event is logged
// for the test in window.__canvas.
import { createApp, defineComponent, h, inject, onMounted, ref, render } from 'vue'
import PrimeVue from 'primevue/config'
import type { LogicBlockDescriptor } from '@/api/records'
import { createFakeTransport, installBridge } from '@/bridge'
import { BlockNodeConverter, type LogicNode } from '@/logic/converters'
import type { PlacedBlock } from '@/logic/model'
import { NodeGraphEditor, nodeGraphEditorKey, type EditorDocument } from '@/nodeweave'
import { themeOptions } from '@/shared/theme'

if (new URLSearchParams(location.search).get('scheme') === 'dark')
  document.documentElement.classList.add('dark')
installBridge(createFakeTransport())

type Kind = 'BOOLEAN' | 'NUMBER' | 'STRING'
const t = (id: string, type: Kind) => ({ id, type, default: '', abbrev: id })
const type = (
  name: string,
  group: 'input' | 'process' | 'output',
  inputs: Kind[],
  outputs: Kind[],
): LogicBlockDescriptor => ({
  id: { provider: 'Test', name, version: 1 },
  name,
  group,
  inputs: inputs.map((k, i) => t(`i${i}`, k)),
  outputs: outputs.map((k, i) => t(`o${i}`, k)),
  config: [],
  state: [],
})
const descriptors = [
  type('Switch', 'input', [], ['BOOLEAN', 'NUMBER']),
  type('Gate', 'process', ['BOOLEAN', 'BOOLEAN', 'NUMBER'], ['BOOLEAN', 'STRING']),
  type('Lamp', 'output', ['BOOLEAN', 'NUMBER', 'STRING'], []),
]
const block = (
  id: string,
  kind: string,
  group: 'input' | 'process' | 'output',
  x: number,
  y: number,
): PlacedBlock => ({
  block: { id, descriptor_id: { provider: 'Test', name: kind, version: 1 }, group, name: `${kind} ${id}` },
  group_id: 'r1',
  pos_x: x,
  pos_y: y,
})
const placed = [
  block('s1', 'Switch', 'input', 60, 80),
  block('g1', 'Gate', 'process', 400, 60),
  block('l1', 'Lamp', 'output', 760, 100),
  block('s2', 'Switch', 'input', 60, 300),
]
const links = [
  { src: { blockId: 's1', channelId: 1 }, dst: { blockId: 'g1', channelId: 1 } },
  { src: { blockId: 'g1', channelId: 1 }, dst: { blockId: 'l1', channelId: 1 } },
  { src: { blockId: 's1', channelId: 2 }, dst: { blockId: 'l1', channelId: 2 } },
]

// A node view that finds its node the way the logic page's views do: the
// editor from the context, the node id from the node element.
const TestBlock = defineComponent({
  setup() {
    const editor = inject(nodeGraphEditorKey)
    const root = ref<HTMLElement>()
    const title = ref('')
    onMounted(() => {
      const id = root.value?.parentElement?.parentElement?.id.slice(5) ?? ''
      title.value = (editor?.getNodeFromId(id) as LogicNode | undefined)?.data.name ?? '?'
    })
    return () =>
      h('div', { ref: root, class: 'test-block' }, [
        h('div', { class: 'node-header' }, [h('span', { class: 'nw-block-title' }, title.value)]),
        h('input', { class: 'test-field', 'aria-label': 'value', value: '12' }),
      ])
  },
})

const events: [string, unknown][] = []
const app = createApp({ render: () => null })
app.use(PrimeVue, { theme: themeOptions })
app.mount(document.createElement('div'))

const style = document.createElement('style')
style.textContent =
  '.test-block { min-height: 72px; } .test-field { margin: 8px 20px; width: 120px; font: 12px sans-serif; } .nw-block-title { font: 500 12px sans-serif; padding-left: 6px; }'
document.head.appendChild(style)
// Links are drawn from where the ports are laid out at import: with the page's
// fonts and styles in place, not before.
if (document.readyState !== 'complete') await new Promise((r) => addEventListener('load', r, { once: true }))
await document.fonts.ready

const editor = new NodeGraphEditor(document.getElementById('nodeweave')!, { h, render }, app._context)
editor.start()
for (const name of [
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
  'zoom',
  'import',
])
  editor.on(name, (payload: unknown) =>
    events.push([name, payload instanceof Event ? payload.type : payload]),
  )
editor.registerNode('Block', TestBlock, {})
editor.addModule('r1')
editor.changeModule('r1')
const nodes = placed.map((p) => BlockNodeConverter.getInstance().convert(p, links, descriptors))
const doc: EditorDocument = {
  nodeweave: { Home: { data: {} }, r1: { data: Object.fromEntries(nodes.map((n) => [n.id, n])) } },
}
editor.import(doc)
editor.zoom_min = 0.2
editor.zoom_max = 2
editor.zoom = 1
editor.zoom_refresh()

;(globalThis as unknown as { __canvas: unknown }).__canvas = { editor, events, ready: true }

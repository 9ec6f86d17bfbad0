// The block views on the real editor over a fake backend: four blocks bound to
// registers or not, an outline of a block type and the side panel. Query:
// scheme (light|dark), lang (en|de|pl), font (the root font size). Automation
// drives it through window.__blocks.
import { createApp, h, ref, render } from 'vue'
import PrimeVue from 'primevue/config'
import ToastService from 'primevue/toastservice'
import '@/styles/main.css'
import type { LogicBlockDescriptor, Module } from '@/api/records'
import { createFakeTransport, installBridge } from '@/bridge'
import BlockOutline from '@/components/logic/BlockOutline.vue'
import BlockSidePanel from '@/components/logic/BlockSidePanel.vue'
import BlockViewNodeweave from '@/components/logic/BlockViewNodeweave.vue'
import { i18n, isLanguage, setLanguage } from '@/i18n'
import { BlockNodeConverter, type LogicNode } from '@/logic/converters'
import type { PlacedBlock } from '@/logic/model'
import { NodeGraphEditor, type EditorDocument } from '@/nodeweave'
import { bus } from '@/shared/bus'
import { darkFlag, themeOptions } from '@/shared/theme'

const query = new URLSearchParams(location.search)
darkFlag.value = query.get('scheme') === 'dark'
// The app always sets a root size; 14px is its usual one.
document.documentElement.style.fontSize = query.get('font') ?? '14px'

type Kind = 'BOOLEAN' | 'NUMBER' | 'STRING'
const t = (abbrev: string, type: Kind) => ({ id: abbrev.toLowerCase(), type, default: '', abbrev })
const type = (
  name: string,
  group: 'input' | 'process' | 'output',
  inputs: [string, Kind][],
  outputs: [string, Kind][],
  register?: number,
): LogicBlockDescriptor => ({
  id: { provider: 'Local', name, version: 2 },
  name,
  group,
  ...(register === undefined
    ? {}
    : { ioType: 'register' as const, ioRegisterFilters: [{ moduleId: 2, registerIds: [register] }] }),
  inputs: inputs.map(([a, k]) => t(a, k)),
  outputs: outputs.map(([a, k]) => t(a, k)),
  config: [],
  state: [],
  locales: {
    en: {
      description: `The ${name} block.`,
      inputs: inputs.map(([a]) => ({
        id: a.toLowerCase(),
        name: `${a} in`,
        description: `What ${a} takes.`,
      })),
      outputs: outputs.map(([a]) => ({
        id: a.toLowerCase(),
        name: `${a} out`,
        description: `What ${a} gives.`,
      })),
      config: [],
      state: [],
    },
  },
})
const descriptors = [
  type('Switch', 'input', [], [['Q', 'BOOLEAN']], 7),
  type('Thermometer', 'input', [], [['T', 'NUMBER']], 20),
  type(
    'Mixer',
    'process',
    [
      ['EN', 'BOOLEAN'],
      ['SET', 'NUMBER'],
      ['MSG', 'STRING'],
      ['LIM', 'NUMBER'],
    ],
    [
      ['ON', 'BOOLEAN'],
      ['VAL', 'NUMBER'],
      ['TXT', 'STRING'],
    ],
  ),
  type('Relay', 'output', [['IN', 'BOOLEAN']], [], 8),
]
const block = (
  id: string,
  d: LogicBlockDescriptor,
  name: string,
  x: number,
  y: number,
  register?: number,
): PlacedBlock => ({
  block: {
    id,
    descriptor_id: d.id!,
    group: d.group,
    name,
    ...(d.ioType ? { ioType: d.ioType } : {}),
    ...(register === undefined ? {} : { ioRegister: { type: 2, id: 'A1', register } }),
    config: {},
  },
  group_id: 'r1',
  pos_x: x,
  pos_y: y,
})
const placed = [
  block('sw', descriptors[0]!, 'Hall switch', 40, 40, 7),
  block('th', descriptors[1]!, '', 40, 220, 20),
  block('mx', descriptors[2]!, 'Mixer one', 340, 80),
  block('rl', descriptors[3]!, 'Lamp relay', 660, 100, 8),
]
const links = [
  { src: { blockId: 'sw', channelId: 1 }, dst: { blockId: 'mx', channelId: 1 } },
  { src: { blockId: 'th', channelId: 1 }, dst: { blockId: 'mx', channelId: 2 } },
  { src: { blockId: 'mx', channelId: 1 }, dst: { blockId: 'rl', channelId: 1 } },
]

const module: Module = {
  id: 'A1',
  label: 'Relays',
  ntype: 2,
  uptime: 0,
  last_seen: 0,
  firmware_val: 0,
  firmware_str: '',
  firmware_hash: '',
  firmware_load_time: 0,
  hardware_str: '',
  production_date: 0,
  registers: { '7': '1', '8': '0', '20': '21500' },
  configs: {},
  register_aliases: {},
}
const metadata = (format: number, unit: number) => ({
  index: 0,
  metadata: { format, unit, access_mode: [0], min_value: null, max_value: null, has_graph: false },
})
const registers: Record<number, ReturnType<typeof metadata>> = {
  7: metadata(0, 0),
  8: metadata(0, 0),
  20: metadata(5, 14),
}
const state: Record<string, [number, 'input' | 'output', string][]> = {
  sw: [[1, 'output', '1']],
  th: [[1, 'output', '21.5']],
  mx: [
    [1, 'input', '1'],
    [2, 'input', '21.5'],
    [3, 'input', 'door "front" <open>'],
    [4, 'input', '-9223372036854775807'],
    [1, 'output', '0'],
    [2, 'output', '2.5'],
    [3, 'output', 'heating'],
  ],
  rl: [[1, 'input', '0']],
}
const reports: Record<string, string> = { sw: '1', th: '21500', rl: '0' }
const ran: unknown[] = []

const transport = createFakeTransport({
  modules_find: () => module,
  modules_register_definition: (a) => registers[(a as { index: number }).index],
  logic_synchronize_blocks_state: (a) => {
    const id = (a as { blockId: string }).blockId
    for (const [channelId, direction, value] of state[id] ?? [])
      transport.emit('logic_state', { pointer: { blockId: id, channelId }, direction, value })
    if (reports[id] !== undefined) transport.emit('logic_register', { block_id: id, value: reports[id] })
    return null
  },
  logic_execute: (a) => (ran.push(a), null),
  logic_execute_command: () => null,
  logic_get_script_code: () =>
    '// Mixes its inputs\nfn run() {\n    output::on = input::en and input::set > 20\n}\n',
})
installBridge(transport)

const lang = query.get('lang') ?? 'en'
if (isLanguage(lang)) await setLanguage(lang)

const selected = ref<{ node: LogicNode | null; descriptor: LogicBlockDescriptor | null }>({
  node: null,
  descriptor: null,
})
const panel = ref<{ mode: 'properties' | 'info' }>()
const app = createApp({
  render: () => h(BlockSidePanel, { ...selected.value, devices: [module], ref: panel }),
})
app.use(PrimeVue, { theme: themeOptions })
app.use(ToastService)
app.use(i18n)
app.mount('#panel')
createApp({ render: () => h(BlockOutline, { logicBlockDescriptor: descriptors[2]!, id: 'outline-mixer' }) })
  .use(PrimeVue, { theme: themeOptions })
  .use(ToastService)
  .use(i18n)
  .mount('#outline')

const editor = new NodeGraphEditor(document.getElementById('nodeweave')!, { h, render }, app._context)
editor.start()
editor.registerNode('Block', BlockViewNodeweave, { logicBlockDescriptors: descriptors })
editor.addModule('r1')
editor.changeModule('r1')
const nodes = placed.map((p) => BlockNodeConverter.getInstance().convert(p, links, descriptors))
const doc: EditorDocument = {
  nodeweave: { Home: { data: {} }, r1: { data: Object.fromEntries(nodes.map((n) => [n.id, n])) } },
}
editor.import(doc)

Object.assign(globalThis, {
  __blocks: {
    ready: true,
    editor,
    ran,
    simulate: (active: boolean) => bus.event('logic-block-simulation', { active }),
    select: (id: string | null) => {
      const node = id ? (editor.getNodeFromId(id) as LogicNode) : null
      selected.value = {
        node,
        descriptor: node ? (descriptors.find((d) => d.id!.name === node.data.type) ?? null) : null,
      }
    },
    setMode: (mode: 'properties' | 'info') => {
      if (panel.value) panel.value.mode = mode
    },
  },
})

// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick, type VNode } from 'vue'
import type { VueWrapper } from '@vue/test-utils'
import Toast from 'primevue/toast'
import type {
  DescriptorTerminal,
  LogicBlock,
  LogicBlockDescriptor,
  Module,
  ModuleVariableDescriptor,
} from '@/api/records'
import { FakeCommandError } from '@/bridge'
import { setLanguage } from '@/i18n'
import { BlockNodeConverter } from '@/logic/converters'
import { ValueFormat, ValueUnit } from '@/modules/model'
import { nodeGraphEditorKey } from '@/nodeweave'
import { bus } from '@/shared/bus'
import { FatalPageError, pageError } from '@/shared/fatal'
import { flush, mountWith } from '@/testing/mount'
import { moduleRecord } from '@/testing/records'
import { eventually } from '@/testing/wait'
import { argsOf, callsOf } from '@/testing/calls'
import BlockOutline from './BlockOutline.vue'
import BlockView from './BlockView.vue'
import BlockViewNodeweave from './BlockViewNodeweave.vue'
import { NO_VALUE, numberChannelText, rowPadding } from './blockView'

type Kind = 'BOOLEAN' | 'NUMBER' | 'STRING'
const terminal = (abbrev: string, type: Kind): DescriptorTerminal => ({
  id: abbrev,
  abbrev,
  type,
  default: '',
})

function descriptor(over: Partial<LogicBlockDescriptor> = {}): LogicBlockDescriptor {
  return {
    id: { provider: 'Local', name: 'Delay', version: 3 },
    name: 'Delay',
    group: 'process',
    inputs: [],
    outputs: [],
    config: [],
    state: [],
    ...over,
  }
}
const registerDescriptor = (group: 'input' | 'output') =>
  descriptor({
    name: 'Relay',
    id: { provider: 'Local', name: 'Relay', version: 1 },
    group,
    ioType: 'register',
    ioRegisterFilters: [{ moduleId: 2, registerIds: [7, 8] }],
  })
function block(over: Partial<LogicBlock> = {}): LogicBlock {
  return {
    id: 'b1',
    descriptor_id: { provider: 'Local', name: 'Delay', version: 3 },
    group: 'process',
    name: '',
    config: {},
    ...over,
  }
}
const registerBlock = (group: 'input' | 'output', register = 7, id = 'A1') =>
  block({
    group,
    ioType: 'register',
    descriptor_id: { provider: 'Local', name: 'Relay', version: 1 },
    ioRegister: { type: 2, id, register },
  })
const meta = (format: ValueFormat, unit = ValueUnit.None): ModuleVariableDescriptor => ({
  index: 7,
  metadata: { format, unit, access_mode: [0], min_value: null, max_value: null, has_graph: false },
})
const module = (id: string, registers: Record<string, string>) => moduleRecord(id, 2, { registers })
const withToasts = (inner: () => VNode) => defineComponent({ render: () => [inner(), h(Toast)] })

type Handlers = Record<string, (args: unknown) => unknown>
async function mountView(
  component: object,
  props: Record<string, unknown>,
  handlers: Handlers = {},
  options: Record<string, unknown> = {},
) {
  const mounted = await mountWith(component, handlers, '/modules', { props, ...options } as never)
  return { ...mounted, wrapper: mounted.wrapper as unknown as VueWrapper }
}

afterEach(async () => {
  await setLanguage('en')
  document.body.innerHTML = ''
})

describe('block view drawing', () => {
  it.each([
    ['', 'Delay'],
    ['  ', 'Delay'],
    [' a ', ' a '],
  ])('name %j shows the title %j', async (name, title) => {
    const { wrapper } = await mountView(BlockView, {
      logicBlock: block({ name }),
      logicBlockDescriptor: descriptor(),
    })
    expect(wrapper.get('.nw-block-title').element.textContent).toBe(title)
  })

  it('draws nothing without a descriptor', async () => {
    const { wrapper } = await mountView(BlockView, { logicBlock: block() }, {})
    expect(wrapper.find('.nw-block-title').exists()).toBe(false)
  })

  it('marks an invalid block with the dashed border class', async () => {
    const { wrapper } = await mountView(
      BlockView,
      { logicBlock: block(), logicBlockDescriptor: descriptor(), hasValidationErrors: true },
      {},
    )
    expect(wrapper.get('.node-header').classes()).toContain('nw-block-invalid')
  })

  it.each([
    ['10px', 5],
    ['12px', 4],
    ['14px', 3.5],
    ['16px', 2.5],
    ['18px', 1.9],
    ['15px', 0],
    ['', 0],
  ])('root font size %j pads label rows by %s px', (size, px) => {
    expect(rowPadding(size)).toBe(px)
  })

  it('reads the root font size when created', async () => {
    document.documentElement.style.fontSize = '12px'
    try {
      const { wrapper } = await mountView(BlockView, {
        logicBlock: block(),
        logicBlockDescriptor: descriptor({ inputs: [terminal('in', 'NUMBER')] }),
      })
      expect((wrapper.get('.nw-channel-row').element as HTMLElement).style.paddingTop).toBe('4px')
    } finally {
      document.documentElement.style.fontSize = ''
    }
  })

  it.each([
    ['5', ' (5) '],
    ['3.0', ' (3.0) '],
    ['2.5', ' (2.50) '],
    ['-1.234', ' (-1.23) '],
    [NO_VALUE, ' (_) '],
    ['abc', ' (abc) '],
  ])('a NUMBER channel value %j shows as %j', (value, shown) => {
    expect(numberChannelText(value)).toBe(shown)
  })

  it('shows channel values only in the simulation: lamps, numbers and the text behind (…)', async () => {
    const d = descriptor({
      inputs: [terminal('a', 'BOOLEAN'), terminal('b', 'BOOLEAN'), terminal('c', 'BOOLEAN')],
      outputs: [terminal('n', 'NUMBER'), terminal('s', 'STRING')],
    })
    const props = {
      logicBlock: block(),
      logicBlockDescriptor: d,
      inputChannelState: { 1: '0', 2: '1', 3: 'x' },
      outputChannelState: { 1: '2.5', 2: '<b>hi</b>' },
    }
    const { wrapper } = await mountView(BlockView, props)
    expect(wrapper.findAll('.nw-lamp')).toHaveLength(0)
    await wrapper.setProps({ blocksSimulationMode: true })
    const lamps = wrapper.findAll('.channel-label-container-input .nw-lamp')
    expect(lamps.map((l) => l.classes().includes('nw-lamp-on'))).toEqual([false, true, true])
    expect(lamps.map((l) => l.attributes('aria-label'))).toEqual(['0', '1', 'x'])
    const out = wrapper.findAll('.nw-channel-row-output')
    expect(out[0]!.element.textContent).toBe(' (2.50) n')
    const str = out[1]!.get('.nw-channel-string')
    expect(str.text()).toBe('(…)')
    expect(str.attributes('aria-label')).toBe('<b>hi</b>')
    // The output's value comes before its label.
    expect(out[1]!.element.lastElementChild!.textContent).toBe('s')
  })

  it('draws the register field only on register-bound input and output blocks', async () => {
    const handlers = { modules_register_definition: () => meta(ValueFormat.Integer) }
    const cases: [LogicBlock, LogicBlockDescriptor, boolean][] = [
      [registerBlock('input'), registerDescriptor('input'), true],
      [registerBlock('output'), registerDescriptor('output'), true],
      [{ ...registerBlock('input'), ioRegister: undefined }, registerDescriptor('input'), false],
      [{ ...registerBlock('input'), group: 'process' }, registerDescriptor('input'), false],
      [block(), descriptor(), false],
    ]
    for (const [b, d, drawn] of cases) {
      const { wrapper } = await mountView(BlockView, { logicBlock: b, logicBlockDescriptor: d }, handlers)
      expect(wrapper.find('.nw-register-field').exists(), JSON.stringify(b)).toBe(drawn)
      wrapper.unmount()
    }
  })
})

describe('block view register values', () => {
  it('asks for the bound register, or the type first register when bound to 0', async () => {
    const asked: unknown[] = []
    const handlers = {
      modules_register_definition: (a: unknown) => (asked.push(a), meta(ValueFormat.Integer)),
    }
    await mountView(
      BlockView,
      { logicBlock: registerBlock('input', 8), logicBlockDescriptor: registerDescriptor('input') },
      handlers,
    )
    await mountView(
      BlockView,
      { logicBlock: registerBlock('input', 0), logicBlockDescriptor: registerDescriptor('input') },
      handlers,
    )
    await eventually(() =>
      expect(asked).toEqual([
        { kind: 2, index: 8 },
        { kind: 2, index: 7 },
      ]),
    )
  })

  it("a type's outline, which is no block, asks for no register", async () => {
    const asked: unknown[] = []
    const handlers = {
      modules_register_definition: (a: unknown) => (asked.push(a), meta(ValueFormat.Integer)),
    }
    await mountView(
      BlockView,
      {
        logicBlock: { ...registerBlock('output'), id: '' },
        logicBlockDescriptor: registerDescriptor('output'),
      },
      handlers,
    )
    await mountView(
      BlockView,
      { logicBlock: registerBlock('input', 8), logicBlockDescriptor: registerDescriptor('input') },
      handlers,
    )
    await eventually(() => expect(asked).toEqual([{ kind: 2, index: 8 }]))
  })

  it('shows a live value missing from the module as "_" with its unit, and a missing Bool as a grey lamp', async () => {
    const { wrapper } = await mountView(
      BlockView,
      { logicBlock: registerBlock('output'), logicBlockDescriptor: registerDescriptor('output') },
      { modules_register_definition: () => meta(ValueFormat.Integer, ValueUnit.Volt) },
    )
    await flush()
    await wrapper.setProps({ device: module('A1', { '7': '12' }) })
    await eventually(() => expect(wrapper.get('.nw-live-text').text()).toBe('(12 V)'))
    await wrapper.setProps({ device: module('A1', {}) })
    await eventually(() => expect(wrapper.get('.nw-live-text').text()).toBe('(_ V)'))

    const bool = await mountView(
      BlockView,
      { logicBlock: registerBlock('output'), logicBlockDescriptor: registerDescriptor('output') },
      { modules_register_definition: () => meta(ValueFormat.Bool) },
    )
    await flush()
    await bool.wrapper.setProps({ device: module('A1', { '7': '1' }) })
    await eventually(() => expect(bool.wrapper.get('.nw-lamp-register').classes()).toContain('nw-lamp-on'))
    await bool.wrapper.setProps({ device: module('A1', {}) })
    await eventually(() =>
      expect(bool.wrapper.get('.nw-lamp-register').classes()).not.toContain('nw-lamp-on'),
    )
  })

  it.each([
    ['en', '1500', '1.5'],
    ['de', '1500', '1,5'],
    ['pl', '1500', '1,5'],
    ['en', '1500000', '1500'],
    ['de', '1500000', '1500'],
  ] as const)('in %s a Decimal report %s shows %s in the number field', async (lang, value, shown) => {
    await setLanguage(lang)
    const { wrapper } = await mountView(
      BlockView,
      {
        logicBlock: registerBlock('output'),
        logicBlockDescriptor: registerDescriptor('output'),
        blocksSimulationMode: true,
      },
      { modules_register_definition: () => meta(ValueFormat.Decimal), logic_execute: () => null },
    )
    await flush()
    await wrapper.setProps({ simulatedIOValue: { block_id: 'b1', value } })
    await eventually(() =>
      expect((wrapper.get('.nw-sim-number input').element as HTMLInputElement).value).toBe(shown),
    )
  })

  it('sends an entered 0,5 of a Decimal input block as 500, and runs the block again for a differing report only', async () => {
    await setLanguage('de')
    const runs: unknown[] = []
    const { wrapper } = await mountView(
      BlockView,
      {
        logicBlock: registerBlock('input'),
        logicBlockDescriptor: registerDescriptor('input'),
        blocksSimulationMode: true,
      },
      {
        modules_register_definition: () => meta(ValueFormat.Decimal),
        logic_execute: (a: unknown) => (runs.push(a), null),
      },
    )
    await flush()
    const input = wrapper.get('.nw-sim-number input')
    ;(input.element as HTMLInputElement).value = '0,5'
    await input.trigger('input')
    await input.trigger('blur')
    await eventually(() => expect(runs).toEqual([{ blockId: 'b1', value: '500' }]))
    // The echo of the sent value runs nothing; a different report runs the block with it.
    await wrapper.setProps({ simulatedIOValue: { block_id: 'b1', value: '500' } })
    await flush()
    expect(runs).toHaveLength(1)
    await wrapper.setProps({ simulatedIOValue: { block_id: 'b1', value: '2000' } })
    await eventually(() =>
      expect(runs).toEqual([
        { blockId: 'b1', value: '500' },
        { blockId: 'b1', value: '2000' },
      ]),
    )
  })

  it.each([
    ['an Integer', ValueFormat.Integer, '99999999999999999999', '12', '12'],
    ['a Decimal', ValueFormat.Decimal, '99999999999999999', '1.5', '1500'],
  ])(
    'marks %s entry out of the register range invalid and sends nothing; a fitting entry clears the mark and is sent',
    async (_, format, refused, fitting, sent) => {
      const runs: unknown[] = []
      const { wrapper, transport } = await mountView(
        BlockView,
        {
          logicBlock: registerBlock('input'),
          logicBlockDescriptor: registerDescriptor('input'),
          blocksSimulationMode: true,
        },
        {
          modules_register_definition: () => meta(format),
          logic_execute: (a: unknown) => (runs.push(a), null),
        },
      )
      await flush()
      const input = wrapper.get('.nw-sim-number input')
      const enter = async (text: string) => {
        ;(input.element as HTMLInputElement).value = text
        await input.trigger('input')
        await input.trigger('blur')
        await flush()
      }
      expect(input.attributes('aria-invalid')).toBeUndefined()
      await enter(refused)
      expect(input.attributes('aria-invalid')).toBe('true')
      expect(callsOf(transport, 'logic_execute')).toEqual([])
      await enter(fitting)
      await eventually(() => expect(runs).toEqual([{ blockId: 'b1', value: sent }]))
      expect(input.attributes('aria-invalid')).toBeUndefined()
    },
  )

  it('shows a register without a number form as read-only text, with no field to enter into', async () => {
    const { wrapper } = await mountView(
      BlockView,
      {
        logicBlock: registerBlock('input'),
        logicBlockDescriptor: registerDescriptor('input'),
        blocksSimulationMode: true,
      },
      { modules_register_definition: () => meta(ValueFormat.Hex), logic_execute: () => null },
    )
    await flush()
    await wrapper.setProps({ simulatedIOValue: { block_id: 'b1', value: '255' } })
    await eventually(() => expect(wrapper.get('.nw-sim-text').text()).toBe('0xFF'))
    expect(wrapper.find('.nw-sim-number').exists()).toBe(false)
  })

  it('toggles a Bool input block and shows a failed run as a toast', async () => {
    const runs: unknown[] = []
    const { wrapper } = await mountWith(
      withToasts(() =>
        h(BlockView, {
          logicBlock: registerBlock('input'),
          logicBlockDescriptor: registerDescriptor('input'),
          blocksSimulationMode: true,
        }),
      ),
      {
        modules_register_definition: () => meta(ValueFormat.Bool),
        logic_execute: (a: unknown) => {
          runs.push(a)
          throw new FakeCommandError({ kind: 'command', message: 'block not found' })
        },
      },
    )
    await flush()
    const toggle = wrapper.get('input[role="switch"]')
    expect(toggle.attributes('aria-label')).toBe('Relay')
    await toggle.trigger('change')
    await eventually(() => expect(runs).toEqual([{ blockId: 'b1', value: '1' }]))
    await eventually(() => expect(document.body.textContent).toContain('block not found'))
  })
})

describe('block outline', () => {
  it('names itself by its type, draws its ports and shows the type name and version', async () => {
    const d = descriptor({
      group: 'process',
      inputs: [terminal('a', 'BOOLEAN'), terminal('n', 'NUMBER')],
      outputs: [terminal('s', 'STRING')],
    })
    const { wrapper } = await mountView(
      BlockOutline,
      { logicBlockDescriptor: d },
      {},
      { attrs: { id: 'outline-x', hidden: true } },
    )
    const vm = wrapper.vm as unknown as { getId(): string; getDiv(): HTMLElement }
    expect(vm.getId()).toBe('block_local_delay_3')
    expect(vm.getDiv()).toBe(wrapper.element)
    expect(wrapper.attributes('id')).toBe('outline-x')
    expect(wrapper.attributes('hidden')).toBeDefined()
    expect(wrapper.get('.nodeweave-node').classes()).toEqual(
      expect.arrayContaining(['block', 'block-process']),
    )
    expect(
      wrapper.findAll('.inputs .input').map((p) => p.classes().filter((c) => c.startsWith('channel-'))),
    ).toEqual([['channel-bool'], ['channel-int']])
    expect(wrapper.get('.outputs .output').classes()).toContain('channel-str')
    expect(wrapper.get('.nw-block-subtitle').text()).toBe('Delay ver: 3')
    expect(wrapper.get('.nw-block-title').text()).toBe('Delay')
    expect(wrapper.find('.nw-register-field').exists()).toBe(false)
  })
})

// An editor stand-in holding node records, and a host whose node element is the
// view's grandparent, as the editor draws it.
function fakeEditor(nodes: Record<string, ReturnType<BlockNodeConverter['convert']>>) {
  return {
    getNodeFromId: vi.fn((id: string) => structuredClone(nodes[id])),
    updateNodeDataFromId: vi.fn((id: string, data: unknown) => {
      if (nodes[id]) nodes[id]!.data = data as never
    }),
    executeDataFlowAnimation: vi.fn(),
  }
}

async function mountHost(
  placedBlock: LogicBlock,
  descriptors: LogicBlockDescriptor[],
  handlers: Handlers,
  errors: unknown[] = [],
) {
  const node = BlockNodeConverter.getInstance().convert(
    { block: placedBlock, group_id: 'r1', pos_x: 0, pos_y: 0 },
    [],
    descriptors,
  )
  const editor = fakeEditor({ [node.id]: node })
  const Host = withToasts(() =>
    h('div', { id: `node-${node.id}` }, [
      h('div', { class: 'nodeweave_content_node' }, [
        h(BlockViewNodeweave, { logicBlockDescriptors: descriptors }),
      ]),
    ]),
  )
  const mounted = await mountWith(
    Host,
    {
      logic_synchronize_blocks_state: () => null,
      modules_register_definition: () => meta(ValueFormat.Integer),
      ...handlers,
    },
    '/modules',
    {
      global: {
        provide: { [nodeGraphEditorKey as symbol]: editor },
        config: { errorHandler: (e: unknown) => void errors.push(e) },
      },
    },
  )
  return { ...mounted, editor, node }
}

describe('block view in the editor', () => {
  it('subscribes after the module answers, then synchronises, and animates a changed output once', async () => {
    const d = { ...registerDescriptor('output'), outputs: [terminal('o', 'NUMBER')] }
    let answer: (m: Module) => void = () => {}
    const { wrapper, transport, editor } = await mountHost(registerBlock('output', 7, 'A1'), [d], {
      modules_find: () => new Promise<Module>((resolve) => (answer = resolve)),
    })
    await eventually(() => expect(transport.calls.some((c) => c.command === 'modules_find')).toBe(true))
    await flush()
    // While the module is unanswered the view follows nothing yet.
    expect(['device', 'logic_state', 'logic_register'].map((e) => transport.listening(e))).toEqual([0, 0, 0])
    answer(module('A1', { '7': '1' }))
    await eventually(() =>
      expect(transport.calls.some((c) => c.command === 'logic_synchronize_blocks_state')).toBe(true),
    )
    const steps = [
      'modules_find',
      'device',
      'logic_state',
      'logic_register',
      'logic_synchronize_blocks_state',
    ]
    const order = transport.calls.map((c) =>
      c.command === 'plugin:event|listen' ? (c.args as { event: string }).event : c.command,
    )
    expect(order.filter((step) => steps.includes(step))).toEqual(steps)
    const state = (value: string, blockId = 'b1') => ({
      pointer: { blockId, channelId: 1 },
      direction: 'output',
      value,
    })
    transport.emit('logic_state', state('4'))
    transport.emit('logic_state', state('4'))
    transport.emit('logic_state', state('9', 'other'))
    await flush()
    expect(editor.executeDataFlowAnimation.mock.calls).toEqual([['b1', 1]])
    transport.emit('logic_state', state('5'))
    await flush()
    expect(editor.executeDataFlowAnimation).toHaveBeenCalledTimes(2)
    // Stored while the simulation is off, shown once it runs.
    expect(wrapper.find('.nw-channel-value').exists()).toBe(false)
    bus.event('logic-block-simulation', { active: true })
    await nextTick()
    expect(wrapper.get('.nw-channel-value').text()).toBe('(5)')
    wrapper.unmount()
    expect(transport.listening('logic_state') + transport.listening('logic_register')).toBe(0)
  })

  it('follows its own module only: a "device" of A10 leaves the view of A1', async () => {
    const d = registerDescriptor('output')
    const found: unknown[] = []
    const { wrapper, transport } = await mountHost(registerBlock('output', 7, 'A1'), [d], {
      modules_find: (a) => (found.push(a), module('A1', { '7': '1' })),
    })
    await eventually(() => expect(wrapper.get('.nw-live-text').text()).toBe('(1)'))
    expect(found).toEqual([{ id: 'A1' }])
    transport.emit('device', module('A10', { '7': '99' }))
    await flush()
    expect(wrapper.get('.nw-live-text').text()).toBe('(1)')
    transport.emit('device', module('A1', { '7': '2' }))
    await eventually(() => expect(wrapper.get('.nw-live-text').text()).toBe('(2)'))
    wrapper.unmount()
    expect(transport.listening('device')).toBe(0)
  })

  it('forwards a property change as UpdateBlock, reads the module again, and toasts a failed update', async () => {
    const d = registerDescriptor('output')
    const commands: unknown[] = []
    let fail = false
    const { wrapper, transport, editor, node } = await mountHost(registerBlock('output', 7, 'A1'), [d], {
      modules_find: (a) => module((a as { id: string }).id, { '7': '3' }),
      logic_execute_command: (a) => {
        commands.push(a)
        if (fail) throw new FakeCommandError({ kind: 'command', message: 'update refused' })
        return null
      },
    })
    await eventually(() => expect(wrapper.get('.nw-live-text').text()).toBe('(3)'))
    const changed = structuredClone(node)
    changed.data.name = 'Hall'
    changed.data.ioRegister = { type: 2, id: 'B7', register: 7 }
    bus.event('logic-block-data-changed', { node: changed })
    await eventually(() => expect(argsOf(transport, 'modules_find')).toEqual([{ id: 'A1' }, { id: 'B7' }]))
    expect(editor.updateNodeDataFromId).toHaveBeenCalledWith('b1', changed.data)
    expect(commands).toEqual([
      {
        command: {
          cmd: 'UpdateBlock',
          data: expect.objectContaining({
            id: 'b1',
            name: 'Hall',
            ioRegister: { type: 2, id: 'B7', register: 7 },
          }),
        },
      },
    ])
    expect(transport.listening('device')).toBe(1)
    await eventually(() => expect(wrapper.get('.nw-block-title').text()).toBe('Hall'))
    // Another node's change is not this view's.
    bus.event('logic-block-data-changed', { node: { ...changed, id: 'other' } })
    fail = true
    changed.data.name = 'Hall 2'
    bus.event('logic-block-data-changed', { node: changed })
    await eventually(() => expect(document.body.textContent).toContain('update refused'))
    expect(commands).toHaveLength(2)
    expect(wrapper.get('.nw-block-title').text()).toBe('Hall 2')
    expect(callsOf(transport, 'modules_find')).toHaveLength(2)
  })

  it('raises the error page for a problem document on mount and goes no further', async () => {
    const errors: unknown[] = []
    const problem = { type: 'about:blank', title: 'Hub unreachable', detail: null, status: 503, instance: 9 }
    const { transport } = await mountHost(
      registerBlock('output'),
      [registerDescriptor('output')],
      {
        modules_find: () => {
          throw new FakeCommandError({ kind: 'problem', message: problem })
        },
      },
      errors,
    )
    await eventually(() => expect(pageError.value?.statusCode).toBe(503))
    await eventually(() => expect(errors).toEqual([expect.any(FatalPageError)]))
    expect(transport.listening('logic_state')).toBe(0)
    expect(transport.calls.some((c) => c.command === 'logic_synchronize_blocks_state')).toBe(false)
    pageError.value = null
  })

  it('marks a register block without a complete register as faulty', async () => {
    const d = registerDescriptor('output')
    const { wrapper } = await mountHost(
      { ...registerBlock('output'), ioRegister: { type: 2, id: '', register: 7 } },
      [d],
      {},
    )
    await eventually(() => expect(wrapper.get('.node-header').classes()).toContain('nw-block-invalid'))
  })
})

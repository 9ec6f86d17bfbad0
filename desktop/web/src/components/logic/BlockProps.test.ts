// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { enableAutoUnmount, type VueWrapper } from '@vue/test-utils'
import InputNumber from 'primevue/inputnumber'
import InputText from 'primevue/inputtext'
import Select from 'primevue/select'
import ToggleSwitch from 'primevue/toggleswitch'
import type { DescriptorVariable, LogicBlockDescriptor, Module, OperationMode, Schedule } from '@/api/records'
import { setLanguage } from '@/i18n'
import type { LogicNode, LogicNodeData } from '@/logic/converters'
import { ContentKind } from '@/nodeweave/types'
import { bus } from '@/shared/bus'
import { flush, mountWith } from '@/testing/mount'
import { moduleRecord } from '@/testing/records'
import BlockProps from './BlockProps.vue'
import PlaceholderSelectElement from './PlaceholderSelectElement.vue'

enableAutoUnmount(afterEach)

const REQUIRED = 'Value is required'

const moduleOf = (
  id: string,
  ntype: Module['ntype'],
  label: string | null,
  aliases: Record<string, string> = {},
) => moduleRecord(id, ntype, { label, register_aliases: aliases })

const devices = [
  moduleOf('R1', 1, 'Relays hall', { '2': 'Lamp' }),
  moduleOf('R2', 1, null),
  moduleOf('I1', 2, 'Inputs'),
  moduleOf('T1', 3, 'Analog'),
]

const schedules: Schedule[] = [
  { i: 4, t: 0, n: 'Heating', v: 0, m: [], e: [] },
  { i: 5, t: 1, n: 'Garden lights', v: 0, m: [], e: [] },
  { i: 6, t: 1, n: 'Porch', v: 0, m: [], e: [] },
]
const modes: OperationMode[] = [
  { i: 0, n: 'Home' },
  { i: 3, n: 'Away' },
]

const v = (
  id: string,
  type: DescriptorVariable['type'],
  extra: Partial<DescriptorVariable> = {},
): DescriptorVariable => ({ id, type, default: '', ...extra })

function descriptorOf(
  config: DescriptorVariable[],
  extra: Partial<LogicBlockDescriptor> = {},
): LogicBlockDescriptor {
  return {
    id: { provider: 'Local', name: 'Switch', version: 1 },
    name: 'Switch',
    group: 'output',
    ioType: 'register',
    ioRegisterFilters: [
      { moduleId: 1, registerIds: [0, 2, 99] },
      { moduleId: 2, registerIds: [7] },
    ],
    inputs: [],
    outputs: [],
    config,
    state: [],
    locales: {
      en: {
        description: '',
        inputs: [],
        outputs: [],
        config: config.map((c) => ({ id: c.id, name: `${c.id} name`, description: `${c.id} help` })),
        state: [],
      },
    },
    ...extra,
  }
}

function nodeOf(data: Partial<LogicNodeData>, id = 'b1'): LogicNode {
  return {
    id,
    name: 'local_switch_1',
    data: {
      provider: 'Local',
      type: 'Switch',
      version: 1,
      group: 'output',
      room: 'g1',
      name: '',
      position: [0, 0],
      config: {},
      ...data,
    },
    class: 'block',
    html: 'Block',
    typenode: ContentKind.View,
    inputs: {},
    outputs: {},
    pos_x: 0,
    pos_y: 0,
  }
}

let announced: LogicNode[] = []
let stopListening: () => void = () => {}
beforeEach(async () => {
  await setLanguage('en')
  announced = []
  stopListening = bus.listen('logic-block-data-changed', (p) =>
    announced.push((p as { node: LogicNode }).node),
  )
})
afterEach(() => stopListening())

async function form(node: LogicNode, descriptor: LogicBlockDescriptor) {
  const { wrapper } = await mountWith(BlockProps, {}, '/logic', {
    props: { node, descriptor, devices, schedules, operationModes: modes },
  } as never)
  return wrapper as unknown as VueWrapper
}

const selectOf = (w: VueWrapper, field: string) =>
  w.findAllComponents(Select).find((s) => s.attributes('data-field') === field)!
const configField = (w: VueWrapper, id: string) => w.find(`[data-config="${id}"]`)
const messagesOf = (w: VueWrapper, id: string) =>
  configField(w, id)
    .findAll('.message')
    .map((m) => m.text())

async function emit(c: VueWrapper, value: unknown) {
  c.vm.$emit('update:modelValue', value)
  await flush()
}

describe('the form header and name', () => {
  it.each([
    ['', 'Switch'],
    ['  ', '  '],
    [' a ', ' a '],
  ])('name %j shows %j', async (name, title) => {
    const w = await form(nodeOf({ name, ioType: 'constant' }), descriptorOf([]))
    expect(w.find('[data-props-title]').element.textContent).toBe(title)
  })

  it('every keystroke in the name is stored and announced', async () => {
    const node = nodeOf({ ioType: 'constant' })
    const w = await form(node, descriptorOf([]))
    await emit(w.findComponent(InputText), 'Hall')
    expect(node.data.name).toBe('Hall')
    expect(w.find('[data-props-title]').text()).toBe('Hall')
    expect(announced).toEqual([node])
    expect(w.find('form').exists()).toBe(true)
  })
})

describe('the module register binding', () => {
  it('offers the filtered kinds by label or id, and marks both missing values', async () => {
    const w = await form(nodeOf({ ioType: 'register', ioRegister: {} as never }), descriptorOf([]))
    const module = selectOf(w, 'module')
    expect(module.props('options')).toEqual([
      { label: 'Relays hall', value: 'R1' },
      { label: 'R2', value: 'R2' },
      { label: 'Inputs', value: 'I1' },
    ])
    expect(module.text()).toContain('not set')
    expect(module.props('invalid')).toBe(true)
    expect(selectOf(w, 'register').props('options')).toEqual([])
    expect(
      w
        .find('[data-section="module"]')
        .findAll('.message')
        .map((m) => m.text()),
    ).toEqual([REQUIRED, REQUIRED])
    const combo = module.find('[role="combobox"]')
    expect(document.getElementById(combo.attributes('aria-describedby')!)?.textContent).toBe(REQUIRED)
    expect(document.getElementById(combo.attributes('aria-labelledby')!)?.textContent).toBe('Module')
  })

  it('a chosen module keeps the register, takes the kind and then announces', async () => {
    const node = nodeOf({ ioType: 'register', ioRegister: { type: 2, id: 'I1', register: 2 } })
    let kindWhenAnnounced: number | null | undefined
    const stop = bus.listen(
      'logic-block-data-changed',
      () => (kindWhenAnnounced = node.data.ioRegister?.type),
    )
    const w = await form(node, descriptorOf([]))
    await emit(selectOf(w, 'module'), 'R1')
    stop()
    expect(node.data.ioRegister).toEqual({ type: 1, id: 'R1', register: 2 })
    expect(kindWhenAnnounced).toBe(1)
    expect(selectOf(w, 'module').text()).toContain('Relays hall')
    // Alias first, then the register's name for the kind, else "not set".
    expect(selectOf(w, 'register').props('options')).toEqual([
      { label: 'Green LED state', value: 0 },
      { label: 'Lamp', value: 2 },
      { label: 'not set', value: 99 },
    ])
    expect(selectOf(w, 'register').text()).toContain('Lamp')
  })

  it('stores a chosen register; register 0 counts as missing', async () => {
    const node = nodeOf({ ioType: 'register', ioRegister: { type: 1, id: 'R1', register: 0 } })
    const w = await form(node, descriptorOf([]))
    expect(selectOf(w, 'register').props('invalid')).toBe(true)
    await emit(selectOf(w, 'register'), 2)
    expect(node.data.ioRegister?.register).toBe(2)
    expect(selectOf(w, 'register').props('invalid')).toBe(false)
    expect(w.find('[data-section="module"]').findAll('.message')).toHaveLength(0)
    expect(announced).toHaveLength(1)
  })

  it('binds a block that had no binding yet', async () => {
    const node = nodeOf({ ioType: 'register' })
    const w = await form(node, descriptorOf([]))
    await emit(selectOf(w, 'module'), 'R2')
    expect(node.data.ioRegister).toEqual({ id: 'R2', type: 1 })
  })

  it('a module gone from the list shows its id and offers no registers', async () => {
    const w = await form(
      nodeOf({ ioType: 'register', ioRegister: { type: 1, id: 'GONE', register: 2 } }),
      descriptorOf([]),
    )
    expect(selectOf(w, 'module').text()).toContain('GONE')
    expect(selectOf(w, 'register').props('options')).toEqual([])
  })

  it('matches module ids exactly', async () => {
    const w = await form(
      nodeOf({ ioType: 'register', ioRegister: { type: 1, id: 'R', register: 2 } }),
      descriptorOf([]),
    )
    expect(selectOf(w, 'module').text()).toContain('R')
    expect(selectOf(w, 'module').text()).not.toContain('Relays hall')
  })

  it('switching blocks shows the second block choices', async () => {
    const w = await form(
      nodeOf({ ioType: 'register', ioRegister: { type: 1, id: 'R1', register: 2 } }),
      descriptorOf([]),
    )
    expect(selectOf(w, 'register').props('options')).toHaveLength(3)
    await w.setProps({
      node: nodeOf({ ioType: 'register', ioRegister: { type: 2, id: 'I1', register: 7 } }, 'b2'),
    })
    expect(selectOf(w, 'register').props('options')).toEqual([{ label: 'not set', value: 7 }])
    expect(selectOf(w, 'module').text()).toContain('Inputs')
  })

  it('blocks that are not register-bound have no module section', async () => {
    const w = await form(nodeOf({ ioType: 'scheduler' }), descriptorOf([]))
    expect(w.find('[data-section="module"]').exists()).toBe(false)
  })
})

describe('configuration inputs', () => {
  it('a SCHEDULE of subtype ON_OFF offers on/off schedules only, is required until chosen, stores its number', async () => {
    const node = nodeOf({ ioType: 'scheduler', config: { s: '' } })
    const w = await form(node, descriptorOf([v('s', 'SCHEDULE', { subtype: 'ON_OFF' })]))
    const select = configField(w, 's').findComponent(Select)
    expect(select.props('options')).toEqual([
      { label: 'Garden lights', value: 5 },
      { label: 'Porch', value: 6 },
    ])
    expect(select.props('placeholder')).toBe('Choose a schedule')
    expect(messagesOf(w, 's')).toEqual([REQUIRED])
    expect(select.props('invalid')).toBe(true)
    await emit(select, 6)
    expect(node.data.config.s).toBe('6')
    expect(messagesOf(w, 's')).toEqual([])
    expect(configField(w, 's').findComponent(Select).props('modelValue')).toBe(6)
  })

  it('an OPERATION_MODE lists every mode; an ENUM stores the index and drives what is shown', async () => {
    const node = nodeOf({ ioType: 'constant', config: { m: '3', e: '0' } })
    const w = await form(
      node,
      descriptorOf([
        v('m', 'OPERATION_MODE'),
        v('e', 'ENUM', { values: ['off', 'on', 'auto'] }),
        v('dep', 'NUMBER', { visibleWhen: { configId: 'e', values: ['auto'] } }),
      ]),
    )
    expect(configField(w, 'm').findComponent(Select).props('options')).toEqual([
      { label: 'Home', value: 0 },
      { label: 'Away', value: 3 },
    ])
    expect(configField(w, 'm').findComponent(Select).props('modelValue')).toBe(3)
    expect(configField(w, 'dep').exists()).toBe(false)
    await emit(configField(w, 'e').findComponent(Select), 2)
    expect(node.data.config.e).toBe('2')
    expect(messagesOf(w, 'dep')).toEqual([REQUIRED])
  })

  it('hides everything behind an ENUM index past its list, and the section with it', async () => {
    const w = await form(
      nodeOf({ ioType: 'constant', config: { e: '7' } }),
      descriptorOf([
        v('dep', 'NUMBER', { visibleWhen: { configId: 'e', values: ['a'] } }),
        v('e', 'ENUM', { values: ['a', 'b', 'c'], visibleWhen: { configId: 'x', values: ['1'] } }),
      ]),
    )
    expect(w.find('[data-section="configuration"]').exists()).toBe(false)
  })

  it('a NUMBER stores its decimal text; an emptied field keeps the previous value and announces nothing', async () => {
    const node = nodeOf({ ioType: 'constant', config: { n: '4' } })
    const w = await form(node, descriptorOf([v('n', 'NUMBER', { unit: 's', default: '10' })]))
    const field = configField(w, 'n').findComponent(InputNumber)
    expect(field.props('modelValue')).toBe(4)
    expect(field.props('suffix')).toBe(' s')
    expect(field.props('placeholder')).toBe('10')
    expect(field.props('minFractionDigits')).toBe(1)
    await emit(field, null)
    expect(node.data.config.n).toBe('4')
    expect(announced).toHaveLength(0)
    await emit(field, 2.5)
    expect(node.data.config.n).toBe('2.5')
    expect(announced).toHaveLength(1)
  })

  it('messages follow the values they compare', async () => {
    const node = nodeOf({ ioType: 'constant', config: { min: '', value: '5' } })
    const w = await form(
      node,
      descriptorOf([
        v('min', 'NUMBER'),
        v('value', 'NUMBER', { validation: { rules: [{ type: 'gte', value: null, configId: 'min' }] } }),
      ]),
    )
    expect(messagesOf(w, 'value')).toEqual([])
    await emit(configField(w, 'min').findComponent(InputNumber), 10)
    expect(messagesOf(w, 'value')).toEqual(['The value must be greater than or equal to min (10)'])
    expect(configField(w, 'value').findComponent(InputNumber).props('invalid')).toBe(true)
  })

  it('a BOOLEAN toggles between "true" and "false"', async () => {
    const node = nodeOf({ ioType: 'constant', config: { b: 'true' } })
    const w = await form(node, descriptorOf([v('b', 'BOOLEAN')]))
    const toggle = configField(w, 'b').findComponent(ToggleSwitch)
    expect(toggle.props('modelValue')).toBe(true)
    await emit(toggle, false)
    expect(node.data.config.b).toBe('false')
  })

  it('a STRING is stored as typed, empty when cleared, with the typing aids off', async () => {
    const node = nodeOf({ ioType: 'constant', config: { s: 'abc' } })
    const w = await form(
      node,
      descriptorOf([
        v('s', 'STRING', { default: 'hint', validation: { rules: [{ type: 'required', value: null }] } }),
      ]),
    )
    const input = configField(w, 's').find('input')
    expect(input.attributes()).toMatchObject({
      autocomplete: 'off',
      autocorrect: 'off',
      autocapitalize: 'off',
      spellcheck: 'false',
      placeholder: 'hint',
    })
    await emit(configField(w, 's').findComponent(InputText), '')
    expect(node.data.config.s).toBe('')
    expect(messagesOf(w, 's')).toEqual([REQUIRED])
  })

  it('labels each field by its setting name, with a focusable help text', async () => {
    const w = await form(nodeOf({ ioType: 'constant', config: { n: '1' } }), descriptorOf([v('n', 'NUMBER')]))
    const field = configField(w, 'n')
    const input = field.find('input')
    expect(field.find(`label[for="${input.attributes('id')}"]`).text()).toBe('n name')
    const help = field.find('[data-help]')
    expect(help.attributes('tabindex')).toBe('0')
    expect(document.getElementById(help.attributes('aria-describedby')!)?.textContent).toBe('n help')
  })

  it('shows a setting description as text, in its tooltip too', async () => {
    const d = descriptorOf([v('n', 'NUMBER')])
    d.locales!.en!.config = [{ id: 'n', name: '<i>N</i>', description: '<b>bold</b><img src=x>' }]
    const w = await form(nodeOf({ ioType: 'constant', config: { n: '1' } }), d)
    const help = configField(w, 'n').find('[data-help]')
    await help.trigger('focus')
    await help.trigger('mouseenter')
    await flush()
    const tip = document.body.querySelector('[data-pc-name="tooltip"]')
    expect(tip?.textContent).toContain('<b>bold</b><img src=x>')
    expect(document.body.querySelector('b, img, i')).toBeNull()
    expect(configField(w, 'n').find('label').text()).toBe('<i>N</i>')
  })

  it.each([
    ['a number field', v('n', 'NUMBER'), 'input'],
    ['a toggle', v('n', 'BOOLEAN', { validation: { rules: [{ type: 'eq', value: 1 }] } }), 'input'],
    // A type the form does not know is read as a number too, so empty is missing.
    ['a text field', v('n', 'OTHER' as never), 'input'],
    ['a select', v('n', 'ENUM', { values: ['a'] }), '[role="combobox"]'],
  ])('%s that is invalid points at its messages', async (_, variable, focusable) => {
    const w = await form(
      nodeOf({ ioType: 'constant', config: { n: variable.type === 'BOOLEAN' ? 'false' : '' } }),
      descriptorOf([variable]),
    )
    const described = configField(w, 'n').find(focusable).attributes('aria-describedby')
    const expected = variable.type === 'BOOLEAN' ? 'The value must be equal to 1' : REQUIRED
    expect(document.getElementById(described!)?.textContent).toBe(expected)
  })
})

describe('the nothing-selected placeholder', () => {
  it('shows its title under the picture', async () => {
    const { wrapper } = await mountWith(PlaceholderSelectElement, {}, '/logic', {
      props: { title: 'Select a block to display its details' },
    } as never)
    expect(wrapper.text()).toBe('Select a block to display its details')
    expect(wrapper.find('svg').attributes('aria-hidden')).toBe('true')
  })
})

import { describe, expect, it } from 'vitest'
import { ref } from 'vue'
import type { LogicBlockDescriptor } from '@/api/records'
import { useConfigDialog, useRegisterDialog, useStateDialog, useTerminalDialog } from './useItemDialogs'
import { newBlock } from '@/api/records'

const blockRef = (extra: Partial<LogicBlockDescriptor> = {}) =>
  ref<LogicBlockDescriptor>({ ...newBlock(), ...extra })

function fillTerminal(d: ReturnType<typeof useTerminalDialog>, id: string) {
  Object.assign(d.s, { id, name: `${id} name`, abbrev: id.slice(0, 4), description: 'd' })
  d.next()
}

describe('the terminal dialog', () => {
  it('marks the first empty field of step 1 in screen order and stays', () => {
    const d = useTerminalDialog(blockRef())
    d.openNew(false)
    const cases: [Partial<typeof d.s>, string | undefined][] = [
      [{}, 'id'],
      [{ id: 'a' }, 'name'],
      [{ name: 'A' }, 'abbrev'],
      [{ abbrev: 'A' }, 'description'],
      [{ description: 'x' }, undefined],
    ]
    for (const [typed, marked] of cases) {
      Object.assign(d.s, typed)
      d.next()
      const marks = Object.entries(d.s.invalid)
        .filter(([, on]) => on)
        .map(([k]) => k)
      expect(marks).toEqual(marked ? [marked] : [])
      expect(d.s.step).toBe(marked ? 1 : 2)
    }
  })

  it('opens a second new input with Max as the first left it and Type back at NUMBER', () => {
    const block = blockRef({ group: 'process' })
    const d = useTerminalDialog(block)
    d.openNew(false)
    fillTerminal(d, 'a')
    Object.assign(d.s, { type: 'BOOLEAN', defaultFlag: true, min: '1', max: '9', unit: 'W' })
    d.save()
    expect(block.value.inputs[0]).toMatchObject({
      id: 'a',
      type: 'BOOLEAN',
      default: 'true',
      min: '1',
      max: '9',
      unit: 'W',
    })
    d.openNew(false)
    expect(d.s).toMatchObject({
      step: 1,
      id: '',
      name: '',
      abbrev: '',
      description: '',
      unit: '',
      defaultText: '',
      min: '',
      max: '9',
      type: 'NUMBER',
      defaultFlag: true,
    })
  })

  it('refuses an empty default unless the type is BOOLEAN', () => {
    const block = blockRef()
    const d = useTerminalDialog(block)
    d.openNew(true)
    fillTerminal(d, 'o')
    d.save()
    expect(d.s.invalid.default).toBe(true)
    expect(d.s.visible).toBe(true)
    expect(block.value.outputs).toEqual([])
    d.s.defaultText = '0'
    d.save()
    expect(d.s.invalid.default).toBe(false)
    expect(block.value.outputs.map((o) => o.id)).toEqual(['o'])
  })

  it('replaces the edited terminal found by the id it had when opened', () => {
    const block = blockRef()
    const d = useTerminalDialog(block)
    for (const id of ['a', 'b']) {
      d.openNew(true)
      fillTerminal(d, id)
      d.s.defaultText = '1'
      d.save()
    }
    d.openEdit(true, 0)
    expect(d.s).toMatchObject({ id: 'a', name: 'a name', defaultText: '1', heldId: 'a' })
    d.s.id = 'renamed'
    d.next()
    d.save()
    expect(block.value.outputs.map((o) => o.id)).toEqual(['renamed', 'b'])
  })

  it('loads the True/False choice only from a BOOLEAN terminal', () => {
    const block = blockRef({
      inputs: [
        { id: 'n', type: 'NUMBER', default: 'true', abbrev: 'N' },
        { id: 'b', type: 'BOOLEAN', default: 'true', abbrev: 'B' },
      ],
    })
    const d = useTerminalDialog(block)
    d.openEdit(false, 0)
    expect(d.s.defaultFlag).toBe(false)
    d.openEdit(false, 1)
    expect(d.s.defaultFlag).toBe(true)
  })
})

describe('the configuration dialog', () => {
  const variable = (id: string) => ({
    id,
    name: id,
    description: 'd',
    type: 'NUMBER' as const,
    default: '1',
    validation: {
      rules: [
        { type: 'gt' as const, value: 0 },
        { type: 'lt' as const, value: 9 },
      ],
    },
  })

  it('changes an existing variable at once when a rule is removed, also when closed unsaved', () => {
    const block = blockRef({ config: [variable('power')] })
    const d = useConfigDialog(block)
    d.openEdit(0)
    d.removeRule(0)
    d.s.visible = false
    expect(block.value.config[0]!.validation!.rules).toEqual([{ type: 'lt', value: 9 }])
  })

  it('gives a new variable a fresh rule list and leaves the last one its rules', () => {
    const block = blockRef({ config: [variable('power')] })
    const d = useConfigDialog(block)
    d.openEdit(0)
    d.openNew()
    expect(d.s.rules).toEqual([])
    d.s.operand = '3'
    d.addRule()
    expect(block.value.config[0]!.validation!.rules).toHaveLength(2)
  })

  it('adds rules from the operand and empties it, and "required" once', () => {
    const block = blockRef({ config: [{ id: 'limit', type: 'NUMBER', default: '0' }] })
    const d = useConfigDialog(block)
    d.openNew()
    d.s.id = 'power'
    for (const operand of ['5 kW', 'limit', 'nothing']) {
      d.s.operand = operand
      d.addRule()
    }
    expect(d.s.rules).toEqual([
      { type: 'eq', value: 5 },
      { type: 'eq', value: null, configId: 'limit' },
    ])
    expect(d.s.operand).toBe('nothing')
    expect(d.s.invalid.operand).toBe(true)
    d.s.ruleType = 'required'
    d.addRule()
    d.addRule()
    expect(d.s.invalid.operand).toBe(false)
    expect(d.s.rules.filter((r) => r.type === 'required')).toHaveLength(1)
  })

  it('keeps Subtype, Unit, the choice and the operand for a new variable and clears the rest', () => {
    const d = useConfigDialog(blockRef())
    d.openNew()
    Object.assign(d.s, {
      id: 'x',
      name: 'X',
      description: 'd',
      type: 'SCHEDULE',
      subtype: 'ON_OFF',
      unit: 'h',
      defaultFlag: true,
      defaultText: '0',
      valuesText: 'a',
      operand: '4',
      ruleType: 'gt',
    })
    d.openNew()
    expect(d.s).toMatchObject({
      id: '',
      name: '',
      description: '',
      defaultText: '',
      valuesText: '',
      type: 'NUMBER',
      ruleType: 'eq',
      subtype: 'ON_OFF',
      unit: 'h',
      defaultFlag: true,
      operand: '4',
    })
  })

  it('opens on a variable with its values joined and the rule type its type asks for', () => {
    const block = blockRef({
      config: [
        {
          id: 'mode',
          name: 'Mode',
          description: 'm',
          type: 'ENUM',
          default: '1',
          values: ['a', 'b'],
          unit: 'u',
        },
        { id: 'label', name: 'Label', type: 'STRING', default: 'x' },
      ],
    })
    const d = useConfigDialog(block)
    d.s.unit = 'kept'
    d.openEdit(0)
    expect(d.s).toMatchObject({
      id: 'mode',
      valuesText: 'a,b',
      defaultText: '1',
      ruleType: 'eq',
      unit: 'kept',
      rules: [],
    })
    d.openEdit(1)
    expect(d.s).toMatchObject({ valuesText: '', ruleType: 'required' })
  })

  it('stops step 2 on an empty default unless BOOLEAN, and saves no visibleWhen', () => {
    const block = blockRef({
      config: [{ id: 'mode', name: 'Mode', type: 'ENUM', default: '0', values: ['a', 'b'] }],
    })
    const d = useConfigDialog(block)
    d.openNew()
    Object.assign(d.s, { id: 'x', name: 'X', description: 'd' })
    d.next()
    d.next()
    expect([d.s.step, d.s.invalid.default]).toEqual([2, true])
    d.s.type = 'BOOLEAN'
    d.next()
    d.next()
    expect(d.s.step).toBe(4)
    Object.assign(d.s, { activeOption: 'mode', activeValues: ['a'] })
    d.save()
    expect(block.value.config[1]).toEqual({
      id: 'x',
      name: 'X',
      description: 'd',
      type: 'BOOLEAN',
      default: 'false',
      values: [],
      unit: '',
      min: '',
      max: '',
    })
  })
})

describe('the state dialog', () => {
  it('opens a new state on what it last held and writes no min or max', () => {
    const block = blockRef()
    const d = useStateDialog(block)
    d.openNew()
    Object.assign(d.s, { id: 's', name: 'S', description: 'd', type: 'BOOLEAN', defaultFlag: true })
    d.next()
    d.save()
    d.openNew()
    expect(d.s).toMatchObject({ step: 1, id: 's', name: 'S', type: 'BOOLEAN', defaultFlag: true })
    expect(block.value.state).toEqual([
      { id: 's', name: 'S', description: 'd', type: 'BOOLEAN', default: 'true', values: [], unit: '' },
    ])
  })

  it('loads the default text but not the True/False choice when editing', () => {
    const block = blockRef({ state: [{ id: 'on', name: 'On', type: 'BOOLEAN', default: 'true' }] })
    const d = useStateDialog(block)
    d.openEdit(0)
    expect(d.s).toMatchObject({ defaultText: 'true', defaultFlag: false, heldId: 'on' })
  })
})

describe('the register dialog', () => {
  it('edits a filter in place with a copy of the selection', () => {
    const block = blockRef({ ioType: 'register', ioRegisterFilters: [{ moduleId: 2, registerIds: [3, 1] }] })
    const d = useRegisterDialog(block)
    d.openEdit(0)
    expect([d.s.module, d.s.selection]).toEqual([2, [3, 1]])
    d.s.selection.push(5)
    expect(block.value.ioRegisterFilters![0]!.registerIds).toEqual([3, 1])
    d.save()
    expect(block.value.ioRegisterFilters).toEqual([{ moduleId: 2, registerIds: [3, 1, 5] }])
    d.s.selection.pop()
    expect(block.value.ioRegisterFilters![0]!.registerIds).toEqual([3, 1, 5])
  })

  it('empties the selection on a kind change and keeps its mark until a new-filter opening', () => {
    const block = blockRef({ ioType: 'register', ioRegisterFilters: [{ moduleId: 2, registerIds: [1] }] })
    const d = useRegisterDialog(block)
    d.openNew()
    expect(d.s).toMatchObject({ module: 1, selection: [], invalid: false })
    d.s.selection = [4]
    d.setModule(3)
    expect(d.s.selection).toEqual([])
    d.save()
    expect(d.s).toMatchObject({ invalid: true, visible: true })
    d.openEdit(0)
    d.save()
    expect(d.s.invalid).toBe(true)
    d.openNew()
    expect(d.s.invalid).toBe(false)
    d.s.selection = [7]
    d.save()
    expect(block.value.ioRegisterFilters).toEqual([
      { moduleId: 2, registerIds: [1] },
      { moduleId: 1, registerIds: [7] },
    ])
  })
})

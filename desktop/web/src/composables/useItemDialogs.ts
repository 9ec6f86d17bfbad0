// The item dialogs' fields and steps. The fields belong to the page: they keep
// what was typed between openings, except what an opening clears or loads.
// Nothing reaches the descriptor before Save, but for the rule list of an
// existing configuration variable, which is that variable's own list.
import { reactive, type Ref } from 'vue'
import type { LogicBlockDescriptor, ValidationRule, VariableType } from '@/api/records'
import {
  configItem,
  placeItem,
  ruleFrom,
  stateItem,
  terminalItem,
  type RuleType,
  type TerminalType,
} from '@/beditor/model'

type Marks<K extends string> = Partial<Record<K, boolean>>

// Marks the first empty field, in screen order; true when all are filled.
function stepOneCheck<K extends string>(marks: Marks<K>, fields: [K, string][]): boolean {
  for (const [key] of fields) marks[key] = false
  const empty = fields.find(([, value]) => value === '')
  if (empty) marks[empty[0]] = true
  return !empty
}

// The default of a finished item, or undefined when its text is empty.
function finalDefault(type: string, flag: boolean, text: string): string | undefined {
  if (type === 'BOOLEAN') return flag ? 'true' : 'false'
  return text === '' ? undefined : text
}

export function useTerminalDialog(block: Ref<LogicBlockDescriptor>) {
  const s = reactive({
    visible: false,
    step: 1,
    output: false,
    heldId: null as string | null,
    id: '',
    name: '',
    abbrev: '',
    description: '',
    type: 'NUMBER' as TerminalType,
    unit: '',
    defaultText: '',
    defaultFlag: false,
    min: '',
    max: '',
    invalid: {} as Marks<'id' | 'name' | 'abbrev' | 'description' | 'default'>,
  })
  const list = () => (s.output ? block.value.outputs : block.value.inputs)

  return {
    s,
    // Max and the True/False choice stay as the last dialog left them.
    openNew(output: boolean) {
      Object.assign(s, {
        output,
        heldId: null,
        id: '',
        name: '',
        abbrev: '',
        description: '',
        unit: '',
        defaultText: '',
        min: '',
        type: 'NUMBER',
      })
      s.step = 1
      s.visible = true
    },
    openEdit(output: boolean, index: number) {
      s.output = output
      const t = list()[index]
      if (!t) return
      Object.assign(s, {
        heldId: t.id,
        id: t.id,
        name: t.name ?? '',
        description: t.description ?? '',
        abbrev: t.abbrev,
        type: t.type as TerminalType,
        unit: t.unit ?? '',
        defaultText: t.default,
        min: t.min ?? '',
        max: t.max ?? '',
      })
      if (t.type === 'BOOLEAN') s.defaultFlag = t.default === 'true'
      s.step = 1
      s.visible = true
    },
    next() {
      const filled = stepOneCheck(s.invalid, [
        ['id', s.id],
        ['name', s.name],
        ['abbrev', s.abbrev],
        ['description', s.description],
      ])
      if (filled) s.step = 2
    },
    back: () => (s.step = 1),
    save() {
      const value = finalDefault(s.type, s.defaultFlag, s.defaultText)
      s.invalid.default = value === undefined
      if (value === undefined) return
      const item = terminalItem({ ...s, defaultValue: value })
      placeItem(list(), s.heldId, item)
      s.visible = false
    },
  }
}

export function useConfigDialog(block: Ref<LogicBlockDescriptor>) {
  const s = reactive({
    visible: false,
    step: 1,
    heldId: null as string | null,
    id: '',
    name: '',
    description: '',
    type: 'NUMBER' as VariableType,
    subtype: 'CLIMATE' as 'CLIMATE' | 'ON_OFF',
    defaultText: '',
    defaultFlag: false,
    valuesText: '',
    unit: '',
    rules: [] as ValidationRule[],
    ruleType: 'eq' as RuleType,
    operand: '',
    activeOption: null as string | null,
    activeValues: [] as string[],
    invalid: {} as Marks<'id' | 'name' | 'description' | 'default' | 'operand'>,
  })

  return {
    s,
    // Subtype, Unit, the True/False choice, the operand and the activation
    // fields stay; the rule list is a new one, never the last variable's.
    openNew() {
      Object.assign(s, {
        heldId: null,
        id: '',
        name: '',
        description: '',
        defaultText: '',
        valuesText: '',
        type: 'NUMBER',
        ruleType: 'eq',
      })
      s.rules = []
      s.step = 1
      s.visible = true
    },
    openEdit(index: number) {
      const v = block.value.config[index]
      if (!v) return
      Object.assign(s, {
        heldId: v.id,
        id: v.id,
        name: v.name ?? '',
        description: v.description ?? '',
        type: v.type,
      })
      if (v.type === 'BOOLEAN') s.defaultFlag = v.default === 'true'
      else s.defaultText = v.default
      s.valuesText = (v.values ?? []).join(',')
      // The variable's own list: rule edits change it at once.
      s.rules = v.validation?.rules ?? []
      s.ruleType = v.type === 'STRING' ? 'required' : 'eq'
      s.step = 1
      s.visible = true
    },
    next() {
      if (s.step === 1) {
        const filled = stepOneCheck(s.invalid, [
          ['id', s.id],
          ['name', s.name],
          ['description', s.description],
        ])
        if (filled) s.step = 2
      } else if (s.step === 2) {
        s.invalid.default = s.type !== 'BOOLEAN' && s.defaultText === ''
        if (!s.invalid.default) s.step = 3
      } else if (s.step === 3) {
        s.step = 4
      }
    },
    back: () => (s.step = Math.max(1, s.step - 1)),
    addRule() {
      s.invalid.operand = false
      const ids = block.value.config.map((v) => v.id)
      const result = ruleFrom(s.ruleType, s.operand, s.rules, ids)
      if ('unchanged' in result) return
      if ('invalid' in result) {
        s.invalid.operand = true
        return
      }
      s.rules.push(result.rule)
      if (s.ruleType !== 'required') s.operand = ''
    },
    removeRule(index: number) {
      s.rules.splice(index, 1)
    },
    save() {
      const value = finalDefault(s.type, s.defaultFlag, s.defaultText)
      s.invalid.default = value === undefined
      if (value === undefined) return
      placeItem(block.value.config, s.heldId, configItem({ ...s, defaultValue: value }))
      s.visible = false
    },
    // A new block empties these two.
    clearForNewBlock() {
      s.id = ''
      s.defaultText = ''
    },
  }
}

export function useStateDialog(block: Ref<LogicBlockDescriptor>) {
  const s = reactive({
    visible: false,
    step: 1,
    heldId: null as string | null,
    id: '',
    name: '',
    description: '',
    type: 'NUMBER' as TerminalType,
    defaultText: '',
    defaultFlag: false,
    invalid: {} as Marks<'id' | 'name' | 'description' | 'default'>,
  })

  return {
    s,
    // Every field shows what it held when the dialog last closed.
    openNew() {
      s.heldId = null
      s.step = 1
      s.visible = true
    },
    openEdit(index: number) {
      const v = block.value.state[index]
      if (!v) return
      Object.assign(s, {
        heldId: v.id,
        id: v.id,
        name: v.name ?? '',
        description: v.description ?? '',
        type: v.type as TerminalType,
        defaultText: v.default,
      })
      s.step = 1
      s.visible = true
    },
    next() {
      const filled = stepOneCheck(s.invalid, [
        ['id', s.id],
        ['name', s.name],
        ['description', s.description],
      ])
      if (filled) s.step = 2
    },
    back: () => (s.step = 1),
    save() {
      const value = finalDefault(s.type, s.defaultFlag, s.defaultText)
      s.invalid.default = value === undefined
      if (value === undefined) return
      placeItem(block.value.state, s.heldId, stateItem({ ...s, defaultValue: value }))
      s.visible = false
    },
  }
}

export function useRegisterDialog(block: Ref<LogicBlockDescriptor>) {
  const s = reactive({
    visible: false,
    editing: null as number | null,
    module: 1,
    selection: [] as number[],
    invalid: false,
  })

  return {
    s,
    openNew() {
      Object.assign(s, { editing: null, module: 1, invalid: false })
      s.selection = []
      s.visible = true
    },
    openEdit(index: number) {
      const filter = block.value.ioRegisterFilters?.[index]
      if (!filter) return
      s.editing = index
      s.module = filter.moduleId
      s.selection = [...filter.registerIds]
      s.visible = true
    },
    setModule(kind: number) {
      if (kind === s.module) return
      s.module = kind
      s.selection = []
    },
    // The mark stays until the dialog is next opened for a new filter.
    save() {
      if (s.selection.length === 0) {
        s.invalid = true
        return
      }
      const filters = (block.value.ioRegisterFilters ??= [])
      const filter = s.editing === null ? undefined : filters[s.editing]
      if (filter) {
        filter.registerIds = [...s.selection]
        filter.moduleId = s.module
      } else if (s.editing === null) {
        filters.push({ moduleId: s.module, registerIds: [...s.selection] })
      }
      s.visible = false
    },
    clearForNewBlock() {
      s.selection = []
      s.invalid = false
    },
  }
}

export type TerminalDialog = ReturnType<typeof useTerminalDialog>
export type ConfigDialog = ReturnType<typeof useConfigDialog>
export type StateDialog = ReturnType<typeof useStateDialog>
export type RegisterDialog = ReturnType<typeof useRegisterDialog>

// The block editor's descriptor helpers: a fresh block, the items as the
// dialogs write them, the locale built for saving, the export file name and
// the reading of an imported file.
import type {
  DescriptorLocale,
  DescriptorTerminal,
  DescriptorVariable,
  LocaleItem,
  LogicBlockDescriptor,
  ValidationRule,
  VariableType,
} from '@/api/records'

export type TerminalType = 'NUMBER' | 'BOOLEAN' | 'STRING'
export type RuleType = ValidationRule['type']
export type ItemList = 'inputs' | 'outputs' | 'config' | 'state'
// The left panel's lists, the register filters first.
export type Section = 'registers' | ItemList

export const ITEM_LISTS: readonly ItemList[] = ['inputs', 'outputs', 'config', 'state']
export const TERMINAL_TYPES: readonly TerminalType[] = ['NUMBER', 'BOOLEAN', 'STRING']
export const VARIABLE_TYPES: readonly VariableType[] = [
  'NUMBER',
  'BOOLEAN',
  'STRING',
  'ENUM',
  'SCHEDULE',
  'OPERATION_MODE',
]
export const GROUPS = ['input', 'process', 'output'] as const
export const IO_TYPES = ['register', 'scheduler', 'operation_mode', 'constant'] as const
// The module kinds a register filter may name, in the order they are offered and loaded.
export const FILTER_KINDS = [1, 2, 3, 4, 5, 20] as const

// What compile_code and save_block get of the script.
export const preparedCode = (code: string) => `${code.trim()}\n`

// The default export file name: lower case, only the first space replaced.
export const exportFileName = (name: string) => `${name.toLowerCase().replace(' ', '_')}.json`

export function exportText(descriptor: LogicBlockDescriptor): string {
  const rest: Partial<LogicBlockDescriptor> = { ...descriptor }
  delete rest.id
  return JSON.stringify(rest, null, 2)
}

const localeItems = (items: (DescriptorVariable | DescriptorTerminal)[]): LocaleItem[] =>
  items.map((item) => ({ id: item.id, name: item.name ?? '', description: item.description ?? '' }))

// The texts of the block in the one language it is saved with.
export function buildLocale(descriptor: LogicBlockDescriptor): DescriptorLocale {
  return {
    description: descriptor.description ?? '',
    inputs: localeItems(descriptor.inputs),
    outputs: localeItems(descriptor.outputs),
    config: localeItems(descriptor.config),
    state: localeItems(descriptor.state),
  }
}

export class ImportError extends Error {}

// An imported file's descriptor, its id replaced; a file that is no object or
// whose lists are not lists is refused, a missing list becomes empty.
export function importedDescriptor(text: string): LogicBlockDescriptor {
  const parsed: unknown = JSON.parse(text)
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) throw new ImportError()
  const object = parsed as Record<string, unknown>
  for (const key of [...ITEM_LISTS, 'ioRegisterFilters']) {
    if (object[key] === undefined) object[key] = []
    else if (!Array.isArray(object[key])) throw new ImportError()
  }
  object.id = { provider: '', name: object.name, version: 1 }
  return object as unknown as LogicBlockDescriptor
}

// Replaces the first item whose id was `heldId` when its dialog opened, or
// appends a new one (heldId null); an item gone meanwhile is not put back.
export function placeItem<T extends { id: string }>(list: T[], heldId: string | null, item: T) {
  if (heldId === null) {
    list.push(item)
    return
  }
  const at = list.findIndex((x) => x.id === heldId)
  if (at >= 0) list[at] = item
}

export interface TerminalFields {
  id: string
  name: string
  type: TerminalType
  abbrev: string
  description: string
  defaultValue: string
  unit: string
  min: string
  max: string
}

export function terminalItem(f: TerminalFields): DescriptorTerminal {
  return {
    id: f.id,
    name: f.name,
    type: f.type,
    abbrev: f.abbrev,
    description: f.description,
    default: f.defaultValue,
    unit: f.unit,
    min: f.min,
    max: f.max,
    required: false,
  }
}

export interface ConfigFields {
  id: string
  name: string
  description: string
  type: VariableType
  subtype: 'CLIMATE' | 'ON_OFF'
  defaultValue: string
  valuesText: string
  unit: string
  rules: ValidationRule[]
}

export function configItem(f: ConfigFields): DescriptorVariable {
  // Keys in the order written: subtype only for schedules.
  const item = { id: f.id, name: f.name, description: f.description, type: f.type } as DescriptorVariable
  if (f.type === 'SCHEDULE') item.subtype = f.subtype
  item.default = f.defaultValue
  // The pieces keep their spaces: the backend judges them as typed.
  item.values = f.valuesText === '' ? [] : f.valuesText.split(',')
  item.unit = f.unit
  item.min = ''
  item.max = ''
  if (f.rules.length > 0) item.validation = { rules: f.rules }
  return item
}

export interface StateFields {
  id: string
  name: string
  description: string
  type: TerminalType
  defaultValue: string
}

export function stateItem(f: StateFields): DescriptorVariable {
  return {
    id: f.id,
    name: f.name,
    description: f.description,
    type: f.type,
    default: f.defaultValue,
    values: [],
    unit: '',
  }
}

// A number read from the operand's start, as strtod would, or undefined.
const LEADING_NUMBER = /^\s*[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?/

export function leadingNumber(text: string): number | undefined {
  const m = LEADING_NUMBER.exec(text)
  return m ? Number(m[0]) : undefined
}

export type OperandResult = { rule: ValidationRule } | { invalid: true } | { unchanged: true }

// The rule an operand gives, or why none is added.
export function ruleFrom(
  type: RuleType,
  operand: string,
  rules: readonly ValidationRule[],
  configIds: readonly string[],
): OperandResult {
  if (type === 'required') {
    if (rules.some((r) => r.type === 'required')) return { unchanged: true }
    return { rule: { type: 'required' } as ValidationRule }
  }
  if (operand === '') return { invalid: true }
  const value = leadingNumber(operand)
  if (value !== undefined) return { rule: { type, value } }
  if (!configIds.includes(operand)) return { invalid: true }
  return { rule: { type, value: null, configId: operand } }
}

const SYMBOLS: Record<Exclude<RuleType, 'required'>, string> = {
  gte: '≥',
  lte: '≤',
  gt: '>',
  lt: '<',
  eq: '=',
  neq: '≠',
}

export function ruleText(rule: ValidationRule, identifier: string): string {
  if (rule.type === 'required') return 'required'
  return `${identifier} ${SYMBOLS[rule.type]} ${rule.configId ?? rule.value}`
}

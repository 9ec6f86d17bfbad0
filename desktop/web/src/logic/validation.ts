// Whether a block's settings are complete: the messages under each config
// field, the faulty mark on the canvas and the deploy gate all come from here.
import type { DescriptorVariable, IOPointer, LogicBlockDescriptor, ValidationRule } from '@/api/records'
import { translate } from '@/i18n'
import {
  LogicBlockDescriptorVariableType,
  LogicBlockDescriptorVariableValidationType as Rule,
  LogicBlockIOType,
} from './model'

export type ConfigValues = Record<string, string>

// What validation reads of a block; a stored block and a node's data both fit.
export interface ValidatedBlock {
  ioType?: string | null
  ioRegister?: IOPointer | null
  config?: ConfigValues | null
}

export interface BlockValidation {
  configErrors: Record<string, string[]>
  hasIoErrors: boolean
  hasErrors: boolean
}

const VALIDATION_KEY = 'logic.block_props.validation.'
export const REQUIRED_VALUE_KEY = `${VALIDATION_KEY}required_value`

const LEADING_DECIMAL = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?/

// A stored config text as a number: blank is no value, the two Boolean texts
// count as 1 and 0, anything else by the decimal number it starts with.
export function readConfigNumber(text: string | null | undefined): number | undefined {
  if (text == null) return undefined
  const trimmed = text.trim()
  if (trimmed === '') return undefined
  if (trimmed === 'true') return 1
  if (trimmed === 'false') return 0
  const match = LEADING_DECIMAL.exec(trimmed)
  return match ? Number(match[0]) : undefined
}

const isBlank = (text: string | undefined) => text === undefined || text.trim() === ''

function findVariable(descriptor: LogicBlockDescriptor, id: string): DescriptorVariable | undefined {
  return (descriptor.config ?? []).find((v) => v.id === id)
}

// The entry an ENUM text picks: only a whole index inside the list picks one.
export function enumEntry(variable: DescriptorVariable, text: string | undefined): string | undefined {
  if (text === undefined || !/^\d+$/.test(text)) return undefined
  const values = variable.values ?? []
  const index = Number(text)
  return index < values.length ? values[index] : undefined
}

export function isConfigVariableVisible(
  variable: DescriptorVariable,
  config: ConfigValues,
  descriptor: LogicBlockDescriptor,
): boolean {
  const when = variable.visibleWhen
  if (!when) return true
  const stored = config[when.configId]
  if (stored === undefined || stored === '') return false
  const controller = findVariable(descriptor, when.configId)
  if (!controller) return false
  const compared =
    controller.type === LogicBlockDescriptorVariableType.Enum ? enumEntry(controller, stored) : stored
  return compared !== undefined && (when.values ?? []).includes(compared)
}

const COMPARE: Partial<Record<ValidationRule['type'], (value: number, other: number) => boolean>> = {
  [Rule.Gte]: (a, b) => a >= b,
  [Rule.Lte]: (a, b) => a <= b,
  [Rule.Gt]: (a, b) => a > b,
  [Rule.Lt]: (a, b) => a < b,
  [Rule.Eq]: (a, b) => a === b,
  [Rule.Neq]: (a, b) => a !== b,
}

function ruleMessage(rule: ValidationRule, value: number, config: ConfigValues): string | undefined {
  const test = COMPARE[rule.type]
  if (!test) return undefined
  let compareValue: number | undefined
  if (rule.configId) {
    compareValue = readConfigNumber(config[rule.configId])
    if (compareValue === undefined) return undefined
  } else {
    if (rule.value === null || rule.value === undefined) return undefined
    compareValue = Number(rule.value)
  }
  if (test(value, compareValue)) return undefined
  if (rule.configId)
    return translate(`${VALIDATION_KEY}${rule.type}_config`, {
      value,
      compareValue,
      compareConfig: rule.configId,
    })
  return translate(`${VALIDATION_KEY}${rule.type}`, { value, compareValue })
}

// The messages for one config variable, in the order its rules are written.
export function validateConfigVariable(
  config: ConfigValues,
  descriptor: LogicBlockDescriptor,
  variableId: string,
): string[] {
  const variable = findVariable(descriptor, variableId)
  if (!variable || !isConfigVariableVisible(variable, config, descriptor)) return []
  const rules = variable.validation?.rules ?? []
  const stored = config[variableId]
  if (variable.type === LogicBlockDescriptorVariableType.String) {
    return isBlank(stored) && rules.some((r) => r.type === Rule.Required)
      ? [translate(REQUIRED_VALUE_KEY)]
      : []
  }
  const value = readConfigNumber(stored)
  if (value === undefined) return [translate(REQUIRED_VALUE_KEY)]
  const messages: string[] = []
  for (const rule of rules) {
    if (rule.type === Rule.Required) continue
    const message = ruleMessage(rule, value, config)
    if (message !== undefined) messages.push(message)
  }
  return messages
}

// A register-bound block needs all three parts of its binding; 0 and "" are unset.
export function hasIncompleteRegister(
  ioType: string | null | undefined,
  ioRegister: IOPointer | null | undefined,
): boolean {
  if (ioType !== LogicBlockIOType.Register) return false
  return !ioRegister || !ioRegister.type || !ioRegister.register || !ioRegister.id
}

export function validateBlock(block: ValidatedBlock, descriptor: LogicBlockDescriptor): BlockValidation {
  const config = block.config ?? {}
  const configErrors: Record<string, string[]> = {}
  for (const variable of descriptor.config ?? []) {
    const messages = validateConfigVariable(config, descriptor, variable.id)
    if (messages.length > 0) configErrors[variable.id] = messages
  }
  const hasIoErrors = hasIncompleteRegister(block.ioType, block.ioRegister)
  return { configErrors, hasIoErrors, hasErrors: hasIoErrors || Object.keys(configErrors).length > 0 }
}

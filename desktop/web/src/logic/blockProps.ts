// What the properties form offers and stores for a block: the module and
// register choices of a register-bound block and the text each config input
// stores.
import type {
  DescriptorVariable,
  IOPointer,
  LogicBlockDescriptor,
  Module,
  OperationMode,
  Schedule,
} from '@/api/records'
import { getModuleDisplayName, getRegisterNameLocaleKey, isSameId } from '@/modules/model'
import { LogicBlockDescriptorVariableType as VarType, scheduleTypeBySubtype } from './model'
import { enumEntry, readConfigNumber } from './validation'

export interface Choice<V> {
  label: string
  value: V
}

export function findModule(devices: readonly Module[], id: string | null | undefined): Module | undefined {
  if (!id) return undefined
  return devices.find((m) => isSameId(m.id, id))
}

// Modules of a kind one of the type's filters names, in list order.
export function moduleChoices(
  devices: readonly Module[],
  descriptor: Pick<LogicBlockDescriptor, 'ioRegisterFilters'>,
): Choice<string>[] {
  const kinds = new Set((descriptor.ioRegisterFilters ?? []).map((f) => f.moduleId))
  return devices
    .filter((m) => kinds.has(m.ntype))
    .map((m) => ({ label: getModuleDisplayName(m), value: m.id }))
}

// The register numbers the filter of the chosen module's kind allows.
export function registerChoices(
  devices: readonly Module[],
  descriptor: Pick<LogicBlockDescriptor, 'ioRegisterFilters'>,
  ioRegister: IOPointer | null | undefined,
  lookUp: (key: string) => string | undefined,
  notSet: string,
): Choice<number>[] {
  const module = findModule(devices, ioRegister?.id)
  if (!module) return []
  const filter = (descriptor.ioRegisterFilters ?? []).find((f) => f.moduleId === module.ntype)
  return (filter?.registerIds ?? []).map((n) => ({
    label: registerLabel(module, ioRegister?.type, n, lookUp, notSet),
    value: n,
  }))
}

// A register by its alias on the module, else by its name for the bound kind.
export function registerLabel(
  module: Pick<Module, 'register_aliases'> | undefined,
  kind: number | null | undefined,
  register: number,
  lookUp: (key: string) => string | undefined,
  notSet: string,
): string {
  const alias = module?.register_aliases?.[String(register)]
  if (alias) return alias
  if (kind != null) {
    const name = lookUp(getRegisterNameLocaleKey(kind, register))
    if (name) return name
  }
  return notSet
}

export function scheduleChoices(
  variable: Pick<DescriptorVariable, 'subtype'>,
  schedules: readonly Schedule[],
): Choice<number>[] {
  const wanted = variable.subtype ? scheduleTypeBySubtype[variable.subtype] : undefined
  return schedules
    .filter((s) => wanted === undefined || s.t === wanted)
    .map((s) => ({ label: s.n, value: s.i }))
}

export function modeChoices(modes: readonly OperationMode[]): Choice<number>[] {
  return modes.map((m) => ({ label: m.n, value: m.i }))
}

export function enumChoices(variable: Pick<DescriptorVariable, 'values'>): Choice<number>[] {
  return (variable.values ?? []).map((label, value) => ({ label, value }))
}

// The value a config input starts from, by the variable's type.
export function shownConfigValue(
  variable: DescriptorVariable,
  stored: string | undefined,
): string | number | boolean | null {
  switch (variable.type) {
    case VarType.Enum:
      return enumEntry(variable, stored) === undefined ? null : Number(stored)
    case VarType.Schedule:
    case VarType.OperationMode:
    case VarType.Number:
      return readConfigNumber(stored) ?? null
    case VarType.Boolean:
      return stored === 'true'
    default:
      return stored ?? ''
  }
}

// The text an input's new value stores, or undefined when nothing is stored
// (an emptied number field keeps the previous value).
export function storedConfigText(variable: DescriptorVariable, value: unknown): string | undefined {
  switch (variable.type) {
    case VarType.Boolean:
      return value ? 'true' : 'false'
    case VarType.Enum:
    case VarType.Schedule:
    case VarType.OperationMode:
    case VarType.Number:
      return typeof value === 'number' && Number.isFinite(value) ? String(value) : undefined
    default:
      return typeof value === 'string' ? value : value == null ? '' : String(value)
  }
}

// Every stored change ends by taking the bound module's kind.
export function syncRegisterKind(ioRegister: IOPointer | null | undefined, devices: readonly Module[]): void {
  if (!ioRegister) return
  const module = findModule(devices, ioRegister.id)
  if (module) ioRegister.type = module.ntype
}

// The module registry and the module commands.
import { call } from './commands'
import type { ModuleKind, RegisterValue } from './records'

export const getTypes = () => call('modules_get_types')
export const findAll = () => call('modules_find_all', {})
export const find = (id: string) => call('modules_find', { id })
export const findBy = (nodeType: ModuleKind) => call('modules_find_by', { nodeType })
export const definition = (kind: ModuleKind) => call('modules_definition', { kind })
export const registerDefinition = (kind: ModuleKind, index: number) =>
  call('modules_register_definition', { kind, index })
export const getRegisters = (module: ModuleKind) => call('modules_get_registers', { module })
export const getTimezones = () => call('modules_get_timezones')
export const updateLabel = (id: string, label: string) => call('modules_update_label', { id, label })
export const updateRegisterName = (id: string, registerIndex: number, name: string) =>
  call('modules_update_register_name', { id, registerIndex, name })
export const writeRegister = (module: string, register: number, value: RegisterValue) =>
  call('modules_write_register', { module, register, value })
// Without a value the item is cleared.
export const writeConfig = (module: string, format: number, key: number, value?: string) =>
  call('modules_write_config', value === undefined ? { module, format, key } : { module, format, key, value })
export const locate = (id: string) => call('modules_locate', { id })
export const reboot = (module: string) => call('modules_reboot', { module })
export const getCloudTelemetry = () => call('modules_get_cloud_telemetry')

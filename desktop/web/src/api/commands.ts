// Every backend command the page may call: its argument object, its result and
// the form its failure takes. A wrong name or a drifted argument key does not
// type-check; pages call through the wrappers in this folder.
import { invoke } from '@/bridge'
import type * as R from './records'

// How a command fails: with a text, with the error object, or not at all. The
// framework itself refuses unknown names and ill-typed arguments with a text.
export type ErrorForm = 'text' | 'object' | 'never'

// The value a failed call rejects with.
export type BackendError = R.CommandErrorObject | string

type None = Record<string, never>

interface Command<A, Result, E extends ErrorForm> {
  args: A
  result: Result
  error: E
}

export interface Commands {
  // Application shell and local settings.
  is_prod: Command<None, boolean, 'never'>
  settings_get_lang: Command<None, string | null, 'never'>
  settings_update_lang: Command<{ lang: R.LanguageCode }, null, 'text'>
  settings_get_mode: Command<None, R.Appearance, 'text'>
  settings_update_mode: Command<{ mode: R.Appearance }, null, 'text'>
  settings_get_qhubs: Command<None, R.HubServerInfo[], 'text'>
  settings_update_qhub: Command<{ qhub: R.HubServerInfo }, null, 'text'>
  settings_delete_qhub: Command<{ qhub: R.HubServerInfo }, null, 'text'>
  settings_get_font_size: Command<None, R.FontSize, 'text'>
  settings_update_font_size: Command<{ size: R.FontSize }, null, 'text'>
  settings_get_data_dir: Command<None, string, 'text'>
  settings_get_blocks_dir: Command<None, string | null, 'never'>
  settings_update_blocks_dir: Command<{ dir: string }, null, 'text'>
  settings_get_logger_verbose: Command<None, boolean, 'text'>
  settings_update_logger_verbose: Command<{ verbose: boolean }, null, 'object'>
  settings_export_storage: Command<None, string, 'text'>
  // Both restart the application on success, so no answer arrives.
  settings_import_storage: Command<{ data: string }, never, 'text'>
  settings_clear_storage: Command<None, never, 'text'>

  // Block editor.
  check_block_descriptor: Command<{ descriptor: R.LogicBlockDescriptor }, null, 'object'>
  compile_code: Command<{ code: string }, null | number, 'object'>
  save_block: Command<
    { provider: string; version: number; descriptor: R.LogicBlockDescriptor; code: string },
    null,
    'object'
  >

  // Hub client: firmware.
  refresh_firmware: Command<{ group: R.FirmwareGroupName }, null, 'text'>
  get_firmware_list: Command<None, R.FirmwareInfo[], 'text'>
  get_update_action: Command<{ current: number; update: number }, R.UpdateActionName, 'text'>
  update_firmware: Command<{ filename: string; group: R.FirmwareGroupName }, null, 'object'>

  // Hub connection, modules, discovery and events.
  qhub_connect: Command<{ qhub: R.HubServerInfo }, null, 'object'>
  qhub_signin: Command<{ host: string; port: number; username: string; password: string }, null, 'object'>
  qhub_cloud_connect: Command<{ token: string } | { qhub: R.HubServerInfo }, null, 'object'>
  qhub_reconnect: Command<None, boolean, 'object'>
  qhub_disconnect: Command<None, null, 'never'>
  get_servers: Command<None, R.QuenolyServerInfo[], 'text'>
  current_connection_info: Command<None, string, 'text'>
  current_qhub_id: Command<None, R.CurrentHub, 'text'>
  modules_get_types: Command<None, R.ModuleTypeInfo[], 'object'>
  modules_find_all: Command<None, R.Module[], 'text'>
  modules_find: Command<{ id: string }, R.Module, 'text'>
  modules_find_by: Command<{ nodeType: R.ModuleKind }, R.Module[], 'text'>
  modules_definition: Command<{ kind: R.ModuleKind }, R.ModuleDescriptor, 'text'>
  modules_register_definition: Command<
    { kind: R.ModuleKind; index: number },
    R.ModuleVariableDescriptor,
    'text'
  >
  modules_get_registers: Command<{ module: R.ModuleKind }, number[], 'text'>
  modules_get_timezones: Command<None, R.Timezone[], 'object'>
  modules_update_label: Command<{ id: string; label: string }, number, 'object'>
  modules_update_register_name: Command<{ id: string; registerIndex: number; name: string }, null, 'object'>
  modules_write_register: Command<
    { module: string; register: number; value: R.RegisterValue },
    null,
    'object'
  >
  modules_write_config: Command<
    { module: string; format: number; key: number; value?: string },
    null,
    'object'
  >
  modules_locate: Command<{ id: string }, number, 'object'>
  modules_reboot: Command<{ module: string }, null, 'object'>
  modules_get_cloud_telemetry: Command<None, R.Telemetry, 'object'>
  events_get_all: Command<{ lang: string }, R.Incident[], 'object'>

  // Logic.
  logic_list_block_descriptors: Command<
    None,
    { descriptor: R.LogicBlockDescriptor; local: boolean }[],
    'text'
  >
  logic_get_rooms: Command<None, string, 'text'>
  logic_get_linked_blocks: Command<None, string, 'text'>
  logic_execute_command: Command<{ command: R.EditorCommand }, null, 'text'>
  logic_undo_command: Command<None, null, 'text'>
  logic_get_script_code: Command<{ id: R.LogicBlockDescriptorId }, string | null, 'text'>
  logic_execute: Command<{ blockId: string; value?: R.RegisterValue }, null, 'text'>
  logic_synchronize_blocks_state: Command<{ blockId: string }, null, 'text'>
  logic_execute_all_constant_blocks: Command<None, null, 'text'>
  logic_scheduled_exec_start: Command<None, null, 'text'>
  logic_scheduled_exec_stop: Command<None, null, 'text'>
  logic_scheduled_exec_reset: Command<None, null, 'text'>
  logic_synchronize: Command<None, null, 'text'>
  logic_get: Command<None, null, 'object'>
  logic_clear_configuration: Command<None, string, 'text'>
  logic_get_full_config: Command<None, R.LogicConfig, 'text'>
  logic_set_full_config: Command<{ config: string }, null, 'text'>
  logic_deploy_start: Command<None, number, 'object'>
  logic_deploy_config: Command<{ txId: number }, null, 'object'>
  logic_deploy_programs: Command<{ txId: number }, null, 'object'>
  logic_deploy_end: Command<{ txId: number }, null, 'object'>
  logic_config_get_modes: Command<None, R.OperationMode[], 'object'>
  logic_config_add_mode: Command<{ name: string }, null, 'object'>
  logic_config_update_mode_name: Command<{ id: number; name: string }, null, 'object'>
  logic_config_delete_mode: Command<{ id: number }, null, 'object'>
  logic_config_get_schedules: Command<None, R.Schedule[], 'object'>
  logic_config_add_schedule: Command<{ scheduleType: number; name: string; value: number }, null, 'object'>
  logic_config_update_schedule: Command<{ schedule: R.Schedule }, null, 'object'>
  logic_config_delete_schedule: Command<{ id: number }, null, 'object'>

  // Identity and access management.
  users_get_users: Command<None, R.User[], 'object'>
  users_get_groups: Command<None, R.Group[], 'object'>
  users_get_roles: Command<None, R.Role[], 'object'>
  users_get_labels: Command<None, R.Label[], 'object'>
  users_add_user: Command<{ username: string; displayName: string; password: string }, null, 'object'>
  users_add_group: Command<{ name: string }, number, 'object'>
  users_add_label: Command<{ name: string; description: string }, null, 'object'>
  users_delete_user: Command<{ username: string }, null, 'object'>
  users_delete_group: Command<{ id: number }, null, 'object'>
  users_delete_label: Command<{ name: string }, null, 'object'>
  users_update_user_flags: Command<{ username: string; flags: number }, null, 'object'>
  users_update_user_disp_name: Command<{ username: string; displayName: string }, null, 'object'>
  users_update_user_password: Command<{ username: string; password: string }, null, 'object'>
  users_update_user_groups: Command<{ username: string; groups: R.Group[] }, null, 'object'>
  users_update_group_name: Command<{ id: number; name: string }, null, 'object'>
  users_update_group_policies: Command<{ id: number; allow: R.Policy[]; deny: R.Policy[] }, null, 'object'>
  users_update_label_description: Command<{ id: string; description: string }, null, 'object'>
  users_generate_token: Command<{ username: string }, string, 'object'>
}

export type CommandName = keyof Commands
export type ArgsOf<K extends CommandName> = Commands[K]['args']
export type ResultOf<K extends CommandName> = Commands[K]['result']

// Events the backend emits, with their payloads.
export interface BackendEvents {
  mdns: R.QuenolyServerInfo
  device: R.Module
  disconnected: unknown
  incident: R.Incident
  logic_state: R.VirtualIOPointerValue
  logic_register: R.LogicBlockRegisterValue
  progress: string | BackendError
}

type ArgList<K extends CommandName> = ArgsOf<K> extends None ? [] | [None] : [ArgsOf<K>]

// Calls a command; rejects with its exact BackendError.
export function call<K extends CommandName>(name: K, ...args: ArgList<K>): Promise<ResultOf<K>> {
  return invoke<ResultOf<K>>(name, (args[0] ?? {}) as Record<string, unknown>)
}

// The logic commands: block library, rooms and blocks, editor commands with
// undo, local runs, the whole configuration and deployment.
import type { EditorCommand, LogicBlockDescriptorId, RegisterValue } from './records'
import { call } from './commands'

export const listBlockDescriptors = () => call('logic_list_block_descriptors')
export const getRooms = () => call('logic_get_rooms')
export const getLinkedBlocks = () => call('logic_get_linked_blocks')
// Resolves once the backend has applied the command; fails with its error text.
export const executeEditorCommand = (command: EditorCommand) => call('logic_execute_command', { command })
export const undoCommand = () => call('logic_undo_command')
export const getScriptCode = (id: LogicBlockDescriptorId) => call('logic_get_script_code', { id })
export const execute = (blockId: string, value?: RegisterValue) =>
  call('logic_execute', value === undefined ? { blockId } : { blockId, value })
export const synchronizeBlocksState = (blockId: string) => call('logic_synchronize_blocks_state', { blockId })
export const executeAllConstantBlocks = () => call('logic_execute_all_constant_blocks')
export const scheduledExecStart = () => call('logic_scheduled_exec_start')
export const scheduledExecStop = () => call('logic_scheduled_exec_stop')
export const scheduledExecReset = () => call('logic_scheduled_exec_reset')
export const synchronize = () => call('logic_synchronize')
export const get = () => call('logic_get')
export const clearConfiguration = () => call('logic_clear_configuration')
export const getFullConfig = () => call('logic_get_full_config')
export const setFullConfig = (config: string) => call('logic_set_full_config', { config })
export const deployStart = () => call('logic_deploy_start')
export const deployConfig = (txId: number) => call('logic_deploy_config', { txId })
export const deployPrograms = (txId: number) => call('logic_deploy_programs', { txId })
export const deployEnd = (txId: number) => call('logic_deploy_end', { txId })

// Checking, compiling and saving block descriptors.
import { call } from './commands'
import type { LogicBlockDescriptor } from './records'

export const checkBlockDescriptor = (descriptor: LogicBlockDescriptor) =>
  call('check_block_descriptor', { descriptor })
export const compileCode = (code: string) => call('compile_code', { code })
export const saveBlock = (
  provider: string,
  version: number,
  descriptor: LogicBlockDescriptor,
  code: string,
) => call('save_block', { provider, version, descriptor, code })

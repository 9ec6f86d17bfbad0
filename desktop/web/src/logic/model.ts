// The logic pages' shared model: the enumerations both ends agree on, the
// descriptor wrapper and link identity.
import type {
  DescriptorTerminal,
  LogicBlock,
  LogicBlockDescriptor,
  LogicBlockDescriptorId,
  VirtualIOPointer,
} from '@/api/records'

export enum LogicBlockType {
  Input = 'input',
  Process = 'process',
  Output = 'output',
}

export enum LogicBlockIOType {
  Register = 'register',
  Scheduler = 'scheduler',
  OperationMode = 'operation_mode',
  Constant = 'constant',
}

export enum LogicBlockDescriptorVariableType {
  Boolean = 'BOOLEAN',
  Number = 'NUMBER',
  String = 'STRING',
  Enum = 'ENUM',
  Schedule = 'SCHEDULE',
  OperationMode = 'OPERATION_MODE',
}

export enum ScheduleSubtype {
  Climate = 'CLIMATE',
  OnOff = 'ON_OFF',
}

// The value of a schedule's `t`.
export enum ScheduleType {
  Climate = 0,
  OnOff = 1,
}

export const scheduleTypeBySubtype: Readonly<Record<ScheduleSubtype, ScheduleType>> = {
  [ScheduleSubtype.Climate]: ScheduleType.Climate,
  [ScheduleSubtype.OnOff]: ScheduleType.OnOff,
}

export enum LogicBlockDescriptorVariableValidationType {
  Gte = 'gte',
  Lte = 'lte',
  Gt = 'gt',
  Lt = 'lt',
  Eq = 'eq',
  Neq = 'neq',
  Required = 'required',
}

export enum VirtualIOPointerValueDirection {
  Input = 'input',
  Output = 'output',
}

export enum CommandType {
  CreateBlock = 'CreateBlock',
  DeleteBlock = 'DeleteBlock',
  UpdateBlock = 'UpdateBlock',
  CreateLink = 'CreateLink',
  DeleteLink = 'DeleteLink',
  CreateGroup = 'CreateGroup',
  UpdateGroup = 'UpdateGroup',
  DeleteGroup = 'DeleteGroup',
}

// The descriptor list, looked up by a block's type id.
export class LogicBlockDescriptors {
  constructor(public descriptors: LogicBlockDescriptor[] = []) {}

  static fullyQualifiedBlockName(id: LogicBlockDescriptorId): string {
    return `${id.provider.toLowerCase()}_${id.name.toLowerCase()}_${id.version}`
  }

  fullyQualifiedBlockName(id: LogicBlockDescriptorId): string {
    return LogicBlockDescriptors.fullyQualifiedBlockName(id)
  }

  find(id: LogicBlockDescriptorId): LogicBlockDescriptor | undefined {
    return findDescriptor(this.descriptors, id)
  }

  inputs(id: LogicBlockDescriptorId): DescriptorTerminal[] {
    return this.find(id)?.inputs ?? []
  }

  outputs(id: LogicBlockDescriptorId): DescriptorTerminal[] {
    return this.find(id)?.outputs ?? []
  }

  inputsCount(id: LogicBlockDescriptorId): number {
    return this.inputs(id).length
  }

  outputsCount(id: LogicBlockDescriptorId): number {
    return this.outputs(id).length
  }
}

export function findDescriptor(
  list: LogicBlockDescriptor[],
  id: LogicBlockDescriptorId,
): LogicBlockDescriptor | undefined {
  return list.find(
    (d) =>
      d.id !== undefined &&
      d.id.provider === id.provider &&
      d.id.name === id.name &&
      d.id.version === id.version,
  )
}

// A link as the page keeps it: its two terminals.
export interface LinkTerminals {
  src: VirtualIOPointer
  dst: VirtualIOPointer
}

// A link's own id plays no part: two links are the same when their terminals are.
export function isSameLink(a: LinkTerminals, b: LinkTerminals): boolean {
  return (
    a.src.blockId === b.src.blockId &&
    a.src.channelId === b.src.channelId &&
    a.dst.blockId === b.dst.blockId &&
    a.dst.channelId === b.dst.channelId
  )
}

// A block as the page holds it: the stored block and, when known, its state.
export interface PageBlock extends LogicBlock {
  state?: Record<string, string>
}

// One block in one room.
export interface PlacedBlock {
  block: PageBlock
  group_id: string
  pos_x: number
  pos_y: number
}

// Its own name when it has one, else its type's name.
export function blockDisplayName(block: LogicBlock, descriptors: LogicBlockDescriptor[]): string {
  if (block.name.trim() !== '') return block.name
  return findDescriptor(descriptors, block.descriptor_id)?.name ?? ''
}

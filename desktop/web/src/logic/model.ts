// The logic pages' shared model: the enumerations both ends agree on.
// Later work adds the descriptor wrapper, link identity and the converters here.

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

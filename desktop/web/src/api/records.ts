// The JSON records the backend's commands and events carry, as the page sees them.

// A register or configuration value: the decimal text of a signed 64-bit integer.
export type RegisterValue = string

export interface ProblemDetails {
  type: string
  title: string | null
  status: number
  detail: string | null
  instance: number
  code?: number
}

// The error value of the hub-facing commands.
export type CommandErrorObject =
  { kind: 'other'; message: string } | { kind: 'problem'; message: ProblemDetails }

export interface HubServerInfo {
  address: string
  alias: string
  user: string
  id: string
}

export interface CurrentHub {
  address: string
  alias: string
  user: string | null
  id: string
}

// The appearance and font size the backend stores, as values and as types.
export const Appearance = { Light: 'Light', Dark: 'Dark', System: 'System' } as const
export type Appearance = (typeof Appearance)[keyof typeof Appearance]
export const FontSize = {
  VerySmall: '10px',
  Small: '12px',
  Medium: '14px',
  Large: '16px',
  VeryLarge: '18px',
} as const
export type FontSize = (typeof FontSize)[keyof typeof FontSize]
export type LanguageCode = 'en' | 'de' | 'pl'
export type FirmwareGroupName = 'prod' | 'beta' | 'dev'
export type ModuleKind = 1 | 2 | 3 | 4 | 5 | 20
export type UpdateActionName = 'Upgrade' | 'Downgrade' | 'NoChange'

export interface QuenolyServerInfo {
  host: string
  port: number
  address: string
  txt: string[]
}

export interface ModuleTypeInfo {
  t: ModuleKind
  name: string
  id: string
}

export interface Module {
  id: string
  label: string | null
  ntype: ModuleKind
  uptime: number
  last_seen: number
  firmware_val: number
  firmware_str: string
  firmware_hash: string
  firmware_load_time: number
  hardware_str: string
  hardware_val?: number
  production_date: number
  registers: Record<string, RegisterValue>
  configs: Record<string, RegisterValue>
  register_aliases: Record<string, string>
}

export interface ModuleVariableDescriptor {
  index: number
  metadata: {
    unit: number
    access_mode: number[]
    format: number
    min_value: number | null
    max_value: number | null
    has_graph: boolean
    enum_values?: string[]
    visible_when?: { config_index_offset: number; values: number[] }
  }
}

export interface ModuleDescriptor {
  kind: number
  registers: ModuleVariableDescriptor[]
  configs: ModuleVariableDescriptor[]
}

export interface Timezone {
  i: number
  n: string
}

interface Traffic {
  i: { m: number; b: number }
  o: { m: number; b: number }
}

export interface Telemetry {
  cloud: {
    s: number
    c: boolean
    cc: number
    wsd: number
    n: string
    ns: number
    ct: number
    r: Traffic
    w: Traffic
    tp: { i: number; o: number }
    ts: { c: number; cc: number; e: number; s: number; r: number; ns: number }
    nd: Record<string, { f: number; l: number }>
    er: { t: number; e: number; st: number }[]
  }
  local: {
    cc: number
    r: Traffic
    w: Traffic
    tp: { i: number; o: number }
    ts: { c: number; s: number; r: number }
  }
}

export interface Incident {
  date: string
  severity: 'error' | 'warn' | 'info'
  module: string
  description: string
  counter: number
  data?: { title: string; description: string; value: number }[]
}

export interface FirmwareInfo {
  filename: string
  version: string
  version_hash: string
  rel_date: string
  component: number
  ver_num: number
}

// Block descriptors (block library and block editor).
export interface LogicBlockDescriptorId {
  provider: string
  name: string
  version: number
}

export type BlockGroup = 'input' | 'process' | 'output'
export type BlockIoType = 'register' | 'scheduler' | 'operation_mode' | 'constant'
export type VariableType = 'BOOLEAN' | 'NUMBER' | 'STRING' | 'ENUM' | 'SCHEDULE' | 'OPERATION_MODE'

export interface ValidationRule {
  type: 'gte' | 'lte' | 'gt' | 'lt' | 'eq' | 'neq' | 'required'
  value: number | null
  configId?: string
}

export interface DescriptorVariable {
  id: string
  type: VariableType
  subtype?: 'CLIMATE' | 'ON_OFF'
  default: string
  values?: string[]
  unit?: string
  min?: string
  max?: string
  visibleWhen?: { configId: string; values: string[] }
  validation?: { rules: ValidationRule[] }
  name?: string
  description?: string
}

export interface DescriptorTerminal extends DescriptorVariable {
  abbrev: string
  required?: boolean
}

export interface LocaleItem {
  id: string
  name: string
  description: string
}

export interface DescriptorLocale {
  description: string
  inputs: LocaleItem[]
  outputs: LocaleItem[]
  config: LocaleItem[]
  state: LocaleItem[]
}

export interface LogicBlockDescriptor {
  id?: LogicBlockDescriptorId
  name: string
  group: BlockGroup
  ioType?: BlockIoType | null
  ioRegisterFilters?: { moduleId: number; registerIds: number[] }[]
  inputs: DescriptorTerminal[]
  outputs: DescriptorTerminal[]
  config: DescriptorVariable[]
  state: DescriptorVariable[]
  locales?: Record<string, DescriptorLocale>
  description?: string
  local?: boolean
}

// A new block's descriptor, before the editor has filled anything in.
export function newBlock(): LogicBlockDescriptor {
  return {
    id: { provider: 'qnly', name: '', version: 1 },
    name: '',
    description: '',
    group: 'input',
    inputs: [],
    outputs: [],
    config: [],
    state: [],
    ioRegisterFilters: [],
    local: false,
  }
}

// The logic model.
export interface VirtualIOPointer {
  blockId: string
  channelId: number
}

export interface IOPointer {
  type: number | null
  id: string | null
  register: number | null
}

export interface LogicBlock {
  id: string
  descriptor_id: LogicBlockDescriptorId
  d_id?: string
  group: BlockGroup
  name: string
  ioType?: BlockIoType
  ioRegister?: IOPointer
  config?: Record<string, string>
}

export interface LogicBlockLink {
  id?: string
  src: VirtualIOPointer
  dst: VirtualIOPointer
}

export interface LogicGroup {
  id?: string
  name: string
  create_date: string
  blocks: { block_id: string; pos_x: number; pos_y: number }[]
}

export interface LogicConfig {
  groups: LogicGroup[]
  blocks: LogicBlock[]
  links: LogicBlockLink[]
}

export type EditorCommand =
  | { cmd: 'CreateBlock' | 'UpdateBlock'; data: LogicBlock }
  | { cmd: 'DeleteBlock' | 'DeleteGroup'; data: string }
  | { cmd: 'CreateLink' | 'DeleteLink'; data: LogicBlockLink }
  | { cmd: 'CreateGroup' | 'UpdateGroup'; data: LogicGroup }

export interface VirtualIOPointerValue {
  pointer: VirtualIOPointer
  direction: 'input' | 'output'
  value: string
}

export interface LogicBlockRegisterValue {
  block_id: string
  value: RegisterValue
}

export interface OperationMode {
  i: number
  n: string
}

export interface ScheduleEntry {
  i?: number
  m: number
  st: number
  et: number
  a: boolean
  t: number
  v: number
}

export interface Schedule {
  i: number
  t: number
  n: string
  v: number
  m: number[]
  e: ScheduleEntry[]
}

// Identity and access management.
export interface Policy {
  r: string
  l: string[]
}

export interface User {
  i: string
  n: string
  f: number
  g: number[]
}

export interface Group {
  i: number
  n: string
  a: Policy[]
  d: Policy[]
}

export interface Role {
  i: string
  r: string[]
  p: string[]
}

export interface Label {
  i: string
  d: string
}

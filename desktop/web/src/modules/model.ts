// The page-side module model: kinds, register numbers, descriptor enumerations
// and the pure rules shared by every page that shows modules.
import type { Module, ModuleVariableDescriptor } from '@/api/records'

export type VariableMetadata = ModuleVariableDescriptor['metadata']

export enum ModuleType {
  QHub = 1,
  RelayHp = 2,
  RelayLp = 3,
  OneWire = 4,
  AnalogInput = 5,
  GenericExt = 20,
}

export const REGISTER_GREEN_LED_STATE = 0
export const REGISTER_YELLOW_LED_STATE = 1
export const REGISTER_RED_LED_STATE = 2
export const REGISTER_POWER_SUPPLY_VOLTAGE = 3
export const REGISTER_CURRENT_TIME = 253
export const REGISTER_CURRENT_HEAP_SIZE = 254
export const REGISTER_CURRENT_CPU = 255

export enum RelayModuleRegister {
  REGISTER_INTERNAL_TEMP = 4,
  REGISTER_LINE_VOLTAGE = 12,
  REGISTER_LINE_FREQUENCY = 13,
  REGISTER_RELAY_1_CURRENT = 22,
  REGISTER_RELAY_1_POWER = 24,
  REGISTER_RELAY_2_CURRENT = 32,
  REGISTER_RELAY_2_POWER = 34,
  REGISTER_RELAY_3_CURRENT = 42,
  REGISTER_RELAY_3_POWER = 44,
  REGISTER_RELAY_4_CURRENT = 52,
  REGISTER_RELAY_4_POWER = 54,
  REGISTER_RELAY_1_STATE = 100,
  REGISTER_RELAY_2_STATE = 101,
  REGISTER_RELAY_3_STATE = 102,
  REGISTER_RELAY_4_STATE = 103,
}

// The _RELAY_1_ and _RELAY_2_ measurements belong to the two relay groups.
export enum IoModuleRegister {
  REGISTER_INTERNAL_TEMP = 4,
  REGISTER_RELAY_1_VOLTAGE = 12,
  REGISTER_RELAY_1_FREQUENCY = 13,
  REGISTER_RELAY_1_CURRENT = 22,
  REGISTER_RELAY_1_POWER = 24,
  REGISTER_RELAY_2_VOLTAGE = 32,
  REGISTER_RELAY_2_FREQUENCY = 33,
  REGISTER_RELAY_2_CURRENT = 42,
  REGISTER_RELAY_2_POWER = 44,
  REGISTER_DIGITAL_INPUT_1_STATE = 60,
  REGISTER_DIGITAL_INPUT_2_STATE = 61,
  REGISTER_DIGITAL_INPUT_3_STATE = 62,
  REGISTER_DIGITAL_INPUT_4_STATE = 63,
  REGISTER_DIGITAL_INPUT_5_STATE = 64,
  REGISTER_DIGITAL_INPUT_6_STATE = 65,
  REGISTER_DIGITAL_INPUT_7_STATE = 66,
  REGISTER_DIGITAL_INPUT_8_STATE = 67,
  REGISTER_RELAY_1_STATE = 100,
  REGISTER_RELAY_2_STATE = 101,
  REGISTER_RELAY_3_STATE = 102,
  REGISTER_RELAY_4_STATE = 103,
  REGISTER_RELAY_5_STATE = 104,
  REGISTER_RELAY_6_STATE = 105,
  REGISTER_RELAY_7_STATE = 106,
  REGISTER_RELAY_8_STATE = 107,
}

export enum AnalogInputModuleRegister {
  REGISTER_0_10V_INPUT_1 = 10,
  REGISTER_0_10V_INPUT_2 = 11,
  REGISTER_0_10V_INPUT_3 = 12,
  REGISTER_0_10V_INPUT_4 = 13,
  REGISTER_0_20mA_INPUT_1 = 20,
  REGISTER_0_20mA_INPUT_2 = 21,
  REGISTER_0_20mA_INPUT_3 = 22,
  REGISTER_0_20mA_INPUT_4 = 23,
}

export enum OneWireModuleRegister {
  REGISTER_POWER_SUPPLY_1W_VOLTAGE = 4,
  REGISTER_BUS_A_VOLTAGE = 5,
  REGISTER_BUS_B_VOLTAGE = 6,
}

export enum ValueFormat {
  Bool = 0,
  Integer = 1,
  UnsignedInteger = 2,
  Hex = 3,
  UnsignedHex = 4,
  Decimal = 5,
  IPv4 = 6,
  TimeZone = 7,
  Date = 8,
  Enum = 9,
}

export enum ValueUnit {
  None = 0,
  Volt = 1,
  MilliVolt = 2,
  MicroVolt = 3,
  Amper = 4,
  MilliAmper = 5,
  Watt = 6,
  MilliWatt = 7,
  Var = 8,
  MilliVar = 9,
  VA = 10,
  MilliVA = 11,
  Hertz = 12,
  MilliHertz = 13,
  Celsius = 14,
  MilliCelsius = 15,
  Percentage = 16,
  Bytes = 17,
}

export enum AccessMode {
  Read = 0,
  Write = 1,
  Delete = 2,
}

export enum UpdateAction {
  Upgrade = 'Upgrade',
  Downgrade = 'Downgrade',
  NoChange = 'NoChange',
}

export enum FirmwareGroup {
  PROD = 'prod',
  BETA = 'beta',
  DEV = 'dev',
}

const UNIT_SUFFIX: Record<number, string> = {
  [ValueUnit.None]: '',
  [ValueUnit.Volt]: ' V',
  [ValueUnit.MilliVolt]: ' mV',
  [ValueUnit.MicroVolt]: ' uV',
  [ValueUnit.Amper]: ' A',
  [ValueUnit.MilliAmper]: ' mA',
  [ValueUnit.Watt]: ' W',
  [ValueUnit.MilliWatt]: ' mW',
  [ValueUnit.Var]: ' Var',
  [ValueUnit.MilliVar]: ' mVar',
  [ValueUnit.VA]: ' VA',
  [ValueUnit.MilliVA]: ' mVA',
  [ValueUnit.Hertz]: ' Hz',
  [ValueUnit.MilliHertz]: ' mHz',
  [ValueUnit.Celsius]: ' °C',
  [ValueUnit.MilliCelsius]: ' m°C',
  [ValueUnit.Percentage]: ' %',
  // The size formatter writes the unit itself.
  [ValueUnit.Bytes]: '',
}

export function formatUnit(unit: number): string {
  return UNIT_SUFFIX[unit] ?? ''
}

// Columns a module takes on the modules board.
export function boardWidth(kind: number): number {
  return kind === ModuleType.OneWire || kind === ModuleType.AnalogInput ? 2 : 4
}

export function getRegisterNameLocaleKey(kind: number, index: number): string {
  return `hardware.ext_${kind}.register_${index}`
}

export function getConfigNameLocaleKey(kind: number, index: number): string {
  return `hardware.ext_${kind}.config_${index}`
}

export function getModuleDisplayName(module: Pick<Module, 'id' | 'label'>): string {
  return module.label ?? module.id
}

// Exact: a prefix test would let "A1" take the record of "A10".
export function isSameId(a: string, b: string): boolean {
  return a === b
}

export function hasAccess(metadata: VariableMetadata | undefined, mode: AccessMode): boolean {
  return metadata?.access_mode?.includes(mode) ?? false
}

export function uptimeSeconds(uptime: number): number {
  return Math.ceil(uptime / 1_000_000)
}

// --- signed 64-bit register text ---

const INT64_MIN = -(2n ** 63n)
const INT64_MAX = 2n ** 63n - 1n
const UINT64_MAX = 2n ** 64n - 1n

export function parseInt64(text: string | null | undefined): bigint | undefined {
  if (text === null || text === undefined || !/^[+-]?\d+$/.test(text.trim())) return undefined
  const v = BigInt(text.trim())
  return v >= INT64_MIN && v <= INT64_MAX ? v : undefined
}

export function toUnsigned64(v: bigint): bigint {
  return BigInt.asUintN(64, v)
}

// The register text for an unsigned entry: values past int64 wrap as the hub stores them.
function unsignedToRegister(v: bigint): bigint | undefined {
  if (v < 0n) return v >= INT64_MIN ? v : undefined
  return v <= UINT64_MAX ? BigInt.asIntN(64, v) : undefined
}

// An entered integer in plain form (sign and digits), as register text; undefined when refused.
export function integerToRegister(text: string, unsigned = false): string | undefined {
  const t = text.trim()
  if (!/^[+-]?\d+$/.test(t)) return undefined
  const v = BigInt(t)
  const r = unsigned ? unsignedToRegister(v) : v >= INT64_MIN && v <= INT64_MAX ? v : undefined
  return r === undefined ? undefined : r.toString()
}

// A plain decimal text ("-1.5", "12", ".25") times 1000, halves away from zero.
export function decimalToThousandths(text: string): string | undefined {
  const m = /^([+-]?)(\d*)(?:\.(\d*))?$/.exec(text.trim())
  if (!m || (m[2] === '' && (m[3] ?? '') === '')) return undefined
  const negative = m[1] === '-'
  const frac = (m[3] ?? '').padEnd(4, '0')
  let magnitude = BigInt(m[2] || '0') * 1000n + BigInt(frac.slice(0, 3))
  if (frac.charCodeAt(3) >= '5'.charCodeAt(0)) magnitude += 1n
  const v = negative ? -magnitude : magnitude
  if (v < INT64_MIN || v > INT64_MAX) return undefined
  return v.toString()
}

// --- visibility ---

export function isVisible(
  entry: ModuleVariableDescriptor,
  configs: Record<string, string> | undefined,
): boolean {
  const rule = entry.metadata.visible_when
  if (!rule) return true
  const raw = configs?.[String(entry.index + rule.config_index_offset)]
  if (raw === undefined || raw === null) return true
  const v = Number.parseInt(raw, 10)
  if (Number.isNaN(v)) return true
  return rule.values.includes(v)
}

// --- status by age ---

export type ModuleStatus = 'online' | 'stale' | 'offline'

// Ages in seconds at which a silent module becomes stale, then offline.
const STALE_S = 30
const OFFLINE_S = 300

export function statusOf(lastSeen: number, nowMs: number): ModuleStatus {
  const age = nowMs / 1000 - lastSeen
  if (age < STALE_S) return 'online'
  if (age < OFFLINE_S) return 'stale'
  return 'offline'
}

// The moment (ms) a module last seen at `lastSeen` changes its status next while
// it stays silent, or undefined once it is offline: a page need not look before.
export function nextStatusChange(lastSeen: number, nowMs: number): number | undefined {
  for (const age of [STALE_S, OFFLINE_S]) {
    const at = (lastSeen + age) * 1000
    if (at > nowMs) return at
  }
  return undefined
}

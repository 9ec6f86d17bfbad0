// What a block view draws, apart from the drawing itself.
import type { LogicBlock, LogicBlockDescriptor } from '@/api/records'
import { ValueFormat, ValueUnit, type VariableMetadata } from '@/modules/model'

// The hub's sign for "no value" in a 64-bit register.
export const NO_VALUE = '-9223372036854775807'

export function blockTitle(
  block: Pick<LogicBlock, 'name'> | undefined,
  descriptor: Pick<LogicBlockDescriptor, 'name'> | undefined,
): string {
  if (block?.name && block.name.trim() !== '') return block.name
  return descriptor?.name ?? ''
}

// Vertical padding of a label row, so that 0.75rem text at line height 1 is
// about 17 px high at every root size, level with the ports beside it.
const ROW_PADDING: Record<string, number> = { '10px': 5, '12px': 4, '14px': 3.5, '16px': 2.5, '18px': 1.9 }

export function rowPadding(rootFontSize: string | undefined): number {
  return ROW_PADDING[rootFontSize ?? ''] ?? 0
}

// A NUMBER channel's value between blanks and parentheses: whole numbers as
// sent, other numbers with two decimals.
export function numberChannelText(value: string): string {
  const text = value.trim()
  let shown = value
  if (text === NO_VALUE) shown = '_'
  else if (/^[+-]?\d+(\.0*)?$/.test(text)) shown = value
  else {
    const n = Number(text)
    if (text !== '' && Number.isFinite(n)) shown = n.toFixed(2)
  }
  return ` (${shown}) `
}

export const lampOn = (value: string | undefined) => value !== undefined && value !== '0'

// A register entry read as on: a non-zero number.
export function registerIsOn(value: string | undefined): boolean {
  if (value === undefined) return false
  const n = Number(value.trim())
  return value.trim() !== '' && Number.isFinite(n) && n !== 0
}

// Formats whose display text does not read back as the register's value.
export function hasNumberForm(meta: Pick<VariableMetadata, 'format' | 'unit'>): boolean {
  switch (meta.format) {
    case ValueFormat.Hex:
    case ValueFormat.UnsignedHex:
    case ValueFormat.IPv4:
    case ValueFormat.TimeZone:
    case ValueFormat.Date:
      return false
    case ValueFormat.UnsignedInteger:
      return meta.unit !== ValueUnit.Bytes
    default:
      return true
  }
}

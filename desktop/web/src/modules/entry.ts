// What the module page's edit fields hold, as the text the hub gets, and what a
// locked configuration cell shows. Plain functions: no component, no DOM.
import type { Timezone } from '@/api/records'
import type { Translate } from '@/i18n'
import { ipv4ToRegister, normalizeNumber } from './format'
import { integerToRegister, ValueFormat, type VariableMetadata } from './model'

// An entered integer as register text, within the descriptor's limits.
export function enteredInteger(
  text: string | undefined,
  meta: VariableMetadata,
  lang: string,
): string | undefined {
  if (text === undefined || text.trim() === '') return undefined
  const plain = normalizeNumber(text, lang)
  if (plain === undefined) return undefined
  const value = integerToRegister(
    plain,
    meta.format === ValueFormat.UnsignedInteger || meta.format === ValueFormat.UnsignedHex,
  )
  if (value === undefined) return undefined
  const n = BigInt(plain)
  if (meta.min_value !== null && meta.min_value !== undefined && n < BigInt(meta.min_value)) return undefined
  if (meta.max_value !== null && meta.max_value !== undefined && n > BigInt(meta.max_value)) return undefined
  return value
}

// The text the hub gets for a configuration field: '' clears the item,
// undefined is no valid entry.
export function configText(
  buffer: string | undefined,
  meta: VariableMetadata,
  lang: string,
): string | undefined {
  const text = (buffer ?? '').trim()
  if (text === '') return ''
  switch (meta.format) {
    // The backend takes the dotted text and sends the hub its number.
    case ValueFormat.IPv4:
      return ipv4ToRegister(text) === undefined ? undefined : text
    case ValueFormat.TimeZone:
    case ValueFormat.Enum:
      return /^\d+$/.test(text) ? text : undefined
    default:
      return enteredInteger(text, meta, lang)
  }
}

// A locked configuration cell: zones by name, options by their text, else the formatted value.
export function lockedConfigText(
  value: string | undefined,
  meta: VariableMetadata,
  zones: readonly Timezone[],
  text: Translate,
  format: (value: string | undefined, meta: VariableMetadata) => string,
): string {
  if (meta.format === ValueFormat.TimeZone) {
    if (value === undefined || value === null || value === '') return '_'
    return zones.find((z) => z.i === Number.parseInt(value, 10))?.n ?? value
  }
  if (meta.format === ValueFormat.Enum && meta.enum_values) {
    if (value === undefined || value === null || value === '') return '_'
    const key = /^\d+$/.test(value) ? meta.enum_values[Number(value)] : undefined
    return key === undefined ? value : text(key)
  }
  return format(value, meta)
}

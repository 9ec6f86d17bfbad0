// Register and configuration values as display text, and entered text back
// into register text, in the conventions of a UI language.
import {
  decimalToThousandths,
  formatUnit,
  integerToRegister,
  parseInt64,
  toUnsigned64,
  ValueFormat,
  ValueUnit,
  type VariableMetadata,
} from './model'

export type Value = string | null | undefined
export type Meta = Pick<VariableMetadata, 'format' | 'unit'>

interface Separators {
  group: string
  decimal: string
}

const separatorCache = new Map<string, Separators>()

// Learned from a number large enough to be grouped in every language.
export function separatorsOf(lang: string): Separators {
  let s = separatorCache.get(lang)
  if (!s) {
    const parts = new Intl.NumberFormat(lang).formatToParts(1234567.8)
    s = {
      group: parts.find((p) => p.type === 'group')?.value ?? ',',
      decimal: parts.find((p) => p.type === 'decimal')?.value ?? '.',
    }
    separatorCache.set(lang, s)
  }
  return s
}

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')

// The entered text as a plain number text ("-1234.5"), or undefined when it is
// not a number in this language. Groups, when written, must be of three digits.
export function normalizeNumber(text: string, lang: string): string | undefined {
  const { group, decimal } = separatorsOf(lang)
  const spaceGroup = /^\s$/u.test(group) || group === '\u202f' || group === '\u00a0'
  const g = spaceGroup ? '[\\s\\u00a0\\u202f]' : escape(group)
  const d = escape(decimal)
  const m = new RegExp(`^([+-]?)(\\d{1,3}(?:${g}\\d{3})+|\\d*)(?:${d}(\\d*))?$`, 'u').exec(
    text.trim().replace(/^\u2212/, '-'),
  )
  if (!m || (m[2] === '' && !m[3])) return undefined
  const int = m[2]!.replace(new RegExp(g, 'gu'), '') || '0'
  return m[3] ? `${m[1]}${int}.${m[3]}` : `${m[1]}${int}`
}

export function parseNumberWithLocale(text: string, lang: string): number {
  const plain = normalizeNumber(text, lang)
  return plain === undefined ? Number.NaN : Number.parseFloat(plain)
}

const SIZE_UNITS = ['B', 'KiB', 'MiB', 'GiB', 'TiB', 'PiB', 'EiB']

// A byte count in base 2: the number part (at most two decimals) and its unit.
export function sizeParts(bytes: bigint): { value: number; unit: string } {
  let unit = 0
  let scaled = Number(bytes)
  while (scaled >= 1024 && unit < SIZE_UNITS.length - 1) {
    scaled /= 1024
    unit++
  }
  return { value: Math.round(scaled * 100) / 100, unit: SIZE_UNITS[unit]! }
}

export function formatSize(bytes: bigint, lang: string): string {
  const { value, unit } = sizeParts(bytes)
  return `${new Intl.NumberFormat(lang, { maximumFractionDigits: 2, useGrouping: false }).format(value)} ${unit}`
}

// Exact thousandths as a decimal text, so large values keep every digit.
function thousandthsText(v: bigint): string {
  const neg = v < 0n
  const a = neg ? -v : v
  return `${neg ? '-' : ''}${a / 1000n}.${(a % 1000n).toString().padStart(3, '0')}`
}

export function formatValue(value: Value, metadata: Meta, lang: string): string {
  if (value === null || value === undefined) return '_'
  const v = parseInt64(value)
  switch (metadata.format) {
    case ValueFormat.Decimal: {
      const nf = new Intl.NumberFormat(lang, { minimumFractionDigits: 2, maximumFractionDigits: 2 })
      if (v !== undefined) return nf.format(thousandthsText(v) as unknown as number)
      const n = parseNumberWithLocale(value, lang)
      return Number.isNaN(n) ? value : nf.format(n / 1000)
    }
    case ValueFormat.UnsignedInteger: {
      if (v === undefined) return value
      const u = toUnsigned64(v)
      return metadata.unit === ValueUnit.Bytes
        ? formatSize(u, lang)
        : new Intl.NumberFormat(lang).format(u as unknown as number)
    }
    case ValueFormat.Hex:
      return v === undefined ? value : `0x${v.toString(16).toUpperCase()}`
    case ValueFormat.UnsignedHex:
      return v === undefined ? value : `0x${toUnsigned64(v).toString(16).toUpperCase()}`
    case ValueFormat.IPv4: {
      const n =
        v ??
        (normalizeNumber(value, lang) !== undefined
          ? BigInt(Math.trunc(parseNumberWithLocale(value, lang)))
          : undefined)
      if (n === undefined) return value
      const u = BigInt.asUintN(32, n)
      return [24n, 16n, 8n, 0n].map((s) => ((u >> s) & 255n).toString()).join('.')
    }
    case ValueFormat.Date: {
      if (v === undefined) return value
      const d = new Date(Number(v))
      return Number.isNaN(d.getTime()) ? value : d.toLocaleString(lang)
    }
    default:
      return value
  }
}

export function formatWithUnit(value: Value, metadata: Meta, lang: string): string {
  if (value === null || value === undefined) return ''
  return formatValue(value, metadata, lang) + formatUnit(metadata.unit)
}

// Dotted IPv4 text as the register's unsigned 32-bit number text.
export function ipv4ToRegister(text: string): string | undefined {
  const m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(text.trim())
  if (!m) return undefined
  const octets = m.slice(1).map(Number)
  if (octets.some((o) => o > 255)) return undefined
  return String(octets.reduce((acc, o) => acc * 256 + o, 0))
}

// A value entered in display units as register text: '' for no value and for
// formats entered otherwise, undefined for text that is no such number.
export function toRegisterValue(
  text: string | null | undefined,
  metadata: Pick<VariableMetadata, 'format'>,
  lang: string,
): string | undefined {
  if (text === null || text === undefined || text.trim() === '') return ''
  switch (metadata.format) {
    case ValueFormat.Bool:
    case ValueFormat.Integer:
    case ValueFormat.Enum:
    case ValueFormat.UnsignedInteger: {
      const plain = normalizeNumber(text, lang)
      return plain === undefined
        ? undefined
        : integerToRegister(plain, metadata.format === ValueFormat.UnsignedInteger)
    }
    case ValueFormat.Decimal: {
      const plain = normalizeNumber(text, lang)
      return plain === undefined ? undefined : decimalToThousandths(plain)
    }
    default:
      return ''
  }
}

// The number a chart plots for a value; undefined for formats without one.
export function chartNumber(value: string, metadata: Meta): number | undefined {
  const v = parseInt64(value)
  if (metadata.format === ValueFormat.Bool) return value === '0' ? 0 : 1
  if (v === undefined) return undefined
  switch (metadata.format) {
    case ValueFormat.Decimal:
      return Number(v) / 1000
    case ValueFormat.Integer:
    case ValueFormat.Hex:
      return Number(v)
    case ValueFormat.UnsignedInteger:
      return metadata.unit === ValueUnit.Bytes ? sizeParts(toUnsigned64(v)).value : Number(toUnsigned64(v))
    case ValueFormat.UnsignedHex:
      return Number(toUnsigned64(v))
    default:
      return undefined
  }
}

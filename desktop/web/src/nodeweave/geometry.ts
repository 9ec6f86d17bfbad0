import { CURVATURE, GRID } from './constants'

// To the nearest grid line after rounding to whole px; a remainder of exactly
// half a step goes toward zero, so a node never creeps away on repeated drops.
export function snapToGrid(value: number, grid = GRID): number {
  const r = Math.round(value)
  const base = Math.trunc(r / grid) * grid
  const rest = r - base
  const half = grid / 2
  let snapped = base
  if (Math.abs(rest) > half) snapped = base + Math.sign(rest) * grid
  return snapped + 0
}

// The cubic curve of a connection from an output (x1, y1) to an input (x2, y2).
export function connectionPath(
  x1: number,
  y1: number,
  x2: number,
  y2: number,
  curvature = CURVATURE,
): string {
  const d = Math.abs(x2 - x1) * curvature
  return `M ${x1} ${y1} C ${x1 + d} ${y1} ${x2 - d} ${y2} ${x2} ${y2}`
}

export function typeClass(kind: string | undefined): string | undefined {
  switch (kind) {
    case 'NUMBER':
      return 'channel-int'
    case 'BOOLEAN':
      return 'channel-bool'
    case 'STRING':
      return 'channel-str'
    default:
      return undefined
  }
}

export function kindOfTypeClass(el: Element): string | undefined {
  if (el.classList.contains('channel-int')) return 'NUMBER'
  if (el.classList.contains('channel-bool')) return 'BOOLEAN'
  if (el.classList.contains('channel-str')) return 'STRING'
  return undefined
}

// A random version-4 UUID, also where randomUUID is missing (an insecure origin).
export function uuid4(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID()
  const b = crypto.getRandomValues(new Uint8Array(16))
  b[6] = (b[6]! & 0x0f) | 0x40
  b[8] = (b[8]! & 0x3f) | 0x80
  const h = [...b].map((x) => x.toString(16).padStart(2, '0')).join('')
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`
}

// Records are plain JSON, so a JSON round trip copies them whole.
export const deepCopy = <T>(value: T): T =>
  value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T)

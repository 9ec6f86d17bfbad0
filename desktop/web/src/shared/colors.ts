// The accent and surface the user picked: kept in the page's local storage
// only, each written with its default the first time it is read.
import { DEFAULT_ACCENT, DEFAULT_SURFACE, applyThemeColors } from './theme'
import { AccentColor, SurfaceColor } from './enums'

export const ACCENT_KEY = 'theme-accent'
export const SURFACE_KEY = 'theme-surface'
export const ACCENT_ID_KEY = 'theme-accent-id'
export const SURFACE_ID_KEY = 'theme-surface-id'

export const ACCENTS: { value: AccentColor; color: string }[] = [
  { value: AccentColor.Orange, color: '#f97316' },
  { value: AccentColor.Pink, color: '#ec4899' },
  { value: AccentColor.Indigo, color: '#6366f1' },
  { value: AccentColor.Violet, color: '#8b5cf6' },
  { value: AccentColor.Sky, color: '#0ea5e9' },
  { value: AccentColor.Emerald, color: '#10b981' },
  { value: AccentColor.Fuchsia, color: '#d946ef' },
]

export const SURFACES: { value: SurfaceColor; color: string }[] = [
  { value: SurfaceColor.Slate, color: '#64748b' },
  { value: SurfaceColor.Navy, color: '#546b8c' },
  { value: SurfaceColor.Gray, color: '#6b7280' },
  { value: SurfaceColor.Zinc, color: '#71717a' },
  { value: SurfaceColor.Neutral, color: '#737373' },
  { value: SurfaceColor.Stone, color: '#78716c' },
]

const DEFAULTS: Record<string, string> = {
  [ACCENT_KEY]: DEFAULT_ACCENT,
  [SURFACE_KEY]: DEFAULT_SURFACE,
  [ACCENT_ID_KEY]: AccentColor.Sky,
  [SURFACE_ID_KEY]: SurfaceColor.Slate,
}

function storage(): Storage | undefined {
  try {
    return globalThis.localStorage
  } catch {
    return undefined
  }
}

export function readStored(key: keyof typeof DEFAULTS | string): string {
  const store = storage()
  const value = store?.getItem(key)
  if (value) return value
  const fallback = DEFAULTS[key] ?? ''
  try {
    store?.setItem(key, fallback)
  } catch {
    // Storage refused: the default serves this run.
  }
  return fallback
}

export function writeStored(key: string, value: string) {
  try {
    storage()?.setItem(key, value)
  } catch {
    // Storage refused: the choice lasts for this run only.
  }
}

export function applyStoredColors() {
  applyThemeColors(readStored(ACCENT_KEY), readStored(SURFACE_KEY))
}

export function applyFontSize(size: string) {
  const root = globalThis.document?.documentElement
  if (root) root.style.fontSize = size
}

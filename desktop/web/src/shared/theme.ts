// The component kit's theme: its standard preset with a sky primary ramp and a
// slate surface ramp, dark under the root class "dark"; and the colours the
// user picks, turned into eleven shades at run time.
import { definePreset, updatePreset } from '@primeuix/themes'
import Aura from '@primeuix/themes/aura'
import { useDark } from '@vueuse/core'
import { markRaw } from 'vue'

export const SHADES = [50, 100, 200, 300, 400, 500, 600, 700, 800, 900, 950] as const
export type Shade = (typeof SHADES)[number]
export type Ramp = Record<Shade, string>

export const SKY: Ramp = {
  50: '#f0f9ff',
  100: '#e0f2fe',
  200: '#bae6fd',
  300: '#7dd3fc',
  400: '#38bdf8',
  500: '#0ea5e9',
  600: '#0284c7',
  700: '#0369a1',
  800: '#075985',
  900: '#0c4a6e',
  950: '#082f49',
}
export const SLATE: Ramp = {
  50: '#f8fafc',
  100: '#f1f5f9',
  200: '#e2e8f0',
  300: '#cbd5e1',
  400: '#94a3b8',
  500: '#64748b',
  600: '#475569',
  700: '#334155',
  800: '#1e293b',
  900: '#0f172a',
  950: '#020617',
}

export const DEFAULT_ACCENT = '#0ea5e9'
export const DEFAULT_SURFACE = '#64748b'
export const DARK_SELECTOR = '.dark'

function surfaceRamp(ramp: Ramp) {
  return { 0: '#ffffff', ...ramp }
}

function semantic(primary: Ramp, surface: Ramp) {
  return {
    primary,
    colorScheme: {
      light: {
        surface: surfaceRamp(surface),
        primary: {
          color: '{primary.500}',
          contrastColor: '#ffffff',
          hoverColor: '{primary.600}',
          activeColor: '{primary.700}',
        },
      },
      dark: {
        surface: surfaceRamp(surface),
        primary: {
          color: '{primary.400}',
          contrastColor: '{surface.900}',
          hoverColor: '{primary.300}',
          activeColor: '{primary.200}',
        },
      },
    },
  }
}

// The kit watches its whole configuration deeply; a preset is replaced, never
// changed in place, so it is kept out of that walk (tens of ms on each theme
// change, at start and when the colours are applied).
export const preset = markRaw(
  definePreset(Aura, {
    primitive: {
      borderRadius: { none: '0', xs: '2px', sm: '4px', md: '6px', lg: '8px', xl: '12px' },
    },
    semantic: semantic(SKY, SLATE),
  }),
)

// The kit's styles sit between the base and utility layers.
export const themeOptions = {
  preset,
  options: {
    darkModeSelector: DARK_SELECTOR,
    cssLayer: { name: 'primevue', order: 'base, primevue, utilities' },
  },
}

function parseHex(hex: string): [number, number, number] {
  const m = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex.trim())
  if (!m) throw new Error(`not a #rrggbb colour: ${hex}`)
  return [parseInt(m[1]!, 16), parseInt(m[2]!, 16), parseInt(m[3]!, 16)]
}

function toHex(rgb: number[]): string {
  return `#${rgb.map((c) => c.toString(16).padStart(2, '0')).join('')}`
}

// Each channel becomes round(m * p/100 + c * (1 - p/100)), m 255 for white, 0 for black.
export function mix(hex: string, towards: 'white' | 'black', percent: number): string {
  const m = towards === 'white' ? 255 : 0
  return toHex(parseHex(hex).map((c) => Math.round((m * percent) / 100 + c * (1 - percent / 100))))
}

const TINTS: Partial<Record<Shade, number>> = { 400: 19, 300: 38, 200: 57, 100: 76, 50: 95 }
const SHADOWS: Partial<Record<Shade, number>> = { 600: 15, 700: 30, 800: 45, 900: 60, 950: 75 }

export function shades(hex: string): Ramp {
  const base = toHex(parseHex(hex))
  const ramp = {} as Ramp
  for (const s of SHADES) {
    const tint = TINTS[s]
    const shadow = SHADOWS[s]
    ramp[s] =
      tint !== undefined ? mix(base, 'white', tint) : shadow !== undefined ? mix(base, 'black', shadow) : base
  }
  return ramp
}

// Rebuilds the kit's theme from the accent and surface colours.
export function applyThemeColors(accent: string, surface: string) {
  const primary = shades(accent)
  const surfaces = shades(surface)
  const s = semantic(primary, surfaces)
  markRaw(
    updatePreset({
      semantic: {
        ...s,
        colorScheme: {
          light: {
            ...s.colorScheme.light,
            content: { background: '{surface.50}', borderColor: '{surface.100}' },
            formField: { borderColor: '{surface.100}' },
          },
          dark: {
            ...s.colorScheme.dark,
            text: { color: '{surface.100}' },
          },
        },
      },
    }),
  )
}

// The page-wide dark flag: its stored choice is "auto" (follow the system),
// "light" or "dark"; the class "dark" on the root element carries the effective mode.
export const DARK_STORAGE_KEY = 'qnly-color-scheme'
export const darkFlag = useDark({
  selector: 'html',
  attribute: 'class',
  valueDark: 'dark',
  storageKey: DARK_STORAGE_KEY,
})

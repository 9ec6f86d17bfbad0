// What the module drawings show: terminal layouts, the registers behind each
// terminal and the colours of the live parts.
export type DrawingKind = 'hub' | 'relay' | 'io' | 'onewire' | 'ain'

export const WIDE = { width: 363.72, height: 375.7 }
export const NARROW = { width: 182.15, height: 375.7 }

export const TOP_H = 69
export const BOTTOM_H = 73
export const PANEL_Y = TOP_H
export const PANEL_H = WIDE.height - TOP_H - BOTTOM_H

export interface Terminal {
  name: string
  label: string
  x: number
  y: number
  w: number
  h: number
  bus: boolean
}

export interface Paint {
  fill: string
  stroke: string
}

export const GREY: Paint = { fill: '#b5b5b5', stroke: '#8d8d8d' }
export const GREEN: Paint = { fill: '#37ff6b', stroke: '#2a8a2a' }
export const RED: Paint = { fill: '#ff3737', stroke: '#8a2a2a' }
export const YELLOW: Paint = { fill: '#ffcc00', stroke: '#b8a020' }
export const LIT: Paint = { fill: '#55b8e6', stroke: '#3a9fd4' }
export const TOP_PAINT: Paint = { fill: '#bababa', stroke: '#949494' }
export const BUS_PAINT: Paint = { fill: '#e8e4d8', stroke: '#bbb8a8' }

const TOP = { w: 26, h: 28.4, pitch: 28.85 }
const BUS = { w: 27, h: 28.5, pitch: 30 }

interface Layout {
  narrow: boolean
  name: string
  typeId: string
  // Rows of terminal names; a row may start some pitches in from the first.
  rows: { names: string[]; offset: number }[]
  // Registers listed for each terminal; absent names list none.
  registers: Record<string, number[]>
  // Terminals that light while their register is "1".
  live: Record<string, number>
}

const range = (from: number, count: number) => Array.from({ length: count }, (_, i) => from + i)
const named = (prefix: string, first: number, regs: number[]) =>
  Object.fromEntries(regs.map((r, i) => [`${prefix}${first + i}`, r]))

const single = (m: Record<string, number>) => Object.fromEntries(Object.entries(m).map(([k, v]) => [k, [v]]))

const relayOut = named('O', 1, range(100, 4))
const ioOut = named('O', 1, range(100, 8))
const ioIn = named('I', 1, range(60, 8))

export const DRAWINGS: Record<DrawingKind, Layout> = {
  hub: { narrow: false, name: 'HUB', typeId: 'HUB-A-D-1', rows: [], registers: {}, live: {} },
  relay: {
    narrow: false,
    name: 'RELAY',
    typeId: 'REL-A-D-1',
    rows: [{ names: ['I1', 'O1', 'I2', 'O2', 'N', 'L', 'I3', 'O3', 'I4', 'O4'], offset: 0 }],
    registers: {
      L: [12, 13],
      I1: [22, 24],
      I2: [32, 34],
      I3: [42, 44],
      I4: [52, 54],
      ...single(relayOut),
    },
    live: relayOut,
  },
  io: {
    narrow: false,
    name: 'I/O',
    typeId: 'IO-A-D-1',
    rows: [
      { names: ['N1', 'L1', 'O1', 'O2', 'O3', 'O4', 'N2', 'L2', 'O5', 'O6', 'O7', 'O8'], offset: 0 },
      { names: ['24V1', 'I1', 'I2', 'I3', 'I4', '24V2', 'I5', 'I6', 'I7', 'I8'], offset: 1 },
    ],
    registers: {
      L1: [12, 13, 22, 24],
      L2: [32, 33, 42, 44],
      ...single({ ...ioOut, ...ioIn }),
    },
    live: { ...ioOut, ...ioIn },
  },
  onewire: {
    narrow: true,
    name: '1-WIRE',
    typeId: '1W-A-D-1',
    rows: [{ names: ['5V', 'GND', 'W1', 'W2'], offset: 0 }],
    registers: { '5V': [4], W1: [5], W2: [6] },
    live: {},
  },
  ain: {
    narrow: true,
    name: 'A-IN',
    typeId: 'AIN-A-D-1',
    rows: [
      { names: ['V1', 'V2', 'V3', 'V4'], offset: 0 },
      { names: ['C1', 'C2', 'C3', 'C4'], offset: 0 },
    ],
    registers: { ...single(named('V', 1, range(10, 4))), ...single(named('C', 1, range(20, 4))) },
    live: {},
  },
}

export const BUS_NAMES = ['24V', 'GND', 'BUS+', 'BUS-']

export function sizeOf(kind: DrawingKind) {
  return DRAWINGS[kind].narrow ? NARROW : WIDE
}

// The I/O module's two 24 V feeds are both labelled 24V.
const labelOf = (name: string) => (name === '24V1' || name === '24V2' ? '24V' : name)

export function terminalsOf(kind: DrawingKind): Terminal[] {
  const layout = DRAWINGS[kind]
  const { width } = sizeOf(kind)
  const out: Terminal[] = []
  const rowWidth = Math.max(0, ...layout.rows.map((r) => (r.offset + r.names.length - 1) * TOP.pitch + TOP.w))
  const left = (width - rowWidth) / 2
  const rowsH = layout.rows.length * TOP.h + (layout.rows.length - 1) * 3
  layout.rows.forEach((row, r) => {
    const y = (TOP_H - rowsH) / 2 + r * (TOP.h + 3)
    row.names.forEach((name, i) => {
      out.push({
        name,
        label: labelOf(name),
        x: left + (row.offset + i) * TOP.pitch,
        y,
        w: TOP.w,
        h: TOP.h,
        bus: false,
      })
    })
  })
  const busLeft = (width - ((BUS_NAMES.length - 1) * BUS.pitch + BUS.w)) / 2
  const busY = WIDE.height - BOTTOM_H + (BOTTOM_H - BUS.h) / 2
  BUS_NAMES.forEach((name, i) =>
    out.push({ name, label: name, x: busLeft + i * BUS.pitch, y: busY, w: BUS.w, h: BUS.h, bus: true }),
  )
  return out
}

export function registersOf(kind: DrawingKind, terminal: string): number[] {
  if (terminal === '24V') return [3]
  return DRAWINGS[kind].registers[terminal] ?? []
}

type Registers = Record<string, string> | undefined
const on = (registers: Registers, index: number) => registers?.[String(index)] === '1'

export function onLed(registers: Registers): Paint {
  return on(registers, 0) ? GREEN : GREY
}

export function busLed(registers: Registers): Paint {
  if (on(registers, 2)) return RED
  if (on(registers, 1)) return YELLOW
  return GREY
}

export function terminalPaint(kind: DrawingKind, t: Terminal, registers: Registers): Paint {
  const live = DRAWINGS[kind].live[t.name]
  if (live !== undefined && on(registers, live)) return LIT
  return t.bus ? BUS_PAINT : TOP_PAINT
}

const KIND_DRAWING: Record<number, DrawingKind> = { 1: 'hub', 2: 'relay', 3: 'io', 4: 'onewire', 5: 'ain' }

export function drawingOf(kind: number): DrawingKind | undefined {
  return KIND_DRAWING[kind]
}

// A schedule's day as the timeline draws it: time cells, item boxes, the
// clamps of the editor's pickers and the record that Save sends. Every time is
// seconds after midnight; nothing here reads a clock or converts time zones.
import type { OperationMode, Schedule, ScheduleEntry } from '@/api/records'
import { ScheduleType } from './model'

export const DAY_END = 86399

export interface TimelineOptions {
  cellWidth: number
  row: { height: number; marginTop: number }
  // Hours per time cell.
  scale: number
  start: number
  end: number
}

export const TIMELINE_DEFAULTS: TimelineOptions = {
  cellWidth: 50,
  row: { height: 60, marginTop: 0 },
  scale: 0.5,
  start: 0,
  end: 82800,
}
export const EDITOR_OPTIONS: TimelineOptions = {
  cellWidth: 40,
  row: { height: 60, marginTop: 0 },
  scale: 1,
  start: 0,
  end: DAY_END,
}

export const SCALES: readonly { text: string; scale: number }[] = [
  { text: '1h', scale: 1 },
  { text: '30m', scale: 0.5 },
  { text: '15m', scale: 0.25 },
  { text: '5m', scale: 5 / 60 },
  { text: '1m', scale: 1 / 60 },
]

export interface ItemMeta {
  id?: number
  value: number
  activationRequired: boolean
  entryType: number
}

export interface TimelineItem {
  row: number
  background?: string
  text: string
  start: number
  end: number
  meta: ItemMeta
}

export interface Box {
  top: number
  left: number
  width: number
  height: number
}

// Minutes per cell; 5/60 h is 5 minutes even where the division is not exact.
export function minutesPerCell(scale: number): number {
  return Math.round(scale * 60 * 1e9) / 1e9
}

const pad = (n: number) => String(n).padStart(2, '0')

export function clockText(minute: number): string {
  return `${pad(Math.floor(minute / 60))}:${pad(minute % 60)}`
}

export function secondsText(seconds: number): string {
  return clockText(Math.floor(seconds / 60))
}

export interface Cell {
  minute: number
  label: string
}

export function timeCells(options: TimelineOptions): Cell[] {
  const p = minutesPerCell(options.scale)
  const last = Math.floor(options.end / 60)
  const cells: Cell[] = []
  for (let k = 0; ; k++) {
    const minute = Math.floor(options.start / 60) + Math.round(k * p)
    if (minute > last) break
    cells.push({ minute, label: clockText(minute) })
  }
  return cells
}

export function rowPitch(options: TimelineOptions): number {
  return options.row.height + 1
}

export function placeItem(item: Pick<TimelineItem, 'row' | 'start' | 'end'>, options: TimelineOptions): Box {
  const p = minutesPerCell(options.scale)
  const ms = Math.floor(item.start / 60)
  const me = Math.floor(item.end / 60)
  return {
    top: item.row * rowPitch(options),
    left: (ms / p) * options.cellWidth,
    width: ((me - ms) / p) * options.cellWidth,
    height: options.row.height,
  }
}

export function markerLeft(now: Date, options: TimelineOptions): number {
  const minutes = now.getHours() * 60 + now.getMinutes() + now.getSeconds() / 60
  return (minutes * options.cellWidth) / minutesPerCell(options.scale) + 1
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v))

// The range of n drawn cells from cell k, kept inside the options' day.
export function drawnRange(k: number, n: number, options: TimelineOptions): { start: number; end: number } {
  const p = minutesPerCell(options.scale)
  return {
    start: clamp(Math.round(k * p * 60), options.start, options.end),
    end: clamp(Math.round((k + n) * p * 60), options.start, options.end),
  }
}

// The colour class of an entry type: 1..6 cycle, 0 (and below) has none.
export function colourClass(entryType: number): string | undefined {
  if (!Number.isInteger(entryType) || entryType < 1) return undefined
  return `schedule-bg-color-${((entryType - 1) % 6) + 1}`
}

// Where the pointer's drag or resize leaves an item: whole minutes, and the end
// kept inside the day as drawing and the pickers keep it.
export function draggedRange(
  item: Pick<TimelineItem, 'start' | 'end'>,
  dx: number,
  options: TimelineOptions,
) {
  const shift = Math.round((dx / options.cellWidth) * minutesPerCell(options.scale)) * 60
  return { start: Math.max(options.start, item.start + shift), end: Math.min(options.end, item.end + shift) }
}

export function resizedRange(item: Pick<TimelineItem, 'start'>, width: number, options: TimelineOptions) {
  const minutes = Math.round((width / options.cellWidth) * minutesPerCell(options.scale))
  return { start: item.start, end: Math.min(options.end, item.start + minutes * 60) }
}

// The right edge of the last cell, the bound of moves and resizes.
export function bodyEnd(options: TimelineOptions): number {
  return timeCells(options).length * minutesPerCell(options.scale) * 60 + Math.floor(options.start / 60) * 60
}

// One cell by keyboard, with the pointer's bounds: the box stays inside the
// body and at least one cell wide. Undefined when the move is refused.
export function movedByCells(
  item: Pick<TimelineItem, 'start' | 'end'>,
  cells: number,
  options: TimelineOptions,
) {
  const step = Math.round(cells * minutesPerCell(options.scale) * 60)
  const start = item.start + step
  const end = item.end + step
  if (start < options.start || end > bodyEnd(options)) return undefined
  return { start, end: Math.min(options.end, end) }
}

export function resizedByCells(
  item: Pick<TimelineItem, 'start' | 'end'>,
  cells: number,
  options: TimelineOptions,
) {
  const cell = Math.round(minutesPerCell(options.scale) * 60)
  const end = item.end + cells * cell
  if (end < item.start + cell || end > bodyEnd(options)) return undefined
  return { start: item.start, end: Math.min(options.end, end) }
}

// The start picker: the end moves an hour past a start at or after it.
export function withStart(item: Pick<TimelineItem, 'start' | 'end'>, seconds: number) {
  const start = clamp(seconds, 0, DAY_END)
  const end = start >= item.end ? Math.min(DAY_END, start + 3600) : item.end
  return { start, end }
}

export function withEnd(item: Pick<TimelineItem, 'start' | 'end'>, seconds: number) {
  return { start: item.start, end: Math.max(item.start + 1, Math.min(DAY_END, seconds)) }
}

export function pickerSeconds(date: Date | null | undefined): number {
  if (!date) return 0
  return date.getHours() * 3600 + date.getMinutes() * 60 + date.getSeconds()
}

export function pickerDate(seconds: number): Date {
  const d = new Date(2000, 0, 1, 0, 0, 0)
  d.setSeconds(seconds)
  return d
}

// The modes a schedule covers, in its order; ids the page does not know go.
export function selectedModes(schedule: Schedule, modes: readonly OperationMode[]): OperationMode[] {
  return schedule.m.flatMap((id) => modes.filter((mode) => mode.i === id).slice(0, 1))
}

export function buildItems(schedule: Schedule, selection: readonly OperationMode[]): TimelineItem[] {
  const items: TimelineItem[] = []
  for (const e of schedule.e) {
    const row = selection.findIndex((mode) => mode.i === e.m)
    if (row < 0) continue
    items.push({
      row,
      background: colourClass(e.t),
      text: 'white',
      start: e.st,
      end: e.et,
      meta: { id: e.i, value: e.v, activationRequired: e.a, entryType: e.t },
    })
  }
  return items
}

// The record Save sends. Mode id 0 is a valid mode, so only an item whose row
// has no mode is left out.
export function scheduleToSave(
  schedule: Schedule,
  edit: { name: string; value: number },
  selection: readonly OperationMode[],
  items: readonly TimelineItem[],
): Schedule {
  const e: ScheduleEntry[] = []
  for (const item of items) {
    const mode = selection[item.row]
    if (!mode) continue
    const entry: ScheduleEntry = {
      m: mode.i,
      st: item.start,
      et: item.end,
      a: item.meta.activationRequired ?? false,
      t: item.meta.entryType ?? 0,
      v: item.meta.value ?? 0,
    }
    e.push(item.meta.id === undefined || item.meta.id === null ? entry : { i: item.meta.id, ...entry })
  }
  return { i: schedule.i, t: schedule.t, n: edit.name, v: edit.value, m: selection.map((mode) => mode.i), e }
}

export const INT32_MIN = -2147483648
export const INT32_MAX = 2147483647

// A whole-number field's value: emptied gives 0, and the hub keeps signed 32 bits.
export function fieldInteger(value: number | null | undefined): number {
  if (value === null || value === undefined || !Number.isFinite(value)) return 0
  return clamp(Math.trunc(value), INT32_MIN, INT32_MAX)
}

export function isOnOff(schedule: Pick<Schedule, 't'> | undefined): boolean {
  return schedule?.t === ScheduleType.OnOff
}

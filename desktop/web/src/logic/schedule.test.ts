import { describe, expect, it } from 'vitest'
import type { Schedule } from '@/api/records'
import {
  buildItems,
  colourClass,
  drawnRange,
  draggedRange,
  EDITOR_OPTIONS,
  fieldInteger,
  markerLeft,
  movedByCells,
  placeItem,
  resizedByCells,
  resizedRange,
  SCALES,
  scheduleToSave,
  selectedModes,
  timeCells,
  withEnd,
  withStart,
  type TimelineItem,
} from './schedule'

const at = (scale: number) => ({ ...EDITOR_OPTIONS, scale })
const modes = [
  { i: 0, n: 'Home' },
  { i: 1, n: 'Away' },
  { i: 2, n: 'Night' },
]

describe('the time axis', () => {
  it.each(SCALES.map((s, k) => [s.text, s.scale, [24, 48, 96, 288, 1440][k]!]))(
    '%s gives %d h cells, %d of them',
    (_text, scale, count) => {
      const cells = timeCells(at(scale))
      expect(cells).toHaveLength(count)
      expect(cells[0]!.label).toBe('00:00')
      expect(cells.at(-1)!.minute).toBe(1440 - 1440 / count)
    },
  )

  it('labels each cell by its first minute', () => {
    expect(
      timeCells(at(0.25))
        .slice(0, 6)
        .map((c) => c.label),
    ).toEqual(['00:00', '00:15', '00:30', '00:45', '01:00', '01:15'])
    expect(timeCells(at(5 / 60))[5]!.label).toBe('00:25')
  })
})

describe('placing and drawing', () => {
  it.each([
    [1, { row: 0, start: 3600, end: 7200 }, { top: 0, left: 40, width: 40, height: 60 }],
    [0.5, { row: 1, start: 3600, end: 7200 }, { top: 61, left: 80, width: 80, height: 60 }],
    [0.25, { row: 2, start: 900, end: 1800 }, { top: 122, left: 40, width: 40, height: 60 }],
    [1 / 60, { row: 0, start: 60, end: 179 }, { top: 0, left: 40, width: 40, height: 60 }],
  ])('at scale %d an item %j sits at %j', (scale, item, box) => {
    const got = placeItem(item, at(scale))
    expect(got.top).toBe(box.top)
    expect(got.height).toBe(box.height)
    expect(got.left).toBeCloseTo(box.left)
    expect(got.width).toBeCloseTo(box.width)
  })

  it.each([
    ['one cell at 1h', 1, 0, 1, { start: 0, end: 3600 }],
    ['one cell at 1m', 1 / 60, 0, 1, { start: 0, end: 60 }],
    ['the cell 00:25 at 5m', 5 / 60, 5, 1, { start: 1500, end: 1800 }],
    ['the last cell at 1h', 1, 23, 1, { start: 82800, end: 86399 }],
    ['three cells at 15m', 0.25, 4, 3, { start: 3600, end: 6300 }],
  ])('drawing %s', (_name, scale, k, n, range) => {
    expect(drawnRange(k, n, at(scale))).toEqual(range)
  })

  it('puts the marker at the local time', () => {
    expect(markerLeft(new Date(2026, 0, 1, 1, 30, 0), at(1))).toBe(61)
    expect(markerLeft(new Date(2026, 0, 1, 0, 2, 30), at(1 / 60))).toBe(101)
  })
})

describe('moving and resizing', () => {
  const item = { start: 3600, end: 7200 }
  it('drags by whole minutes and keeps the end inside the day', () => {
    expect(draggedRange(item, 40, at(1))).toEqual({ start: 7200, end: 10800 })
    expect(draggedRange(item, 13, at(1))).toEqual({ start: 3600 + 20 * 60, end: 7200 + 20 * 60 })
    expect(draggedRange({ start: 82800, end: 86399 }, 0, at(1)).end).toBe(86399)
    expect(draggedRange({ start: 79200, end: 82800 }, 40, at(1))).toEqual({ start: 82800, end: 86399 })
  })

  it('resizes from the start and keeps the end inside the day', () => {
    expect(resizedRange(item, 80, at(1))).toEqual({ start: 3600, end: 10800 })
    expect(resizedRange({ start: 82800 }, 40, at(1))).toEqual({ start: 82800, end: 86399 })
  })

  it.each([
    ['right', movedByCells(item, 1, at(1)), { start: 7200, end: 10800 }],
    ['left past midnight', movedByCells({ start: 0, end: 3600 }, -1, at(1)), undefined],
    [
      'right to the last cell',
      movedByCells({ start: 79200, end: 82800 }, 1, at(1)),
      { start: 82800, end: 86399 },
    ],
    ['right past the last cell', movedByCells({ start: 82800, end: 86399 }, 1, at(1)), undefined],
    ['right at 15m', movedByCells(item, 1, at(0.25)), { start: 4500, end: 8100 }],
    ['grown', resizedByCells(item, 1, at(1)), { start: 3600, end: 10800 }],
    ['shrunk', resizedByCells({ start: 3600, end: 10800 }, -1, at(1)), item],
    ['below one cell', resizedByCells(item, -1, at(1)), undefined],
  ])('by keyboard: %s', (_name, got, want) => {
    expect(got).toEqual(want)
  })
})

describe('the pickers', () => {
  it.each([
    [{ start: 3600, end: 7200 }, 1800, { start: 1800, end: 7200 }],
    [{ start: 3600, end: 7200 }, 7200, { start: 7200, end: 10800 }],
    [{ start: 3600, end: 7200 }, 86000, { start: 86000, end: 86399 }],
    [{ start: 3600, end: 7200 }, 90000, { start: 86399, end: 86399 }],
  ])('start %j set to %d gives %j', (item, s, want) => {
    expect(withStart(item, s)).toEqual(want)
  })

  it.each([
    [{ start: 3600, end: 7200 }, 3600, { start: 3600, end: 3601 }],
    [{ start: 3600, end: 7200 }, 0, { start: 3600, end: 3601 }],
    [{ start: 3600, end: 7200 }, 90000, { start: 3600, end: 86399 }],
    [{ start: 3600, end: 7200 }, 5400, { start: 3600, end: 5400 }],
  ])('end of %j set to %d gives %j', (item, s, want) => {
    expect(withEnd(item, s)).toEqual(want)
  })

  it.each([
    [null, 0],
    [12.7, 12],
    [-5, -5],
    [3_000_000_000, 2147483647],
    [-3_000_000_000, -2147483648],
  ])('a whole-number field holding %j gives %d', (value, want) => {
    expect(fieldInteger(value)).toBe(want)
  })
})

describe('colour classes', () => {
  it.each([
    [0, undefined],
    [1, 'schedule-bg-color-1'],
    [2, 'schedule-bg-color-2'],
    [6, 'schedule-bg-color-6'],
    [7, 'schedule-bg-color-1'],
    [13, 'schedule-bg-color-1'],
  ])('entry type %d gives %j', (t, want) => {
    expect(colourClass(t)).toBe(want)
  })
})

describe('items and the saved record', () => {
  const schedule: Schedule = {
    i: 4,
    t: 0,
    n: 'Heating',
    v: 0,
    m: [2, 0, 9],
    e: [
      { i: 10, m: 0, st: 0, et: 3600, a: true, t: 2, v: 21 },
      { i: 11, m: 1, st: 3600, et: 7200, a: false, t: 1, v: 0 },
      { i: 12, m: 2, st: 7200, et: 9000, a: false, t: 0, v: 5 },
    ],
  }

  it("rows follow the schedule's modes; unknown and unchosen modes show nothing", () => {
    const selection = selectedModes(schedule, modes)
    expect(selection.map((m) => m.i)).toEqual([2, 0])
    expect(buildItems(schedule, selection)).toEqual([
      {
        row: 1,
        background: 'schedule-bg-color-2',
        text: 'white',
        start: 0,
        end: 3600,
        meta: { id: 10, value: 21, activationRequired: true, entryType: 2 },
      },
      {
        row: 0,
        background: undefined,
        text: 'white',
        start: 7200,
        end: 9000,
        meta: { id: 12, value: 5, activationRequired: false, entryType: 0 },
      },
    ])
  })

  it('keeps ids, leaves them out of new entries and keeps mode 0', () => {
    const selection = selectedModes(schedule, modes)
    const items: TimelineItem[] = [
      ...buildItems(schedule, selection),
      {
        row: 1,
        text: 'white',
        start: 60,
        end: 120,
        meta: { value: 0, activationRequired: false, entryType: 1 },
      },
      {
        row: 5,
        text: 'white',
        start: 60,
        end: 120,
        meta: { value: 0, activationRequired: false, entryType: 1 },
      },
    ]
    expect(scheduleToSave(schedule, { name: 'Heat', value: 3 }, selection, items)).toEqual({
      i: 4,
      t: 0,
      n: 'Heat',
      v: 3,
      m: [2, 0],
      e: [
        { i: 10, m: 0, st: 0, et: 3600, a: true, t: 2, v: 21 },
        { i: 12, m: 2, st: 7200, et: 9000, a: false, t: 0, v: 5 },
        { m: 0, st: 60, et: 120, a: false, t: 1, v: 0 },
      ],
    })
  })

  it('a schedule without modes saves no modes and no entries', () => {
    expect(scheduleToSave(schedule, { name: 'Heating', value: 0 }, [], [])).toMatchObject({ m: [], e: [] })
  })
})

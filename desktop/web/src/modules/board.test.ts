import { describe, expect, it } from 'vitest'
import {
  canResize,
  drop,
  KEYS,
  landing,
  loadBoard,
  parseWidth,
  rowCount,
  saveBoard,
  type GridPlacement,
} from './board'

const modules = [
  { id: 'W1', kind: 4 },
  { id: 'R1', kind: 2 },
  { id: 'H1', kind: 1 },
  { id: 'G1', kind: 20 },
]

describe('drops on the board', () => {
  const r1At0: GridPlacement[] = [{ moduleId: 'R1', col: 0, row: 0 }]
  it.each([
    ['1-Wire on the last column', [], 'W1', 35, 0, undefined],
    ['1-Wire on column 34', [], 'W1', 34, 0, [{ moduleId: 'W1', col: 34, row: 0 }]],
    ['relay on column 33', [], 'R1', 33, 0, undefined],
    ['relay on column 32', [], 'R1', 32, 0, [{ moduleId: 'R1', col: 32, row: 0 }]],
    ['over another module', r1At0, 'H1', 3, 0, undefined],
    ['beside another module', r1At0, 'H1', 4, 0, [...r1At0, { moduleId: 'H1', col: 4, row: 0 }]],
    ['another row', r1At0, 'H1', 0, 1, [...r1At0, { moduleId: 'H1', col: 0, row: 1 }]],
    ['a move onto its own cells', r1At0, 'R1', 1, 0, [{ moduleId: 'R1', col: 1, row: 0 }]],
    ['a module the hub does not report', [], 'X9', 0, 0, undefined],
    [
      'over a placement of a vanished module',
      [{ moduleId: 'X9', col: 0, row: 0 }],
      'H1',
      0,
      0,
      [
        { moduleId: 'X9', col: 0, row: 0 },
        { moduleId: 'H1', col: 0, row: 0 },
      ],
    ],
    [
      'a kind without drawing takes four columns',
      [{ moduleId: 'G1', col: 0, row: 0 }],
      'W1',
      3,
      0,
      undefined,
    ],
  ] as [string, GridPlacement[], string, number, number, GridPlacement[] | undefined][])(
    '%s',
    (_n, placements, id, col, row, want) => {
      expect(drop(placements, modules, 36, id, col, row)).toEqual(want)
    },
  )

  it.each([
    [[], 1],
    [[{ moduleId: 'R1', col: 0, row: 0 }], 2],
    // A vanished module's placement still counts for the rows.
    [[{ moduleId: 'X9', col: 0, row: 3 }], 5],
  ])('rows for %j: %i', (placements, want) => {
    expect(rowCount(placements)).toBe(want)
  })

  it.each([
    [30, 4, 36, [30, 31, 32, 33]],
    [34, 4, 36, [34, 35]],
    [35, 2, 36, [35]],
  ])('a drag over column %i of width %i lights %j', (col, width, cols, want) => {
    expect(landing(col, width, cols)).toEqual(want)
  })
})

describe('board width', () => {
  it.each([
    ['5', 12],
    ['12', 12],
    ['54', 54],
    [' 24 ', 24],
    ['100000', 120],
    ['abc', undefined],
    ['', undefined],
    ['12.5', undefined],
    ['-20', undefined],
  ])('typed %j becomes %j', (text, want) => {
    expect(parseWidth(text)).toBe(want)
  })

  const placed: GridPlacement[] = [
    { moduleId: 'R1', col: 30, row: 0 },
    { moduleId: 'X9', col: 50, row: 0 },
  ]
  it.each([
    [36, true],
    [34, true],
    [33, false],
    [24, false],
  ])('with a relay at column 30, width %i allowed: %s', (cols, want) => {
    expect(canResize(placed, modules, cols)).toBe(want)
  })
})

describe('stored board settings', () => {
  function store(entries: Record<string, string>) {
    const map = new Map(Object.entries(entries))
    return {
      getItem: (k: string) => map.get(k) ?? null,
      setItem: (k: string, v: string) => void map.set(k, v),
      map,
    }
  }

  it('come back as they were saved', () => {
    const s = store({})
    const board = {
      layout: 'grid' as const,
      showLines: false,
      showRail: true,
      cols: 54,
      placements: [{ moduleId: 'R1', col: 2, row: 1 }],
    }
    saveBoard(s, board)
    expect(loadBoard(s)).toEqual(board)
    expect(s.map.get(KEYS.placements)).toBe('[{"moduleId":"R1","col":2,"row":1}]')
    expect(s.map.get(KEYS.layout)).toBe('grid')
  })

  it.each([
    ['nothing stored', {}],
    [
      'unreadable text',
      { [KEYS.cols]: '{', [KEYS.placements]: 'x', [KEYS.showLines]: 'maybe', [KEYS.layout]: 'tiles' },
    ],
    ['values out of range', { [KEYS.cols]: '100000', [KEYS.placements]: '{"moduleId":"R1"}' }],
  ])('fall back to the defaults with %s', (_n, entries) => {
    expect(loadBoard(store(entries))).toEqual({
      layout: 'list',
      showLines: true,
      showRail: true,
      cols: 36,
      placements: [],
    })
  })

  it('drop broken placements and keep one per module', () => {
    const raw = JSON.stringify([
      { moduleId: 'R1', col: 1, row: 0 },
      { moduleId: 'R1', col: 8, row: 0 },
      { moduleId: 'H1', col: -1, row: 0 },
      null,
      { moduleId: 'W1', col: 2, row: 1.5 },
    ])
    expect(loadBoard(store({ [KEYS.placements]: raw })).placements).toEqual([
      { moduleId: 'R1', col: 1, row: 0 },
    ])
  })
})

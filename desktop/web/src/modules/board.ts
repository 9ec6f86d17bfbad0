// The modules board: settings kept in the page's storage and the rules for
// placing modules on it.
import { boardWidth } from './model'

export interface GridPlacement {
  moduleId: string
  col: number
  row: number
}

export interface BoardSettings {
  layout: 'list' | 'grid'
  showLines: boolean
  showRail: boolean
  cols: number
  placements: GridPlacement[]
}

export const KEYS = {
  layout: 'module-layout',
  showLines: 'module-grid-show-lines',
  showRail: 'module-grid-show-din-rail',
  cols: 'module-grid-cols',
  placements: 'module-grid-placements',
} as const

export const MIN_COLS = 12
// A typed 100000 must not build a board that freezes the page.
export const MAX_COLS = 120
export const DEFAULT_COLS = 36
export const WIDTH_CHOICES = [12, 18, 24, 36, 54]

export const defaults = (): BoardSettings => ({
  layout: 'list',
  showLines: true,
  showRail: true,
  cols: DEFAULT_COLS,
  placements: [],
})

type Store = Pick<Storage, 'getItem' | 'setItem'>

function readJson(store: Store, key: string): unknown {
  const raw = store.getItem(key)
  if (raw === null) return undefined
  try {
    return JSON.parse(raw)
  } catch {
    return undefined
  }
}

const isIndex = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v) && v >= 0

function isPlacement(v: unknown): v is GridPlacement {
  const p = v as GridPlacement
  return (
    typeof p === 'object' &&
    p !== null &&
    typeof p.moduleId === 'string' &&
    isIndex(p.col) &&
    isIndex(p.row) &&
    p.col < MAX_COLS
  )
}

// Unreadable entries fall back to their defaults one by one.
export function loadBoard(store: Store): BoardSettings {
  const d = defaults()
  const layout = store.getItem(KEYS.layout)
  const lines = readJson(store, KEYS.showLines)
  const rail = readJson(store, KEYS.showRail)
  const cols = readJson(store, KEYS.cols)
  const placements = readJson(store, KEYS.placements)
  const kept: GridPlacement[] = []
  if (Array.isArray(placements)) {
    for (const p of placements) {
      // One placement per module: the first one read wins.
      if (isPlacement(p) && !kept.some((k) => k.moduleId === p.moduleId))
        kept.push({ moduleId: p.moduleId, col: p.col, row: p.row })
    }
  }
  return {
    layout: layout === 'grid' || layout === 'list' ? layout : d.layout,
    showLines: typeof lines === 'boolean' ? lines : d.showLines,
    showRail: typeof rail === 'boolean' ? rail : d.showRail,
    cols:
      typeof cols === 'number' && Number.isInteger(cols) && cols >= MIN_COLS && cols <= MAX_COLS
        ? cols
        : d.cols,
    placements: kept,
  }
}

export function saveBoard(store: Store, s: BoardSettings) {
  try {
    store.setItem(KEYS.layout, s.layout)
    store.setItem(KEYS.showLines, JSON.stringify(s.showLines))
    store.setItem(KEYS.showRail, JSON.stringify(s.showRail))
    store.setItem(KEYS.cols, JSON.stringify(s.cols))
    store.setItem(KEYS.placements, JSON.stringify(s.placements))
  } catch {
    // Storage refused: the board lasts for this run only.
  }
}

export interface Placed {
  id: string
  kind: number
}

// Rows shown: every row up to the highest stored one, and one more.
export function rowCount(placements: GridPlacement[]): number {
  return placements.length === 0 ? 1 : Math.max(...placements.map((p) => p.row)) + 2
}

// Whether `id` may land at (col, row); its own old placement is no obstacle,
// nor are placements of modules the hub no longer reports.
export function canDrop(
  placements: GridPlacement[],
  modules: Placed[],
  cols: number,
  id: string,
  col: number,
  row: number,
): boolean {
  const mod = modules.find((m) => m.id === id)
  if (!mod) return false
  const width = boardWidth(mod.kind)
  if (col < 0 || col + width > cols) return false
  return !placements.some((p) => {
    if (p.moduleId === id || p.row !== row) return false
    const other = modules.find((m) => m.id === p.moduleId)
    if (!other) return false
    return p.col < col + width && col < p.col + boardWidth(other.kind)
  })
}

export function drop(
  placements: GridPlacement[],
  modules: Placed[],
  cols: number,
  id: string,
  col: number,
  row: number,
): GridPlacement[] | undefined {
  if (!canDrop(placements, modules, cols, id, col, row)) return undefined
  return [...placements.filter((p) => p.moduleId !== id), { moduleId: id, col, row }]
}

// A typed width as the board width: undefined when it is no whole number;
// raised to the minimum and held to the maximum.
export function parseWidth(text: string | number): number | undefined {
  const t = String(text).trim()
  if (!/^\d+$/.test(t)) return undefined
  return Math.min(MAX_COLS, Math.max(MIN_COLS, Number(t)))
}

// Whether the board may take the new width: no placed module may reach past it.
export function canResize(placements: GridPlacement[], modules: Placed[], cols: number): boolean {
  return placements.every((p) => {
    const m = modules.find((x) => x.id === p.moduleId)
    return !m || p.col + boardWidth(m.kind) <= cols
  })
}

// The cells a drag over (col) would land on, cut at the board's edge.
export function landing(col: number, width: number, cols: number): number[] {
  const out: number[] = []
  for (let c = col; c < Math.min(cols, col + width); c++) out.push(c)
  return out
}

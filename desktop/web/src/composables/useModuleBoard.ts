// The module list's board: its settings in the page's storage, the rows it
// draws from them and the shown list, and the changes the page makes to it.
import { computed, reactive, ref, type Ref } from 'vue'
import type { Module } from '@/api/records'
import {
  canResize,
  drop,
  landing,
  loadBoard,
  parseWidth,
  rowCount,
  saveBoard,
  type BoardSettings,
} from '@/modules/board'
import { boardWidth } from '@/modules/model'

function storage(): Storage | undefined {
  try {
    return globalThis.localStorage
  } catch {
    return undefined
  }
}

export function useModuleBoard(modules: Ref<Module[]>) {
  const board = reactive<BoardSettings>(loadBoard(storage() ?? { getItem: () => null, setItem: () => {} }))
  const widthText = ref<string | number>(board.cols)
  const store = () => {
    const s = storage()
    if (s) saveBoard(s, board)
  }

  const known = computed(() => modules.value.map((m) => ({ id: m.id, kind: m.ntype })))
  const byId = computed(() => new Map(modules.value.map((m) => [m.id, m])))
  const unplaced = computed(() =>
    modules.value.filter((m) => !board.placements.some((p) => p.moduleId === m.id)),
  )
  const rows = computed(() => {
    const out = []
    for (let r = 0; r < rowCount(board.placements); r++) {
      const placed = board.placements
        .filter((p) => p.row === r && byId.value.has(p.moduleId))
        .map((p) => ({
          ...p,
          module: byId.value.get(p.moduleId)!,
          width: boardWidth(byId.value.get(p.moduleId)!.ntype),
        }))
      const covered = new Set(placed.flatMap((p) => landing(p.col, p.width, board.cols)))
      const empty = []
      for (let c = 0; c < board.cols; c++) if (!covered.has(c)) empty.push(c)
      out.push({ row: r, placed, empty })
    }
    return out
  })

  // The columns a module dropped at `col` would cover.
  function landingOf(id: string | undefined, col: number) {
    const m = id ? byId.value.get(id) : undefined
    return landing(col, m ? boardWidth(m.ntype) : 1, board.cols)
  }

  function place(id: string, col: number, row: number) {
    const next = drop(board.placements, known.value, board.cols, id, col, row)
    if (!next) return
    board.placements = next
    store()
  }

  function unplace(id: string) {
    board.placements = board.placements.filter((p) => p.moduleId !== id)
    store()
  }

  function setLayout(layout: 'list' | 'grid') {
    board.layout = layout
    store()
  }

  function toggle(key: 'showLines' | 'showRail') {
    board[key] = !board[key]
    store()
  }

  // False when a placed module would reach past the new width; the control
  // shows the width in force again whenever the value is not taken.
  function applyWidth(value: string | number | null | undefined): boolean {
    const n = parseWidth(value ?? '')
    if (n === undefined || n === board.cols) {
      widthText.value = board.cols
      return true
    }
    if (!canResize(board.placements, known.value, n)) {
      widthText.value = board.cols
      return false
    }
    board.cols = n
    widthText.value = n
    store()
    return true
  }

  return reactive({
    settings: board,
    widthText,
    byId,
    unplaced,
    rows,
    landingOf,
    place,
    unplace,
    setLayout,
    toggle,
    applyWidth,
  })
}

export type ModuleBoard = ReturnType<typeof useModuleBoard>

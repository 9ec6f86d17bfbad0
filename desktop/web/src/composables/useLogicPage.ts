// The logic page's state and every change it sends, put together from its
// parts: the shared state, the loading, the rooms and the canvas's commands.
// The page component owns the DOM; this owns what the backend is told.
import type { InjectionKey } from 'vue'
import { canvasSync, type CanvasView } from '@/logic/canvasSync'
import { pageLoading } from '@/logic/pageLoading'
import { pageRooms } from '@/logic/pageRooms'
import { createPageState, type LogicPageHost } from '@/logic/pageState'

export function useLogicPage(host: LogicPageHost) {
  const s = createPageState()
  const loading = pageLoading(s, host)
  const sync = canvasSync(s, host, loading)
  const rooms = pageRooms(s, loading.guard)
  // The page's entry: descriptors and rooms, the canvas drawn with the page's
  // view, then the blocks and the lists.
  const load = (view: CanvasView) => loading.load(() => sync.createCanvas(view))

  return {
    descriptors: s.descriptors,
    rooms: s.rooms,
    tabs: s.tabs,
    blocks: s.blocks,
    links: s.links,
    modules: s.modules,
    schedules: s.schedules,
    operationModes: s.operationModes,
    selectedNode: s.selectedNode,
    selectedDescriptor: s.selectedDescriptor,
    selectedLink: s.selectedLink,
    simulation: s.simulation,
    validationCounter: s.validationCounter,
    editor: s.editor,
    currentTab: s.currentTab,
    currentRoom: s.currentRoom,
    inCurrentRoom: sync.inCurrentRoom,
    load,
    leave: loading.leave,
    loadDescriptors: loading.loadDescriptors,
    loadRooms: loading.loadRooms,
    loadCanvas: loading.loadCanvas,
    reloadAfterRestore: loading.reloadAfterRestore,
    clearSelection: s.clearSelection,
    raiseValidation: s.raiseValidation,
    setSimulation: s.setSimulation,
    raiseSimulation: s.raiseSimulation,
    chooseTab: rooms.chooseTab,
    groupAdded: rooms.groupAdded,
    groupUpdated: rooms.groupUpdated,
    groupDeleted: rooms.groupDeleted,
    placeBlock: sync.placeBlock,
    blockDataChanged: sync.blockDataChanged,
    undo: sync.undo,
    buildTabs: loading.buildTabs,
    syncing: s.syncing,
  }
}

export type LogicPage = ReturnType<typeof useLogicPage>

// Under this key the page's children (simulation, deployment) find its state.
export const logicPageKey: InjectionKey<LogicPage> = Symbol('logicPage')

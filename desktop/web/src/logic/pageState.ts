// The logic page's state as its parts share it: descriptors, rooms and their
// tabs, blocks, links, the lists the properties offer, the selection and the
// canvas, with the lookups and notices every part uses.
import { reactive, ref, shallowRef } from 'vue'
import type {
  LogicBlock,
  LogicBlockDescriptor,
  LogicGroup,
  Module,
  OperationMode,
  Schedule,
} from '@/api/records'
import { executeEditorCommand } from '@/api/logic'
import type { NodeGraphEditor, ConnectionDescriptor } from '@/nodeweave'
import { deepCopy } from '@/nodeweave/geometry'
import { bus } from '@/shared/bus'
import type { Severity } from '@/shared/errors'
import type { ProblemDetails } from '@/api/records'
import type { LogicNode, LogicNodeData } from './converters'
import {
  LogicBlockDescriptors,
  LogicBlockDescriptorVariableType,
  LogicBlockType,
  type LinkTerminals,
  type PageBlock,
  type PlacedBlock,
} from './model'

export const DESCRIPTORS_FAILED = 'Unable to fetch logic block descriptors'
export const BLOCK_VIEW = 'Block'
export const ROOM_SWITCH_MS = 10

export interface RoomTab {
  id: number
  create_date: string
  roomId: string
  name: string
  current: boolean
  blocks: PlacedBlock[]
}

// What the page needs from its surroundings: toasts and the error page.
export interface LogicPageHost {
  // A command's failure, shown as the shared error toast.
  commandError(e: unknown): void
  // A hub problem document: the error page.
  problem(problem: ProblemDetails): void
  toast(severity: Severity, summary: string, detail?: string): void
}

export function nowIso(): string {
  return new Date().toISOString()
}

// "Group #" and the smallest number no room's name uses.
export function freeGroupName(rooms: { name: string }[]): string {
  const taken = new Set(rooms.map((r) => r.name))
  for (let n = 0; ; n++) if (!taken.has(`Group #${n}`)) return `Group #${n}`
}

// The node data of a new block of this type, or of an existing block placed again.
export function newNodeData(
  descriptor: LogicBlockDescriptor,
  room: string,
  position: [number, number],
  existing?: LogicBlock,
): LogicNodeData {
  const id = descriptor.id!
  const config: Record<string, string> = {}
  for (const v of descriptor.config)
    config[v.id] =
      v.type === LogicBlockDescriptorVariableType.Schedule ||
      v.type === LogicBlockDescriptorVariableType.OperationMode
        ? ''
        : String(v.default ?? '')
  const state: Record<string, string> = {}
  for (const v of descriptor.state) state[v.id] = ''
  const data: LogicNodeData = {
    provider: id.provider,
    type: id.name,
    version: id.version,
    group: descriptor.group,
    room,
    name: existing ? existing.name : '',
    position,
    config: existing ? deepCopy(existing.config ?? {}) : config,
    state,
  }
  if (descriptor.ioType) data.ioType = descriptor.ioType
  if (existing) {
    if (existing.ioRegister !== undefined) data.ioRegister = deepCopy(existing.ioRegister)
  } else if (descriptor.group === LogicBlockType.Input || descriptor.group === LogicBlockType.Output)
    data.ioRegister = {} as LogicNodeData['ioRegister']
  return data
}

export function parseJson<T>(text: unknown): T {
  return (typeof text === 'string' ? JSON.parse(text) : text) as T
}

export function describeKey(d: ConnectionDescriptor) {
  return JSON.stringify([d.output_id, d.input_id, d.output_class, d.input_class])
}

export function createPageState() {
  // The descriptor list object handed to the node views: refilled in place, never replaced.
  const descriptors = reactive(new LogicBlockDescriptors([])) as LogicBlockDescriptors
  const rooms = ref<LogicGroup[]>([])
  const tabs = ref<RoomTab[]>([])
  const blocks = ref<PageBlock[]>([])
  const links = ref<LinkTerminals[]>([])
  const modules = ref<Module[]>([])
  const schedules = ref<Schedule[]>([])
  const operationModes = ref<OperationMode[]>([])
  const selectedNode = shallowRef<LogicNode | null>(null)
  const selectedDescriptor = shallowRef<LogicBlockDescriptor | null>(null)
  const selectedLink = shallowRef<ConnectionDescriptor | null>(null)
  const simulation = ref(false)
  const validationCounter = ref(0)
  const editor = shallowRef<NodeGraphEditor | null>(null)
  // Tab ids keep counting across added rooms; a reload starts them again.
  const tabIds = { next: 0 }

  // True while the library synchronisation runs; the search dialog shows it.
  const syncing = ref(false)

  const raiseValidation = () => validationCounter.value++
  const currentTab = () => tabs.value.find((t) => t.current)
  const roomOf = (roomId: string) => rooms.value.find((r) => r.id === roomId)
  const currentRoom = () => {
    const tab = currentTab()
    return tab ? roomOf(tab.roomId) : undefined
  }
  const blockById = (id: string) => blocks.value.find((b) => b.id === id)

  function raiseSimulation() {
    bus.event('logic-block-simulation', { active: simulation.value })
  }

  // Sets the simulation flag and tells every node view.
  function setSimulation(active: boolean) {
    simulation.value = active
    raiseSimulation()
  }

  function clearSelection() {
    selectedNode.value = null
    selectedDescriptor.value = null
    selectedLink.value = null
  }

  const memberOf = (room: LogicGroup) => ({
    id: room.id,
    name: room.name,
    create_date: room.create_date,
    blocks: room.blocks.map((m) => ({ ...m })),
  })
  const updateGroup = (room: LogicGroup) => executeEditorCommand({ cmd: 'UpdateGroup', data: memberOf(room) })

  return {
    descriptors,
    rooms,
    tabs,
    blocks,
    links,
    modules,
    schedules,
    operationModes,
    selectedNode,
    selectedDescriptor,
    selectedLink,
    simulation,
    editor,
    validationCounter,
    tabIds,
    syncing,
    raiseValidation,
    currentTab,
    roomOf,
    currentRoom,
    blockById,
    raiseSimulation,
    clearSelection,
    updateGroup,
    setSimulation,
  }
}

export type PageState = ReturnType<typeof createPageState>

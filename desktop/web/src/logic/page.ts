// The logic page's state and every change it sends: descriptors, rooms and
// their tabs, blocks, links, the canvas and the commands its events raise.
// The page component owns the DOM; this owns what the backend is told.
import { reactive, ref, shallowRef, type AppContext, type InjectionKey } from 'vue'
import type { LogicBlock, LogicBlockDescriptor, LogicGroup, Module, OperationMode, Schedule } from '@/api/records'
import { executeEditorCommand, getLinkedBlocks, getRooms, listBlockDescriptors, scheduledExecReset, execute, undoCommand } from '@/api/logic'
import { getModes, getSchedules } from '@/api/logicConfig'
import { findAll as findAllModules } from '@/api/modules'
import { listenTo } from '@/api/events'
import { useFramework, type UnlistenFn } from '@/bridge'
import { isSameId } from '@/modules/model'
import { NodeGraphEditor, type ConnectionDescriptor, type EditorDocument, type RenderFunctions } from '@/nodeweave'
import { deepCopy } from '@/nodeweave/geometry'
import BlockViewNodeweave from '@/components/logic/BlockViewNodeweave.vue'
import { bus } from '@/shared/bus'
import { errorText, isProblemError, type Severity } from '@/shared/errors'
import type { ProblemDetails } from '@/api/records'
import { BlockNodeConverter, descriptorToLink, NodeBlockConverter, type LogicNode, type LogicNodeData } from './converters'
import { findDescriptor, isSameLink, LogicBlockDescriptors, LogicBlockDescriptorVariableType, LogicBlockIOType, LogicBlockType, type LinkTerminals, type PageBlock, type PlacedBlock } from './model'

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

// Sorting by name follows the web view's default locale.
const byName = (a: string, b: string) => a.localeCompare(b)

export function nowIso(): string {
  return new Date().toISOString()
}

// "Group #" and the smallest number no room's name uses.
export function freeGroupName(rooms: { name: string }[]): string {
  const taken = new Set(rooms.map((r) => r.name))
  for (let n = 0; ; n++) if (!taken.has(`Group #${n}`)) return `Group #${n}`
}

// The node data of a new block of this type, or of an existing block placed again.
export function newNodeData(descriptor: LogicBlockDescriptor, room: string, position: [number, number], existing?: LogicBlock): LogicNodeData {
  const id = descriptor.id!
  const config: Record<string, string> = {}
  for (const v of descriptor.config)
    config[v.id] = v.type === LogicBlockDescriptorVariableType.Schedule || v.type === LogicBlockDescriptorVariableType.OperationMode ? '' : String(v.default ?? '')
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
  } else if (descriptor.group === LogicBlockType.Input || descriptor.group === LogicBlockType.Output) data.ioRegister = {} as LogicNodeData['ioRegister']
  return data
}

function parseJson<T>(text: unknown): T {
  return (typeof text === 'string' ? JSON.parse(text) : text) as T
}

function describeKey(d: ConnectionDescriptor) {
  return JSON.stringify([d.output_id, d.input_id, d.output_class, d.input_class])
}

export function useLogicPage(host: LogicPageHost) {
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

  // The library synchronisation: the page's search dialog shows it, the
  // handler set by whoever runs it answers the search's sync button.
  const synchronizeDescriptors = { start: () => {}, end: () => {} }
  let syncHandler: () => void = () => {}
  const onSyncDescriptors = (handler: () => void) => (syncHandler = handler)
  const syncRequested = () => syncHandler()
  const synchronizeDescriptorsStart = () => synchronizeDescriptors.start()
  const synchronizeDescriptorsEnd = () => synchronizeDescriptors.end()

  let nextTabId = 0
  let left = false
  let deviceListener: UnlistenFn | undefined
  // Connections the page itself takes off again: their removal is no user action.
  const withdrawn = new Set<string>()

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

  // ---- loading ----

  // Empties the descriptor list and fills it again; a failure leaves it empty.
  async function loadDescriptors() {
    descriptors.descriptors.splice(0)
    try {
      const entries = await listBlockDescriptors()
      for (const e of entries) descriptors.descriptors.push({ ...e.descriptor, local: e.local })
    } catch {
      try {
        await useFramework().dialog.message(DESCRIPTORS_FAILED, { title: 'Error', kind: 'error' })
      } catch {
        // No native box to show it in: the empty list says enough.
      }
    }
    raiseValidation()
  }

  function buildTabs(list: LogicGroup[]) {
    rooms.value = list
    tabs.value = list.map((r, i) => ({ id: i, create_date: r.create_date, roomId: r.id ?? '', name: r.name, current: i === 0, blocks: [] }))
    nextTabId = list.length
  }

  async function loadRooms() {
    buildTabs(parseJson<LogicGroup[]>(await getRooms()))
  }

  function createCanvas(container: HTMLElement, renderer: RenderFunctions, appContext: AppContext | null) {
    const e = new NodeGraphEditor(container, renderer, appContext)
    e.start()
    e.on('nodeCreated', (id: string) => void guard(nodeCreated(id)))
    e.on('nodeRemoved', (id: string) => nodeRemovedEvent(id))
    e.on('nodeMoved', (id: string) => void guard(nodeMoved(id)))
    e.on('connectionCreated', (d: ConnectionDescriptor) => void connectionCreated(d))
    e.on('connectionRemoved', (d: ConnectionDescriptor) => connectionRemovedEvent(d))
    e.on('connectionSelected', (d: ConnectionDescriptor) => (selectedLink.value = d))
    e.on('nodeSelected', (s: { id: string; ctrl: boolean }) => nodeSelected(s))
    e.on('nodeUnselected', () => clearSelection())
    e.registerNode(BLOCK_VIEW, BlockViewNodeweave, { logicBlockDescriptors: descriptors })
    for (const tab of tabs.value) e.addModule(tab.roomId)
    if (tabs.value[0]) e.changeModule(tabs.value[0].roomId)
    editor.value = e
    return e
  }

  // The blocks and links, and each room's members drawn from them.
  async function loadCanvas() {
    const { blocks: list, links: linkList } = parseJson<{ blocks: PageBlock[]; links: LinkTerminals[] }>(await getLinkedBlocks())
    const byId = new Map(list.map((b) => [b.id, b]))
    const doc: EditorDocument = { nodeweave: {} }
    const plain = linkList.map((l) => ({ src: l.src, dst: l.dst }))
    for (const tab of tabs.value) {
      const room = roomOf(tab.roomId)
      const members: PlacedBlock[] = []
      for (const m of room?.blocks ?? []) {
        const block = byId.get(m.block_id)
        if (block) members.push({ block, pos_x: m.pos_x, pos_y: m.pos_y, group_id: tab.roomId })
      }
      tab.blocks = members
      const data: Record<string, LogicNode> = {}
      const nodes = BlockNodeConverter.getInstance().convertAll(members, plain, descriptors.descriptors)
      members.forEach((p, i) => (data[p.block.id] = nodes[i]!))
      doc.nodeweave[tab.roomId] = { data }
    }
    blocks.value = list
    links.value = plain
    raiseValidation()
    const e = editor.value
    if (!e) return
    e.import(doc)
    e.zoom_min = 0.2
    e.zoom_max = 2
    e.zoom = 1
    e.zoom_refresh()
  }

  async function quietly<T>(load: () => Promise<T>, fallback: T): Promise<T> {
    try {
      return await load()
    } catch (e) {
      if (isProblemError(e)) host.problem(e.message)
      return fallback
    }
  }

  async function loadLists() {
    modules.value = await quietly(findAllModules, [] as Module[])
    schedules.value = [...(await quietly(getSchedules, [] as Schedule[]))].sort((a, b) => byName(a.n, b.n))
    operationModes.value = [...(await quietly(getModes, [] as OperationMode[]))].sort((a, b) => byName(a.n, b.n))
  }

  async function followDevices() {
    const off = await listenTo('device', ({ payload }) => {
      const i = modules.value.findIndex((m) => isSameId(m.id, payload.id))
      if (i >= 0) modules.value.splice(i, 1, payload)
      else modules.value.push(payload)
    })
    if (left) off()
    else deviceListener = off
  }

  // The whole entry: each step awaited before the next.
  async function load(container: () => HTMLElement | undefined, renderer: RenderFunctions, appContext: AppContext | null) {
    await loadDescriptors()
    if (left) return
    try {
      await loadRooms()
    } catch (e) {
      host.commandError(e)
    }
    if (left) return
    const el = container()
    if (el) createCanvas(el, renderer, appContext)
    try {
      await loadCanvas()
    } catch (e) {
      host.commandError(e)
    }
    if (left) return
    await loadLists()
    if (left) return
    await followDevices()
  }

  function leave() {
    left = true
    deviceListener?.()
    deviceListener = undefined
    editor.value?.unmountAll()
  }

  // Rooms, tabs, selection and canvas as after a restore from the hub; no
  // message on success. A failure is shown once (by `onError` when given) and not retried.
  async function reloadAfterRestore(onError: (e: unknown) => void = host.commandError): Promise<boolean> {
    tabs.value = []
    rooms.value = []
    try {
      await loadRooms()
      clearSelection()
      const e = editor.value
      if (e) {
        e.clear(tabs.value[0]?.roomId ?? '')
      }
      await loadCanvas()
      return true
    } catch (err) {
      onError(err)
      return false
    }
  }

  // After a refused block or room command the page shows what the backend has.
  async function guard(work: Promise<void>) {
    try {
      await work
    } catch (e) {
      host.commandError(e)
      await reloadAfterRestore()
    }
  }

  // ---- rooms ----

  async function chooseTab(tabId: number) {
    await new Promise((r) => setTimeout(r, ROOM_SWITCH_MS))
    const chosen = tabs.value.find((t) => t.id === tabId)
    if (!chosen) return
    for (const t of tabs.value) t.current = false
    chosen.current = true
    const e = editor.value
    if (e) {
      e.changeModule(chosen.roomId)
      e.updateConnections(chosen.roomId, links.value)
    }
    selectedNode.value = null
    raiseSimulation()
  }

  const memberOf = (room: LogicGroup) => ({ id: room.id, name: room.name, create_date: room.create_date, blocks: room.blocks.map((m) => ({ ...m })) })
  const updateGroup = (room: LogicGroup) => executeEditorCommand({ cmd: 'UpdateGroup', data: memberOf(room) })

  function groupAdded(room: LogicGroup) {
    rooms.value.push(room)
    tabs.value.push({ id: nextTabId++, create_date: room.create_date, roomId: room.id ?? '', name: room.name, current: false, blocks: [] })
    editor.value?.addModule(room.id ?? '')
  }

  function groupUpdated(room: LogicGroup) {
    const r = roomOf(room.id ?? '')
    if (r) r.name = room.name
    const tab = tabs.value.find((t) => t.roomId === room.id)
    if (tab) tab.name = room.name
  }

  async function groupDeleted(roomId: string) {
    await guard(deleteRoom(roomId))
  }

  async function deleteRoom(roomId: string) {
    const i = tabs.value.findIndex((t) => t.roomId === roomId)
    if (i < 0) return
    const [tab] = tabs.value.splice(i, 1)
    for (const member of tab!.blocks) {
      const id = member.block.id
      if (tabs.value.some((t) => t.blocks.some((p) => p.block.id === id))) continue
      if (!blockById(id)) continue
      blocks.value = blocks.value.filter((b) => b.id !== id)
      links.value = links.value.filter((l) => l.src.blockId !== id && l.dst.blockId !== id)
      raiseValidation()
      await executeEditorCommand({ cmd: 'DeleteBlock', data: id })
    }
    rooms.value = rooms.value.filter((r) => r.id !== roomId)
    const e = editor.value
    if (tab!.current && tabs.value[0]) {
      await chooseTab(tabs.value[0].id)
      e?.removeModule(roomId)
    } else {
      e?.removeModule(roomId)
      const cur = currentTab()
      if (cur && e) {
        e.changeModule(cur.roomId)
        e.updateConnections(cur.roomId, links.value)
      }
    }
  }

  // ---- blocks on the canvas ----

  function currentNode(id: string): LogicNode | undefined {
    const tab = currentTab()
    return tab ? (editor.value?.getNodeFromModuleById(tab.roomId, id) as LogicNode | undefined) : undefined
  }

  async function nodeCreated(id: string) {
    const node = currentNode(id)
    const tab = currentTab()
    const room = currentRoom()
    if (!node || !tab || !room) return
    const placed = NodeBlockConverter.getInstance().convert(node)
    placed.pos_x = Math.round(placed.pos_x)
    placed.pos_y = Math.round(placed.pos_y)
    let block = blockById(id)
    if (!block) {
      block = placed.block
      await executeEditorCommand({ cmd: 'CreateBlock', data: block })
      blocks.value.push(block)
      raiseValidation()
    }
    room.blocks.push({ block_id: id, pos_x: placed.pos_x, pos_y: placed.pos_y })
    tab.blocks.push({ block, pos_x: placed.pos_x, pos_y: placed.pos_y, group_id: tab.roomId })
    await updateGroup(room)
  }

  async function nodeRemoved(id: string) {
    const tab = currentTab()
    const room = currentRoom()
    if (!tab || !room) return
    room.blocks = room.blocks.filter((m) => m.block_id !== id)
    tab.blocks = tab.blocks.filter((p) => p.block.id !== id)
    if (selectedNode.value?.id === id) clearSelection()
    await updateGroup(room)
    if (rooms.value.some((r) => r.blocks.some((m) => m.block_id === id))) return
    await executeEditorCommand({ cmd: 'DeleteBlock', data: id })
    blocks.value = blocks.value.filter((b) => b.id !== id)
    links.value = links.value.filter((l) => l.src.blockId !== id && l.dst.blockId !== id)
    raiseValidation()
  }

  async function nodeMoved(id: string) {
    const node = currentNode(id)
    const tab = currentTab()
    const room = currentRoom()
    if (!node || !tab || !room) return
    const x = Math.round(node.pos_x)
    const y = Math.round(node.pos_y)
    const member = room.blocks.find((m) => m.block_id === id)
    if (member) {
      member.pos_x = x
      member.pos_y = y
    }
    const placed = tab.blocks.find((p) => p.block.id === id)
    if (placed) {
      placed.pos_x = x
      placed.pos_y = y
    }
    await updateGroup(room)
  }

  async function connectionCreated(d: ConnectionDescriptor) {
    const link = descriptorToLink(d)
    try {
      await executeEditorCommand({ cmd: 'CreateLink', data: link })
      links.value.push(link)
    } catch {
      withdrawn.add(describeKey(d))
      const removed = editor.value?.removeSingleConnection(d.output_id, d.input_id, d.output_class, d.input_class)
      if (!removed) withdrawn.delete(describeKey(d))
    }
  }

  // The editor takes a removed node's connections off first, one event each,
  // then reports the node; those links are the room's business (UpdateGroup,
  // and DeleteBlock takes them along), so only connections removed alone are sent.
  let removedConnections: ConnectionDescriptor[] = []
  const removedNodes = new Set<string>()

  function connectionRemovedEvent(d: ConnectionDescriptor) {
    if (withdrawn.delete(describeKey(d))) return
    removedConnections.push(d)
    if (removedConnections.length === 1) queueMicrotask(sendRemovedConnections)
  }

  function nodeRemovedEvent(id: string) {
    removedNodes.add(id)
    if (removedConnections.length === 0) queueMicrotask(() => removedNodes.clear())
    void guard(nodeRemoved(id))
  }

  function sendRemovedConnections() {
    const list = removedConnections
    removedConnections = []
    for (const d of list) if (!removedNodes.has(d.output_id) && !removedNodes.has(d.input_id)) void connectionRemoved(d)
    removedNodes.clear()
  }

  async function connectionRemoved(d: ConnectionDescriptor) {
    const link = descriptorToLink(d)
    try {
      await executeEditorCommand({ cmd: 'DeleteLink', data: link })
      links.value = links.value.filter((l) => !isSameLink(l, link))
    } catch (e) {
      host.toast('error', 'Delete link', errorText(e))
    }
  }

  function nodeSelected({ id, ctrl }: { id: string; ctrl: boolean }) {
    if (ctrl) {
      selectedNode.value = null
      selectedDescriptor.value = null
      return
    }
    const node = currentNode(id) ?? null
    selectedNode.value = node
    selectedDescriptor.value = node
      ? (findDescriptor(descriptors.descriptors, { provider: node.data.provider, name: node.data.type, version: node.data.version }) ?? null)
      : null
  }

  // Adds a node for a new block of this type, or for an existing block, at a
  // canvas position; nothing when the type is not in the list.
  function placeBlock(descriptorId: LogicBlockDescriptor['id'], x: number, y: number, existing?: PageBlock): string | undefined {
    const e = editor.value
    const tab = currentTab()
    const descriptor = descriptorId ? findDescriptor(descriptors.descriptors, descriptorId) : undefined
    if (!e || !tab || !descriptor?.id) return undefined
    const data = newNodeData(descriptor, tab.roomId, [x, y], existing)
    const classes = `block block-${descriptor.group}`
    const name = LogicBlockDescriptors.fullyQualifiedBlockName(descriptor.id)
    const id = existing
      ? e.addNode(name, descriptor.inputs, descriptor.outputs, x, y, classes, data, BLOCK_VIEW, existing.id)
      : e.addNode(name, descriptor.inputs, descriptor.outputs, x, y, classes, data, BLOCK_VIEW)
    if (existing)
      for (const l of links.value)
        if (l.src.blockId === existing.id || l.dst.blockId === existing.id)
          e.addLink(l.src.blockId, l.dst.blockId, `output_${l.src.channelId}`, `input_${l.dst.channelId}`)
    return id
  }

  const inCurrentRoom = (blockId: string) => currentTab()?.blocks.some((p) => p.block.id === blockId) ?? false

  // ---- edits from the properties ----

  async function blockDataChanged(node: LogicNode) {
    const block = blockById(node.id)
    const data = node.data
    if (block) {
      block.name = data.name
      block.config = deepCopy(data.config ?? {})
      if (data.ioRegister !== undefined) block.ioRegister = deepCopy(data.ioRegister)
      else delete block.ioRegister
      if (data.ioType !== undefined) block.ioType = data.ioType
      else delete block.ioType
    }
    raiseValidation()
    editor.value?.propagateNodeChanges(node)
    try {
      await scheduledExecReset()
      if (simulation.value && data.ioType === LogicBlockIOType.Constant) await execute(node.id, '0')
    } catch (e) {
      host.commandError(e)
    }
  }

  async function undo() {
    try {
      await undoCommand()
      await loadCanvas()
    } catch (e) {
      host.commandError(e)
    }
  }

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
    validationCounter,
    editor,
    currentTab,
    currentRoom,
    inCurrentRoom,
    load,
    leave,
    loadDescriptors,
    loadRooms,
    loadCanvas,
    reloadAfterRestore,
    clearSelection,
    raiseValidation,
    setSimulation,
    raiseSimulation,
    chooseTab,
    groupAdded,
    groupUpdated,
    groupDeleted,
    placeBlock,
    blockDataChanged,
    undo,
    buildTabs,
    synchronizeDescriptors,
    synchronizeDescriptorsStart,
    synchronizeDescriptorsEnd,
    onSyncDescriptors,
    syncRequested,
  }
}

export type LogicPage = ReturnType<typeof useLogicPage>

// Under this key the page's children (simulation, deployment) find its state.
export const logicPageKey: InjectionKey<LogicPage> = Symbol('logicPage')

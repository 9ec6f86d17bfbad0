// The logic page's canvas and the commands its events send: blocks created,
// moved and removed, links drawn and taken off, the selection, blocks placed
// from the search, edits from the properties and undo.
import type { AppContext, Component } from 'vue'
import type { LogicBlockDescriptor } from '@/api/records'
import { executeEditorCommand, scheduledExecReset, execute, undoCommand } from '@/api/logic'
import { NodeGraphEditor, type ConnectionDescriptor, type RenderFunctions } from '@/nodeweave'
import { deepCopy } from '@/nodeweave/geometry'
import { errorText } from '@/shared/errors'
import { descriptorToLink, NodeBlockConverter, type LogicNode } from './converters'
import { findDescriptor, isSameLink, LogicBlockDescriptors, LogicBlockIOType, type PageBlock } from './model'
import { BLOCK_VIEW, describeKey, newNodeData, type LogicPageHost, type PageState } from './pageState'
import type { PageLoading } from './pageLoading'

// What the page lends the canvas to draw with: where, its render functions and
// app context for the node views, and the view each block is drawn as.
export interface CanvasView {
  container: () => HTMLElement | undefined
  renderer: RenderFunctions
  appContext: AppContext | null
  nodeView: Component
}

export function canvasSync(
  s: PageState,
  host: LogicPageHost,
  loading: Pick<PageLoading, 'guard' | 'loadCanvas'>,
) {
  const {
    descriptors,
    rooms,
    tabs,
    blocks,
    links,
    selectedNode,
    selectedDescriptor,
    selectedLink,
    simulation,
    editor,
  } = s
  const { raiseValidation, currentTab, currentRoom, blockById, clearSelection, updateGroup } = s
  const { guard, loadCanvas } = loading
  // Connections the page itself takes off again: their removal is no user action.
  const withdrawn = new Set<string>()

  // The canvas over the rooms loaded so far; none while the page has no container.
  function createCanvas(view: CanvasView) {
    const container = view.container()
    if (!container) return
    const e = new NodeGraphEditor(container, view.renderer, view.appContext)
    e.start()
    e.on('nodeCreated', (id: string) => void guard(nodeCreated(id)))
    e.on('nodeRemoved', (id: string) => nodeRemovedEvent(id))
    e.on('nodeMoved', (id: string) => void guard(nodeMoved(id)))
    e.on('connectionCreated', (d: ConnectionDescriptor) => void connectionCreated(d))
    e.on('connectionRemoved', (d: ConnectionDescriptor) => connectionRemovedEvent(d))
    e.on('connectionSelected', (d: ConnectionDescriptor) => (selectedLink.value = d))
    e.on('nodeSelected', (s: { id: string; ctrl: boolean }) => nodeSelected(s))
    e.on('nodeUnselected', () => clearSelection())
    e.registerNode(BLOCK_VIEW, view.nodeView, { logicBlockDescriptors: descriptors })
    for (const tab of tabs.value) e.addModule(tab.roomId)
    if (tabs.value[0]) e.changeModule(tabs.value[0].roomId)
    editor.value = e
  }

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
      const removed = editor.value?.removeSingleConnection(
        d.output_id,
        d.input_id,
        d.output_class,
        d.input_class,
      )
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
    for (const d of list)
      if (!removedNodes.has(d.output_id) && !removedNodes.has(d.input_id)) void connectionRemoved(d)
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
      ? (findDescriptor(descriptors.descriptors, {
          provider: node.data.provider,
          name: node.data.type,
          version: node.data.version,
        }) ?? null)
      : null
  }

  // Adds a node for a new block of this type, or for an existing block, at a
  // canvas position; nothing when the type is not in the list.
  function placeBlock(
    descriptorId: LogicBlockDescriptor['id'],
    x: number,
    y: number,
    existing?: PageBlock,
  ): string | undefined {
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

  return { createCanvas, inCurrentRoom, placeBlock, blockDataChanged, undo }
}

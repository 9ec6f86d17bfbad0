// The logic page's loading: descriptors, rooms, canvas and the lists, each
// step awaited before the next, and the reload that shows what the backend
// has after a restore or a refused command.
import type { LogicGroup, Module, OperationMode, Schedule } from '@/api/records'
import { getLinkedBlocks, getRooms, listBlockDescriptors } from '@/api/logic'
import { getModes, getSchedules } from '@/api/logicConfig'
import { findAll as findAllModules } from '@/api/modules'
import { listenTo } from '@/api/events'
import { useFramework, type UnlistenFn } from '@/bridge'
import { isSameId } from '@/modules/model'
import type { EditorDocument } from '@/nodeweave'
import { isProblemError } from '@/shared/errors'
import { BlockNodeConverter, type LogicNode } from './converters'
import type { LinkTerminals, PageBlock, PlacedBlock } from './model'
import { DESCRIPTORS_FAILED, parseJson, type LogicPageHost, type PageState } from './pageState'

// Sorting by name follows the web view's default locale.
const byName = (a: string, b: string) => a.localeCompare(b)

export function pageLoading(s: PageState, host: LogicPageHost) {
  const {
    descriptors,
    rooms,
    tabs,
    blocks,
    links,
    modules,
    schedules,
    operationModes,
    editor,
    tabIds,
    raiseValidation,
    roomOf,
    clearSelection,
  } = s
  let left = false
  let deviceListener: UnlistenFn | undefined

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
    tabs.value = list.map((r, i) => ({
      id: i,
      create_date: r.create_date,
      roomId: r.id ?? '',
      name: r.name,
      current: i === 0,
      blocks: [],
    }))
    tabIds.next = list.length
  }

  async function loadRooms() {
    buildTabs(parseJson<LogicGroup[]>(await getRooms()))
  }

  // The blocks and links, and each room's members drawn from them.
  async function loadCanvas() {
    const { blocks: list, links: linkList } = parseJson<{ blocks: PageBlock[]; links: LinkTerminals[] }>(
      await getLinkedBlocks(),
    )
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
    operationModes.value = [...(await quietly(getModes, [] as OperationMode[]))].sort((a, b) =>
      byName(a.n, b.n),
    )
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

  // The whole entry: each step awaited before the next; the canvas is created
  // over the rooms, before their blocks are drawn into it.
  async function load(createCanvas: () => void) {
    await loadDescriptors()
    if (left) return
    try {
      await loadRooms()
    } catch (e) {
      host.commandError(e)
    }
    if (left) return
    createCanvas()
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

  return { loadDescriptors, buildTabs, loadRooms, loadCanvas, load, leave, reloadAfterRestore, guard }
}

export type PageLoading = ReturnType<typeof pageLoading>

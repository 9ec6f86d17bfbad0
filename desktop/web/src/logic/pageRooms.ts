// The logic page's rooms: choosing a tab, and rooms added, renamed and
// deleted in the groups dialog (a deleted room's blocks go with it unless
// another room holds them).
import type { LogicGroup } from '@/api/records'
import { executeEditorCommand } from '@/api/logic'
import { ROOM_SWITCH_MS, type PageState } from './pageState'

export function pageRooms(s: PageState, guard: (work: Promise<void>) => Promise<void>) {
  const {
    rooms,
    tabs,
    blocks,
    links,
    selectedNode,
    editor,
    tabIds,
    raiseValidation,
    currentTab,
    roomOf,
    blockById,
    raiseSimulation,
  } = s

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

  function groupAdded(room: LogicGroup) {
    rooms.value.push(room)
    tabs.value.push({
      id: tabIds.next++,
      create_date: room.create_date,
      roomId: room.id ?? '',
      name: room.name,
      current: false,
      blocks: [],
    })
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

  return { chooseTab, groupAdded, groupUpdated, groupDeleted }
}

// Which modules the production firmware channel offers an upgrade for. The
// answers are kept per kind and version pair: the catalogue changes only when
// the page loads it again.
import { reactive } from 'vue'
import type { Module } from '@/api/records'
import { getFirmwareList, getUpdateAction, refreshFirmware } from '@/api/firmware'
import { FirmwareGroup, UpdateAction } from '@/modules/model'
import { useSharedState } from '@/shared/state'

export function useUpgradeFlags() {
  const fwProd = useSharedState('fw_prod')
  const upgrades = reactive(new Map<string, boolean>())
  const actions = new Map<string, string>()
  let flagging = false

  async function compute(list: Module[]) {
    if (flagging) return
    flagging = true
    try {
      for (const m of list) {
        const entry = fwProd.value.find((e) => e.component === m.ntype)
        if (!entry) {
          upgrades.set(m.id, false)
          continue
        }
        const key = `${m.ntype}:${m.firmware_val}:${entry.ver_num}`
        let action = actions.get(key)
        if (action === undefined) {
          action = await getUpdateAction(m.firmware_val, entry.ver_num)
          actions.set(key, action)
        }
        upgrades.set(m.id, action === UpdateAction.Upgrade)
      }
    } finally {
      flagging = false
    }
  }

  async function loadCatalogue() {
    try {
      await refreshFirmware(FirmwareGroup.PROD)
      const list = await getFirmwareList()
      fwProd.value = list.map((e) => ({ ...e, rel_date: new Date(e.rel_date) }))
    } catch {
      // Without a catalogue no upgrade is offered.
    }
  }

  return { upgrades, compute, loadCatalogue }
}

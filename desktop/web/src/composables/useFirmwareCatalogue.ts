// The firmware page: one catalogue per group for the visit, fetched the first
// time its group shows and on every refresh; the stable one also feeds the
// module list's upgrade marks.
import { computed, reactive, ref } from 'vue'
import { useToast } from 'primevue/usetoast'
import type { FirmwareGroupName, Module } from '@/api/records'
import * as fw from '@/api/firmware'
import { isProd } from '@/api/settings'
import { findBy } from '@/api/modules'
import { failureDetail } from '@/firmware/run'
import { useTexts } from '@/i18n'
import { FirmwareGroup, ModuleType } from '@/modules/model'
import { isProblemError, showProblemPage, showToast } from '@/shared/errors'
import { type FirmwareEntry, getModuleTypeId, getModuleTypeName, useSharedState } from '@/shared/state'

const GROUPS: FirmwareGroupName[] = [FirmwareGroup.PROD, FirmwareGroup.BETA, FirmwareGroup.DEV]

export interface UpdateDialog {
  visible: boolean
  entry?: FirmwareEntry
  modules: Module[]
  group: FirmwareGroupName
}

export function useFirmwareCatalogue() {
  const { t, text } = useTexts()
  const toast = useToast()
  const fwProd = useSharedState('fw_prod')
  const production = ref(false)
  const group = ref<FirmwareGroupName>(FirmwareGroup.PROD)
  const catalogues = reactive<Record<FirmwareGroupName, FirmwareEntry[]>>({ prod: [], beta: [], dev: [] })
  const search = ref('')
  const loading = ref(false)
  const dialog = reactive<UpdateDialog>({ visible: false, modules: [], group: FirmwareGroup.PROD })

  const groups = computed(() =>
    GROUPS.filter((g) => !(production.value && g === FirmwareGroup.DEV)).map((value) => ({
      value,
      label: t(`fw.groups.${value}`),
    })),
  )

  const rows = computed(() => {
    const q = search.value.toLowerCase()
    return catalogues[group.value]
      .map((e) => ({
        ...e,
        typeId: getModuleTypeId(e.component),
        kind: getModuleTypeName(e.component).toUpperCase(),
        kindName: getModuleTypeName(e.component),
      }))
      .filter((e) => !q || e.kindName.toLowerCase().includes(q))
  })

  async function refresh() {
    const asked = group.value
    loading.value = true
    try {
      await fw.refreshFirmware(asked)
      const list = (await fw.getFirmwareList()).map((e) => ({ ...e, rel_date: new Date(e.rel_date) }))
      catalogues[asked] = list
      if (asked === FirmwareGroup.PROD) fwProd.value = list
    } catch (e) {
      showToast(toast, 'error', 'Unable to comply', failureDetail(e, text))
    } finally {
      loading.value = false
    }
  }

  async function show(next: FirmwareGroupName) {
    group.value = next
    if (catalogues[next].length === 0) await refresh()
  }

  async function enter() {
    try {
      production.value = await isProd()
    } catch (e) {
      if (isProblemError(e)) showProblemPage(e.message, text)
      return
    }
    await show(group.value)
  }

  async function openUpdate(entry: FirmwareEntry) {
    let modules: Module[]
    try {
      modules = await findBy(entry.component as Module['ntype'])
    } catch (e) {
      console.error('modules of the release not found', e)
      return
    }
    if (modules.length === 0) {
      const detail =
        entry.component === ModuleType.QHub ? t('firmware.alert1.desc2') : t('firmware.alert1.desc')
      showToast(toast, 'info', t('firmware.alert1.title'), detail)
      return
    }
    Object.assign(dialog, { visible: true, entry, modules, group: group.value })
  }

  function closeUpdate() {
    dialog.visible = false
  }

  return {
    production,
    group,
    groups,
    rows,
    search,
    loading,
    dialog,
    enter,
    show,
    refresh,
    openUpdate,
    closeUpdate,
  }
}

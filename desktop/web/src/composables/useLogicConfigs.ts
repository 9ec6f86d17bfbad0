// The operation modes and schedules page: both lists, their searches, the two
// new dialogs, renaming a mode and deleting a record after a confirmation.
import { reactive, ref } from 'vue'
import { useConfirm } from 'primevue/useconfirm'
import { useToast } from 'primevue/usetoast'
import * as api from '@/api/logicConfig'
import type { OperationMode, Schedule } from '@/api/records'
import { currentLanguage, useTexts, type CatalogueKey } from '@/i18n'
import { ScheduleType } from '@/logic/model'
import { showCommandError } from '@/shared/errors'

export const DELETE_GROUP = 'qnly-logic-config-delete'

export type Section = 'schedules' | 'modes'

// An empty name is invalid without a text; an exact duplicate says so. Names
// differing only by case or blanks pass: only the hub refuses those.
export function nameProblem(name: string, taken: readonly { n: string }[]): 'empty' | 'exists' | undefined {
  if (name === '') return 'empty'
  if (taken.some((r) => r.n === name)) return 'exists'
  return undefined
}

export function byName<T extends { n: string }>(list: readonly T[]): T[] {
  const lang = currentLanguage()
  return [...list].sort((a, b) => a.n.localeCompare(b.n, lang))
}

export function matching<T extends { n: string }>(list: readonly T[], search: string): T[] {
  return search === '' ? [...list] : list.filter((r) => r.n.includes(search))
}

export function scheduleTypeKey(t: number): CatalogueKey | undefined {
  if (t === ScheduleType.Climate) return 'logic_config.schedules.types.climate'
  if (t === ScheduleType.OnOff) return 'logic_config.schedules.types.on_off'
  return undefined
}

interface NewDialog {
  visible: boolean
  name: string
  invalid: boolean
  error: string
  saving: boolean
  type: ScheduleType
}

const closedDialog = (): NewDialog => ({
  visible: false,
  name: '',
  invalid: false,
  error: '',
  saving: false,
  type: ScheduleType.Climate,
})

export function useLogicConfigs(
  hooks: { modeDeleted?: (id: number) => void; scheduleDeleted?: (id: number) => void } = {},
) {
  const { t, text } = useTexts()
  const toast = useToast()
  const confirm = useConfirm()
  const fail = (e: unknown) => showCommandError(e, toast, text)

  const section = ref<Section>('schedules')
  const modes = ref<OperationMode[]>([])
  const schedules = ref<Schedule[]>([])
  const loading = reactive({ modes: false, schedules: false })
  const search = reactive({ modes: '', schedules: '' })
  const newMode = reactive(closedDialog())
  const newSchedule = reactive(closedDialog())
  const rename = reactive<{ visible: boolean; mode?: OperationMode }>({ visible: false })

  async function loadModes() {
    loading.modes = true
    try {
      const list = await api.getModes()
      if (list) modes.value = byName(list)
    } catch (e) {
      fail(e)
    } finally {
      loading.modes = false
    }
  }

  async function loadSchedules() {
    loading.schedules = true
    try {
      const list = await api.getSchedules()
      if (list) schedules.value = byName(list)
    } catch (e) {
      fail(e)
    } finally {
      loading.schedules = false
    }
  }

  const loadAll = () => Promise.all([loadModes(), loadSchedules()])

  function openNew(kind: Section) {
    Object.assign(kind === 'modes' ? newMode : newSchedule, closedDialog(), { visible: true })
  }

  async function submitNew(kind: Section) {
    const dialog = kind === 'modes' ? newMode : newSchedule
    if (dialog.saving) return
    dialog.invalid = false
    dialog.error = ''
    const problem = nameProblem(dialog.name, kind === 'modes' ? modes.value : schedules.value)
    if (problem) {
      dialog.invalid = true
      if (problem === 'exists')
        dialog.error = t(
          kind === 'modes'
            ? 'logic_config.modes.errors.already_exists'
            : 'logic_config.schedules.errors.already_exists',
        )
      return
    }
    dialog.saving = true
    try {
      if (kind === 'modes') await api.addMode(dialog.name)
      else await api.addSchedule(dialog.type, dialog.name)
    } catch (e) {
      fail(e)
      return
    } finally {
      dialog.saving = false
    }
    dialog.visible = false
    void (kind === 'modes' ? loadModes() : loadSchedules())
  }

  function openRename(mode: OperationMode) {
    rename.mode = mode
    rename.visible = true
  }

  async function renameMode(mode: OperationMode, name: string) {
    try {
      await api.updateModeName(mode.i, name)
      mode.n = name
    } catch (e) {
      fail(e)
    }
  }

  async function removeMode(id: number) {
    try {
      await api.deleteMode(id)
    } catch (e) {
      fail(e)
      return
    }
    modes.value = modes.value.filter((m) => m.i !== id)
    hooks.modeDeleted?.(id)
  }

  async function removeSchedule(id: number) {
    try {
      await api.deleteSchedule(id)
    } catch (e) {
      fail(e)
      return
    }
    schedules.value = schedules.value.filter((s) => s.i !== id)
    hooks.scheduleDeleted?.(id)
  }

  function askDelete(event: Event, kind: Section, id: number) {
    confirm.require({
      group: DELETE_GROUP,
      target: event.currentTarget as HTMLElement,
      message: t(
        kind === 'modes' ? 'logic_config.modes.delete.confirm' : 'logic_config.schedules.delete.confirm',
      ),
      rejectProps: { label: t('action.cancel'), severity: 'secondary', outlined: true, size: 'small' },
      acceptProps: { label: t('action.delete'), icon: 'pi pi-check', severity: 'danger', size: 'small' },
      accept: () => void (kind === 'modes' ? removeMode(id) : removeSchedule(id)),
    })
  }

  return {
    section,
    modes,
    schedules,
    loading,
    search,
    newMode,
    newSchedule,
    rename,
    loadModes,
    loadSchedules,
    loadAll,
    openNew,
    submitNew,
    openRename,
    renameMode,
    askDelete,
  }
}

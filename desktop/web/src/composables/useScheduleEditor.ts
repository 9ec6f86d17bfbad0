// The schedule editor: the schedule under edit, its chosen modes, the timeline's
// items and the selected one, and Save. The scale outlives one editor and
// stays while the page lives.
import { computed, ref, type Ref } from 'vue'
import { useToast } from 'primevue/usetoast'
import * as api from '@/api/logicConfig'
import type { OperationMode, Schedule } from '@/api/records'
import { useTexts } from '@/i18n'
import {
  buildItems,
  colourClass,
  EDITOR_OPTIONS,
  fieldInteger,
  isOnOff,
  scheduleToSave,
  selectedModes,
  withEnd,
  withStart,
  type TimelineItem,
} from '@/logic/schedule'
import { showCommandError } from '@/shared/errors'
import { scheduleTypeKey } from './useLogicConfigs'

export function useScheduleEditor(modes: Ref<OperationMode[]>, reloadSchedules: () => Promise<void>) {
  const { t, text } = useTexts()
  const toast = useToast()
  const fail = (e: unknown) => showCommandError(e, toast, text)

  const visible = ref(false)
  const schedule = ref<Schedule>()
  const name = ref('')
  const value = ref(0)
  const selection = ref<OperationMode[]>([])
  const items = ref<TimelineItem[]>([])
  const selected = ref<TimelineItem>()
  const scale = ref(EDITOR_OPTIONS.scale)
  const saving = ref(false)

  const options = computed(() => ({ ...EDITOR_OPTIONS, scale: scale.value }))
  const onOff = computed(() => isOnOff(schedule.value))
  const selectedIndex = computed(() => (selected.value ? items.value.indexOf(selected.value) : -1))
  const selectedItem = computed(() =>
    selectedIndex.value >= 0 ? items.value[selectedIndex.value] : undefined,
  )

  const header = computed(() => {
    const title = t('logic_config.schedules.edit.title')
    const s = schedule.value
    if (!s) return title
    const key = scheduleTypeKey(s.t)
    return `${title} - ${name.value} (${key ? t(key) : ''})`
  })

  function rebuild() {
    items.value = schedule.value ? buildItems(schedule.value, selection.value) : []
    selected.value = undefined
  }

  function open(record: Schedule) {
    schedule.value = record
    name.value = record.n
    value.value = record.v
    selection.value = selectedModes(record, modes.value)
    rebuild()
    visible.value = true
  }

  // A newly chosen mode is the last row; changing the modes rebuilds the items
  // from the schedule as loaded, so unsaved items go.
  function toggleMode(mode: OperationMode) {
    const at = selection.value.findIndex((m) => m.i === mode.i)
    selection.value = at >= 0 ? selection.value.filter((_, k) => k !== at) : [...selection.value, mode]
    rebuild()
  }

  function isChosen(mode: OperationMode) {
    return selection.value.some((m) => m.i === mode.i)
  }

  function modeDeleted(id: number) {
    selection.value = selection.value.filter((m) => m.i !== id)
  }

  function scheduleDeleted(id: number) {
    if (schedule.value?.i === id) schedule.value = undefined
  }

  function onCreated(item: TimelineItem) {
    if (onOff.value && !item.meta.value) item.meta.value = 1
    items.value.push(item)
  }

  function onSelected(k: number) {
    const item = items.value[k]
    selected.value = k >= 0 && item && item !== selectedItem.value ? item : undefined
  }

  function onUpdate(change: { index: number; start: number; end: number }) {
    const item = items.value[change.index]
    if (!item) return
    item.start = change.start
    item.end = change.end
  }

  function onDelete(index: number) {
    const item = items.value[index]
    if (!item) return
    if (item === selectedItem.value) selected.value = undefined
    items.value.splice(index, 1)
  }

  function setStart(seconds: number) {
    const item = selectedItem.value
    if (item) Object.assign(item, withStart(item, seconds))
  }

  function setEnd(seconds: number) {
    const item = selectedItem.value
    if (item) Object.assign(item, withEnd(item, seconds))
  }

  function setItemValue(v: number | null | undefined) {
    if (selectedItem.value) selectedItem.value.meta.value = fieldInteger(v)
  }

  function setTemperature(entryType: number) {
    const item = selectedItem.value
    if (!item) return
    item.meta.entryType = entryType
    item.background = colourClass(entryType)
  }

  function setDefaultValue(v: number | null | undefined) {
    value.value = fieldInteger(v)
  }

  async function save() {
    const s = schedule.value
    if (!s || saving.value) return
    const record = scheduleToSave(s, { name: name.value, value: value.value }, selection.value, items.value)
    saving.value = true
    try {
      try {
        await api.updateSchedule(record)
      } catch (e) {
        fail(e)
        return
      }
      schedule.value = record
      await reloadSchedules()
      visible.value = false
      try {
        await api.resetScheduledExec()
      } catch (e) {
        fail(e)
      }
    } finally {
      saving.value = false
    }
  }

  return {
    visible,
    schedule,
    name,
    value,
    selection,
    items,
    selected,
    selectedIndex,
    selectedItem,
    scale,
    saving,
    options,
    onOff,
    header,
    open,
    toggleMode,
    isChosen,
    modeDeleted,
    scheduleDeleted,
    onCreated,
    onSelected,
    onUpdate,
    onDelete,
    setStart,
    setEnd,
    setItemValue,
    setTemperature,
    setDefaultValue,
    save,
  }
}

export type ScheduleEditor = ReturnType<typeof useScheduleEditor>

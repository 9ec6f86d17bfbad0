// The module page's register and configuration tables: rows from the kind's
// descriptor and the shown record, the edit locks, buffers and searches (kept
// while the user switches sections), and the writes with their toasts.
import { computed, reactive, ref, type Ref } from 'vue'
import { useToast } from 'primevue/usetoast'
import type { Module, ModuleDescriptor, ModuleVariableDescriptor, Timezone } from '@/api/records'
import * as api from '@/api/modules'
import { useTexts } from '@/i18n'
import type { Ask } from './ask'
import { configText, enteredInteger, lockedConfigText } from '@/modules/entry'
import { useRegisterFormat } from '@/composables/useRegisterFormat'
import {
  AccessMode,
  getConfigNameLocaleKey,
  getRegisterNameLocaleKey,
  hasAccess,
  isVisible,
  ValueFormat,
  type VariableMetadata,
} from '@/modules/model'
import { showCommandError, showToast } from '@/shared/errors'

type SortDir = 1 | -1 | 0

interface Sources {
  moduleId: () => string
  shown: Ref<Module | undefined>
  descriptor: Ref<ModuleDescriptor | undefined>
}

const kindOf = (shown: Ref<Module | undefined>) => shown.value?.ntype ?? 0
const matches = (q: string, ...texts: (string | undefined)[]) =>
  !q || texts.some((s) => (s ?? '').toLowerCase().includes(q))

export const canWrite = (m: VariableMetadata) => hasAccess(m, AccessMode.Write)
export const canDelete = (m: VariableMetadata) => hasAccess(m, AccessMode.Delete)

export function useRegisterValues({ moduleId, shown, descriptor }: Sources) {
  const { t, text } = useTexts()
  const toast = useToast()
  const { lang } = useRegisterFormat()
  const locked = ref(true)
  const search = ref('')
  const sort = ref<SortDir>(0)
  const values = reactive<Record<number, string>>({})
  const names = reactive<Record<number, string>>({})

  const present = computed(
    () =>
      Object.keys(shown.value?.registers ?? {}).length > 0 && (descriptor.value?.registers.length ?? 0) > 0,
  )
  const rows = computed(() => {
    const m = shown.value
    const d = descriptor.value
    if (!m || !d) return []
    const q = search.value.trim().toLowerCase()
    return d.registers
      .filter((r) => isVisible(r, m.configs))
      .map((r) => ({
        ...r,
        name: text(getRegisterNameLocaleKey(kindOf(shown), r.index)),
        alias: m.register_aliases?.[String(r.index)],
        value: m.registers?.[String(r.index)],
      }))
      .filter((r) => matches(q, r.name, r.alias))
  })
  const sorted = computed(() => {
    const list = [...rows.value]
    if (sort.value !== 0)
      list.sort((a, b) => sort.value * (a.alias ?? a.name).localeCompare(b.alias ?? b.name, lang.value))
    return list
  })

  // The name buffers hold the aliases the record has.
  function loadNames() {
    const m = shown.value
    const d = descriptor.value
    if (!m || !d) return
    for (const r of d.registers) {
      const alias = m.register_aliases?.[String(r.index)]
      if (alias !== undefined) names[r.index] = alias
      else delete names[r.index]
    }
  }

  function toggleLock() {
    locked.value = !locked.value
    loadNames()
  }

  const entered = (r: ModuleVariableDescriptor) => enteredInteger(values[r.index], r.metadata, lang.value)
  const invalid = (r: ModuleVariableDescriptor) =>
    (values[r.index] ?? '').trim() !== '' && entered(r) === undefined
  const saved = () =>
    showToast(
      toast,
      'success',
      t('module.register_save_success.title'),
      t('module.register_save_success.desc'),
    )

  async function write(index: number, value: string) {
    const m = shown.value
    if (!m) return
    try {
      await api.writeRegister(m.id, index, value)
      saved()
    } catch (e) {
      showCommandError(e, toast, text)
    }
  }

  function saveValue(r: ModuleVariableDescriptor) {
    const value = entered(r)
    if (value !== undefined) void write(r.index, value)
  }

  async function saveName(index: number) {
    const m = shown.value
    if (!m) return
    const name = (names[index] ?? '').trim()
    const current = m.register_aliases?.[String(index)] ?? ''
    // An untouched field of a register without alias still sends its empty name.
    if (names[index] !== undefined && name === current) return
    try {
      await api.updateRegisterName(moduleId(), index, name)
      if (shown.value)
        shown.value.register_aliases = { ...shown.value.register_aliases, [String(index)]: name }
      saved()
    } catch (e) {
      showCommandError(e, toast, text)
    }
  }

  return reactive({
    locked,
    search,
    sort,
    values,
    names,
    present,
    rows,
    sorted,
    loadNames,
    toggleLock,
    entered,
    invalid,
    write,
    saveValue,
    saveName,
  })
}

export function useConfigValues({ shown, descriptor }: Sources, timezones: Ref<Timezone[]>, ask: Ask) {
  const { t, text } = useTexts()
  const toast = useToast()
  const { format, lang } = useRegisterFormat()
  const locked = ref(true)
  const search = ref('')
  const sort = ref<SortDir>(0)
  const values = reactive<Record<number, string>>({})

  const present = computed(() => !!shown.value && (descriptor.value?.configs.length ?? 0) > 0)
  const rows = computed(() => {
    const m = shown.value
    const d = descriptor.value
    if (!m || !d) return []
    const q = search.value.trim().toLowerCase()
    const list = d.configs
      .map((c) => ({
        ...c,
        name: text(getConfigNameLocaleKey(kindOf(shown), c.index)),
        value: m.configs?.[String(c.index)],
      }))
      .filter((c) => matches(q, c.name))
    if (sort.value !== 0) list.sort((a, b) => sort.value * (a.index - b.index))
    return list
  })
  const zoneOptions = computed(() => timezones.value.map((z) => ({ label: z.n, value: String(z.i) })))
  const enumOptions = (m: VariableMetadata) =>
    (m.enum_values ?? []).map((key, i) => ({ label: text(key), value: String(i) }))
  const lockedText = (c: { metadata: VariableMetadata; value: string | undefined }) =>
    lockedConfigText(c.value, c.metadata, timezones.value, text, format)

  // Once, on entry: later updates of the record leave the buffers as typed.
  function fill() {
    const m = shown.value
    const d = descriptor.value
    if (!m || !d) return
    for (const c of d.configs) {
      const v = m.configs?.[String(c.index)]
      if (v !== undefined && v !== null)
        values[c.index] = c.metadata.format === ValueFormat.IPv4 ? format(v, c.metadata) : v
    }
  }

  const entry = (c: ModuleVariableDescriptor) => configText(values[c.index], c.metadata, lang.value)
  const invalid = (c: ModuleVariableDescriptor) => entry(c) === undefined

  async function write(c: ModuleVariableDescriptor, value: string | undefined) {
    const m = shown.value
    if (!m) return
    try {
      await api.writeConfig(m.id, c.metadata.format, c.index, value === '' ? undefined : value)
      showToast(toast, 'success', t('module.config_save_success.title'), t('module.config_save_success.desc'))
    } catch (e) {
      showCommandError(e, toast, text)
    }
  }

  function save(e: Event, c: ModuleVariableDescriptor) {
    const value = entry(c)
    if (value === undefined) return
    // An empty field clears the item on the hub: ask first.
    if (value === '')
      ask(e, t('module.edit.clear_title'), t('module.edit.clear_desc'), () => write(c, undefined))
    else void write(c, value)
  }

  const clear = (c: ModuleVariableDescriptor) => void write(c, undefined)

  return reactive({
    locked,
    search,
    sort,
    values,
    present,
    rows,
    zoneOptions,
    enumOptions,
    lockedText,
    fill,
    invalid,
    write,
    save,
    clear,
  })
}

export type RegisterValues = ReturnType<typeof useRegisterValues>
export type ConfigValues = ReturnType<typeof useConfigValues>

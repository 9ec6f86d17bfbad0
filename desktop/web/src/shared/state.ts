// Application-wide page values under fixed keys: created with their default on
// first use, kept until the page reloads, stored nowhere.
import { ref, type Ref } from 'vue'
import type { FirmwareInfo, LogicBlockDescriptor, ModuleTypeInfo } from '@/api/records'
import { Appearance, newBlock } from '@/api/records'

export interface ConnInfo {
  info: string
  user: string
  local: boolean
}

export interface FirmwareEntry extends Omit<FirmwareInfo, 'rel_date'> {
  rel_date: Date
}

export interface SharedState {
  conninfo: ConnInfo
  mode: Appearance
  modules_type: ModuleTypeInfo[]
  fw_prod: FirmwareEntry[]
  edit_block: LogicBlockDescriptor
  edit_code: string
}

export type SharedKey = keyof SharedState

const defaults: { [K in SharedKey]: () => SharedState[K] } = {
  conninfo: () => ({ info: '', user: '', local: true }),
  mode: () => Appearance.Light,
  modules_type: () => [],
  fw_prod: () => [],
  edit_block: newBlock,
  edit_code: () => '',
}

const store = new Map<SharedKey, Ref<unknown>>()

export function useSharedState<K extends SharedKey>(key: K): Ref<SharedState[K]> {
  let entry = store.get(key)
  if (!entry) {
    entry = ref(defaults[key]())
    store.set(key, entry)
  }
  return entry as Ref<SharedState[K]>
}

// Tests start from the defaults again.
export function resetSharedState() {
  store.clear()
}

export const modulesInfo = () => useSharedState('modules_type')

export function getModuleTypeId(type: number): string {
  return modulesInfo().value.find((m) => m.t === type)?.id ?? ''
}

export function getModuleTypeName(type: number): string {
  return modulesInfo().value.find((m) => m.t === type)?.name ?? ''
}

// One opening of the update dialog: what the release does to each module,
// the confirmation, and the run followed through the backend's "progress"
// events. Closing the dialog drops the view and its listener; the update
// itself goes on in the backend.
import { onMounted, onUnmounted, reactive, ref } from 'vue'
import type { FirmwareGroupName, Module, UpdateActionName } from '@/api/records'
import { listenTo } from '@/api/events'
import { getUpdateAction, updateFirmware } from '@/api/firmware'
import type { UnlistenFn } from '@/bridge'
import { applyCommandFailure, applyProgress, startRun } from '@/firmware/run'
import { useTexts } from '@/i18n'
import { isProblemError, showProblemPage } from '@/shared/errors'
import type { FirmwareEntry } from '@/shared/state'

export interface UpgradeRow {
  module: Module
  action: UpdateActionName
}

export function useFirmwareUpdate(
  source: () => { entry: FirmwareEntry; group: FirmwareGroupName; modules: Module[] },
) {
  const { text } = useTexts()
  const rows = ref<UpgradeRow[]>([])
  const confirming = ref(false)
  const running = ref(false)
  const run = reactive(startRun())
  let unlisten: UnlistenFn | undefined
  // Each run has its own number: a listener made for an earlier run, or
  // finished being made after the view went, changes nothing.
  let runNo = 0
  let alive = true

  function stopListening() {
    unlisten?.()
    unlisten = undefined
  }

  async function load() {
    const { entry, modules } = source()
    for (const module of modules) {
      try {
        const action = await getUpdateAction(module.firmware_val, entry.ver_num)
        if (!alive) return
        rows.value.push({ module, action })
      } catch (e) {
        if (isProblemError(e)) showProblemPage(e.message, text)
        return
      }
    }
  }

  async function proceed() {
    const { entry, group } = source()
    confirming.value = false
    running.value = true
    Object.assign(run, startRun())
    stopListening()
    const mine = ++runNo
    const off = await listenTo('progress', (e) => {
      if (mine !== runNo || !alive) return
      if (applyProgress(run, e.payload, text)) stopListening()
    })
    if (!alive || mine !== runNo) {
      off()
      return
    }
    unlisten = off
    try {
      await updateFirmware(entry.filename, group)
    } catch (e) {
      if (mine !== runNo || !alive) return
      stopListening()
      applyCommandFailure(run, e, text)
    }
  }

  async function main() {
    if (running.value) return
    if (!confirming.value) {
      confirming.value = true
      return
    }
    await proceed()
  }

  const cancel = () => (confirming.value = false)

  onMounted(load)
  onUnmounted(() => {
    alive = false
    runNo++
    stopListening()
  })

  return { rows, confirming, running, run, main, cancel }
}

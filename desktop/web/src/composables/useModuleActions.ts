// What the module page does to the module itself: rename it, make it blink
// (one locate per ten seconds, kept while the user switches sections) and
// restart it after a confirmation.
import { onUnmounted, ref, type Ref } from 'vue'
import { useToast } from 'primevue/usetoast'
import type { Module } from '@/api/records'
import * as api from '@/api/modules'
import { useTexts } from '@/i18n'
import { showCommandError } from '@/shared/errors'
import type { Ask } from './ask'

export const LOCATE_MS = 10_000

export function useModuleActions(moduleId: () => string, shown: Ref<Module | undefined>, ask: Ask) {
  const { t, text } = useTexts()
  const toast = useToast()
  const locating = ref(false)
  let locateTimer: ReturnType<typeof setTimeout> | undefined
  const failed = (e: unknown) => showCommandError(e, toast, text)

  async function saveLabel(typed: string) {
    const m = shown.value
    const label = typed.trim()
    // A label cannot be cleared from here.
    if (!m || label === '') return
    try {
      const answer = await api.updateLabel(m.id, label)
      if (answer === 200 && shown.value) shown.value.label = label
    } catch (e) {
      failed(e)
    }
  }

  async function locate() {
    if (locating.value) return
    locating.value = true
    try {
      await api.locate(moduleId())
      locateTimer = setTimeout(() => (locating.value = false), LOCATE_MS)
    } catch (e) {
      locating.value = false
      failed(e)
    }
  }

  function restart(e: Event) {
    ask(e, t('module.reboot.title'), t('module.reboot.desc'), async () => {
      try {
        await api.reboot(moduleId())
      } catch (err) {
        failed(err)
      }
    })
  }

  onUnmounted(() => {
    if (locateTimer) clearTimeout(locateTimer)
  })

  return { locating, saveLabel, locate, restart }
}

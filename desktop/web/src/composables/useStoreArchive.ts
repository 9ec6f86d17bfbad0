// The settings page's local store: archive it to a file, restore it from one,
// or clear it. Restoring and clearing restart the application on success; until
// then the page waits behind its overlay.
import { ref } from 'vue'
import { useToast } from 'primevue/usetoast'
import * as settings from '@/api/settings'
import { downloadPathFor, useFramework } from '@/bridge'
import { useTexts } from '@/i18n'
import type { Ask } from './ask'
import { showToast } from '@/shared/errors'
import { useFailureToast } from './useLocalSettings'

export const ARCHIVE_NAME = 'quenoly_database.json'

export function useStoreArchive(ask: Ask) {
  const { t } = useTexts()
  const toast = useToast()
  const framework = useFramework()
  const fail = useFailureToast()
  const restarting = ref(false)

  async function archive() {
    const path = await framework.dialog.save({ defaultPath: await downloadPathFor(framework, ARCHIVE_NAME) })
    if (typeof path !== 'string') return
    const summary = t('settings.confirm.title.export')
    let data: string
    try {
      data = await settings.exportStorage()
    } catch (e) {
      fail(summary, e)
      return
    }
    try {
      await framework.fs.writeTextFile(path, data)
    } catch (e) {
      fail(summary, e)
      return
    }
    showToast(toast, 'success', summary, 'QHub configuration save successfully')
  }

  async function untilRestart(summary: string, run: () => Promise<unknown>) {
    restarting.value = true
    try {
      await run()
    } catch (e) {
      restarting.value = false
      fail(summary, e)
    }
  }

  async function restore(event: Event) {
    const path = await framework.dialog.open({
      multiple: false,
      directory: false,
      filters: [{ name: 'Configuration', extensions: ['json'] }],
    })
    if (typeof path !== 'string') return
    let data: string
    try {
      data = await framework.fs.readTextFile(path)
    } catch {
      return
    }
    const title = t('settings.confirm.title.import')
    ask(event, title, t('settings.confirm.message.import'), () =>
      untilRestart(title, () => settings.importStorage(data)),
    )
  }

  function clear(event: Event) {
    const title = t('settings.confirm.title.delete')
    ask(event, title, t('settings.confirm.message.delete'), () => untilRestart(title, settings.clearStorage))
  }

  return { restarting, archive, restore, clear }
}

// The logic page's configuration actions: restore from the hub, clear, export
// to and import from a file, and the block library's synchronisation. The
// page lends its reload steps; this never edits its state by other roads.
import { nextTick, ref, type Ref } from 'vue'
import { useToast } from 'primevue/usetoast'
import * as logic from '@/api/logic'
import type { LogicGroup } from '@/api/records'
import { downloadPathFor, useFramework } from '@/bridge'
import { useTexts } from '@/i18n'
import type { LogicPage } from './useLogicPage'
import { showToast } from '@/shared/errors'
import type { Ask } from './ask'
import { useFailureToast } from './useLocalSettings'

export const EXPORT_NAME = 'logic.json'
export const IMPORT_FILTERS = [{ name: 'Configuration', extensions: ['json'] }]

const RESTORED = ['Restore', 'Qhub configuration restored successfully'] as const
const EXPORTED = ['Configuration export', 'QHub configuration save successfully'] as const
const EXPORT_FAILED = 'Export failed'
const CLEAR_FAILED = 'Configuration clear fail'
const SYNC_ENDED = 'Synchronization ended successfully'
const SYNC_FAILED = 'Unable to fetch logic block descriptors'

export interface LogicPageSteps {
  // Rooms, tabs with the first chosen, selection, editor and canvas again.
  reload: () => Promise<void>
  // The one room a clear leaves, made the page's only room and tab.
  showClearedRoom: (room: LogicGroup) => Promise<void> | void
  // The descriptor list emptied and filled again, with its own failure box.
  reloadDescriptors: () => Promise<void>
  // True while the library synchronisation runs.
  syncing: Ref<boolean>
  // Stops a running simulation; a failure is the stopper's to show.
  stopSimulation: () => Promise<void>
}

// The page's own steps, as these actions use them.
export function pageSteps(page: LogicPage, stopSimulation: () => Promise<void>): LogicPageSteps {
  return {
    reload: async () => {
      let failure: unknown
      if (!(await page.reloadAfterRestore((e) => (failure = e)))) throw failure
    },
    showClearedRoom: async (room) => {
      page.buildTabs([room])
      page.clearSelection()
      page.editor.value?.clear(room.id ?? '')
      await page.loadCanvas()
    },
    reloadDescriptors: page.loadDescriptors,
    syncing: page.syncing,
    stopSimulation,
  }
}

// Resolves once the browser has painted what was just changed.
function painted(): Promise<void> {
  return nextTick().then(
    () =>
      new Promise<void>((resolve) => {
        if (typeof requestAnimationFrame !== 'function') return void setTimeout(resolve, 0)
        requestAnimationFrame(() => requestAnimationFrame(() => resolve()))
      }),
  )
}

export function useLogicActions(page: LogicPageSteps, ask: Ask) {
  const { t } = useTexts()
  const toast = useToast()
  const framework = useFramework()
  const fail = useFailureToast()
  const importing = ref(false)

  async function reloadRestored() {
    await page.reload()
    showToast(toast, 'success', ...RESTORED)
  }

  function restore(event: Event) {
    const title = t('logic.confirm.title.restore')
    ask(event, title, t('logic.confirm.message.restore'), async () => {
      try {
        await logic.get()
        await reloadRestored()
      } catch (e) {
        fail(title, e)
      }
    })
  }

  function clear(event: Event) {
    ask(event, t('logic.confirm.title.clear'), t('logic.confirm.message.clear'), async () => {
      await page.stopSimulation()
      let room: LogicGroup
      try {
        room = JSON.parse(await logic.clearConfiguration()) as LogicGroup
      } catch (e) {
        fail(CLEAR_FAILED, e)
        return
      }
      try {
        await page.showClearedRoom(room)
      } catch (e) {
        fail(CLEAR_FAILED, e)
      }
    })
  }

  async function exportFile() {
    const path = await framework.dialog.save({ defaultPath: await downloadPathFor(framework, EXPORT_NAME) })
    if (typeof path !== 'string') return
    try {
      const config = await logic.getFullConfig()
      await framework.fs.writeTextFile(path, JSON.stringify(config))
    } catch (e) {
      fail(EXPORT_FAILED, e)
      return
    }
    showToast(toast, 'success', ...EXPORTED)
  }

  function importFile(event: Event) {
    ask(event, t('logic.confirm.title.import'), t('logic.confirm.message.import'), async () => {
      const path = await framework.dialog.open({ multiple: false, directory: false, filters: IMPORT_FILTERS })
      if (typeof path !== 'string') return
      try {
        const text = await framework.fs.readTextFile(path)
        importing.value = true
        await painted()
        await logic.setFullConfig(text)
        await reloadRestored()
      } catch (e) {
        importing.value = false
        fail(RESTORED[0], e)
        return
      }
      importing.value = false
    })
  }

  function syncDescriptors(event: Event) {
    const title = t('logic.confirm.title.sync')
    ask(event, title, t('logic.confirm.message.sync'), async () => {
      page.syncing.value = true
      try {
        try {
          await logic.synchronize()
        } catch {
          showToast(toast, 'error', title, SYNC_FAILED)
          return
        }
        await page.reloadDescriptors()
        showToast(toast, 'success', title, SYNC_ENDED)
      } finally {
        page.syncing.value = false
      }
    })
  }

  return { importing, restore, clear, exportFile, importFile, syncDescriptors }
}

export type LogicActions = ReturnType<typeof useLogicActions>

// The hub's module records as "device" events bring them: one subscription per
// page, which also keeps the status bar's hub text current, and a timer on
// which the page takes what changed (the list every 1000 ms, one module's
// record every 500 ms). Both end with the page.
import { onUnmounted } from 'vue'
import { listenTo } from '@/api/events'
import type { UnlistenFn } from '@/bridge'
import { ModuleRecords } from '@/modules/live'
import { useHubConnInfo } from './useHubConnInfo'

export const LIST_REFRESH_MS = 1000
export const RECORD_TAKE_OVER_MS = 500

export function useLiveModules() {
  const connInfo = useHubConnInfo()
  const records = new ModuleRecords()
  let timer: ReturnType<typeof setInterval> | undefined
  let unlisten: UnlistenFn | undefined
  let alive = true

  // Starts the timer and listens; a page left while the subscription was
  // being made drops it at once.
  async function follow(everyMs: number, tick: () => void) {
    if (!alive) return
    timer = setInterval(tick, everyMs)
    const off = await listenTo('device', (e) => {
      connInfo.note(e.payload)
      records.put(e.payload)
    })
    if (alive) unlisten = off
    else off()
  }

  onUnmounted(() => {
    alive = false
    if (timer) clearInterval(timer)
    unlisten?.()
  })

  return {
    records,
    connInfo,
    follow,
    get alive() {
      return alive
    },
  }
}

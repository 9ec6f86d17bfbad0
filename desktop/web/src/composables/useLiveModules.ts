// The hub's module records as "device" events bring them: one subscription per
// page, which also keeps the status bar's hub text current, and a tick on
// which the page takes what changed (the list every 1000 ms, one module's
// record every 500 ms). Both end with the page.
//
// The tick keeps the cadence of a timer started with the page, but is armed
// only once after the start and then by a record that changed: a page whose
// hub sends nothing new is not woken.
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
  let timer: ReturnType<typeof setTimeout> | undefined
  let unlisten: UnlistenFn | undefined
  let alive = true
  let started = 0
  let period = 0
  let onTick: () => void = () => {}

  // The next tick on the grid of `period` from the start, unless one is due already.
  function arm() {
    if (!alive || timer !== undefined || period === 0) return
    const wait = period - ((Date.now() - started) % period)
    timer = setTimeout(() => {
      timer = undefined
      onTick()
    }, wait)
  }

  // Arms the first tick and listens; a page left while the subscription was
  // being made drops it at once.
  async function follow(everyMs: number, tick: () => void) {
    if (!alive) return
    started = Date.now()
    period = everyMs
    onTick = tick
    arm()
    const off = await listenTo('device', (e) => {
      connInfo.note(e.payload)
      if (records.put(e.payload)) arm()
    })
    if (alive) unlisten = off
    else off()
  }

  onUnmounted(() => {
    alive = false
    if (timer !== undefined) clearTimeout(timer)
    timer = undefined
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

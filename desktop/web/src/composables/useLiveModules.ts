// The hub's module records as "device" events bring them: one subscription per
// page, which also keeps the status bar's hub text current, and a tick on
// which the page takes what changed (the list every 1000 ms, one module's
// record every 500 ms). Both end with the page.
//
// The tick keeps the cadence of a timer started with the page, but is armed
// only once after the start and then by a record that changed: a page whose
// hub sends nothing new is not woken.
//
// While nobody can see the document (the window minimised) the records are
// still kept, but the page takes them only when it is seen again, in one tick
// run from the visibility change itself, so that the first frame shown has
// them all: a page would pay for a redraw and a layout per report otherwise.
import { onUnmounted } from 'vue'
import { listenTo } from '@/api/events'
import type { UnlistenFn } from '@/bridge'
import { ModuleRecords } from '@/modules/live'
import { useHubConnInfo } from './useHubConnInfo'

export const LIST_REFRESH_MS = 1000
export const RECORD_TAKE_OVER_MS = 500

export interface FollowOptions {
  // The page goes on taking records while it is not seen (a chart that draws
  // each record as it comes).
  whileUnseen?: () => boolean
}

export function useLiveModules() {
  const connInfo = useHubConnInfo()
  const records = new ModuleRecords()
  let timer: ReturnType<typeof setTimeout> | undefined
  let unlisten: UnlistenFn | undefined
  let alive = true
  let started = 0
  let period = 0
  let onTick: () => void = () => {}
  let options: FollowOptions = {}
  // A tick left out while the document was hidden, and what waits to be seen.
  let missed = false
  const onSeen: (() => void)[] = []

  const unseen = () => document.visibilityState === 'hidden' && !options.whileUnseen?.()

  // The next tick on the grid of `period` from the start, unless one is due already.
  function arm() {
    if (!alive || timer !== undefined || period === 0) return
    if (unseen()) {
      missed = true
      return
    }
    const wait = period - ((Date.now() - started) % period)
    timer = setTimeout(() => {
      timer = undefined
      if (unseen()) missed = true
      else onTick()
    }, wait)
  }

  function visibilityChanged() {
    if (!alive || document.visibilityState === 'hidden') return
    if (missed) {
      missed = false
      onTick()
    }
    for (const f of onSeen.splice(0)) f()
  }
  document.addEventListener('visibilitychange', visibilityChanged)

  // Runs `f` now if the document is seen, else once it is seen again (after
  // the records missed meanwhile were taken).
  function whenSeen(f: () => void) {
    if (!unseen()) f()
    else if (!onSeen.includes(f)) onSeen.push(f)
  }

  // Arms the first tick and listens; a page left while the subscription was
  // being made drops it at once.
  async function follow(everyMs: number, tick: () => void, opts: FollowOptions = {}) {
    if (!alive) return
    started = Date.now()
    period = everyMs
    onTick = tick
    options = opts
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
    onSeen.length = 0
    document.removeEventListener('visibilitychange', visibilityChanged)
    unlisten?.()
  })

  return {
    records,
    connInfo,
    follow,
    whenSeen,
    get alive() {
      return alive
    },
  }
}

// The connection-lost loop: one timer however many "disconnected" events come,
// and no new attempt while one is still outstanding, so attempts never pile up
// and a second timer can never reconnect a session that is already live.
import { ref } from 'vue'
import type { Router } from 'vue-router'
import * as hub from '@/api/hub'

export interface ReconnectDeps {
  // false: reconnected; true: nothing to reconnect.
  reconnect: () => Promise<boolean>
  disconnect: () => Promise<unknown>
  // Where the frame goes after reconnecting, and after giving up.
  reconnected: () => unknown
  leave: () => unknown
  intervalMs?: number
  console?: Pick<Console, 'log' | 'error'>
}

export function createReconnectLoop(deps: ReconnectDeps) {
  const visible = ref(false)
  const out = deps.console ?? console
  let timer: ReturnType<typeof setInterval> | undefined
  let pending = false

  function stop() {
    if (timer !== undefined) clearInterval(timer)
    timer = undefined
  }

  async function tick() {
    if (pending) return
    pending = true
    out.log('reconnecting...')
    try {
      const nothingToDo = await deps.reconnect()
      if (timer === undefined) return
      if (nothingToDo === false) {
        stop()
        visible.value = false
        await deps.reconnected()
      } else {
        await giveUp()
      }
    } catch (e) {
      out.error(e)
    } finally {
      pending = false
    }
  }

  function disconnected() {
    visible.value = true
    timer ??= setInterval(() => void tick(), deps.intervalMs ?? 1000)
  }

  // The way out of the dialog: stop trying, end the session, back to the start.
  async function giveUp() {
    stop()
    visible.value = false
    try {
      await deps.disconnect()
    } catch (e) {
      out.error(e)
    }
    await deps.leave()
  }

  return {
    visible,
    disconnected,
    giveUp,
    get running() {
      return timer !== undefined
    },
  }
}

export type ReconnectLoop = ReturnType<typeof createReconnectLoop>

// The frame's one loop: it outlives a layout and lives until the page reloads,
// so its timer and dialog survive page changes.
let loop: ReconnectLoop | undefined

export function useReconnectLoop(router: Router): ReconnectLoop {
  loop ??= createReconnectLoop({
    reconnect: hub.reconnect,
    disconnect: hub.disconnect,
    reconnected: () => router.push('/modules'),
    leave: () => router.push('/'),
  })
  return loop
}

export function resetReconnectLoop() {
  loop = undefined
}

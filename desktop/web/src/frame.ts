// Frame-wide pieces that outlive a layout: the reconnect loop lives until the
// page reloads, so its timer and dialog survive page changes.
import type { Router } from 'vue-router'
import * as hub from '@/api/hub'
import { createReconnectLoop, type ReconnectLoop } from '@/composables/useReconnect'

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

// The hub's event log, and typed subscriptions to the backend's events.
import { listen, type BackendEvent, type UnlistenFn } from '@/bridge'
import { call, type BackendEvents } from './commands'

export const getAll = (lang: string) => call('events_get_all', { lang })

export function listenTo<E extends keyof BackendEvents>(
  event: E,
  handler: (e: BackendEvent<BackendEvents[E]>) => void,
): Promise<UnlistenFn> {
  return listen<BackendEvents[E]>(event, handler)
}

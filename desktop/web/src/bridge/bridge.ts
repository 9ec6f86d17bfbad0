// The one way pages reach the backend: invoke a command by name, listen to
// backend events. Callbacks of one event run in the order they were added,
// events in the order they arrived.
import type { Transport } from './transport'

export interface BackendEvent<T = unknown> {
  event: string
  id: number
  payload: T
}

export type UnlistenFn = () => Promise<void>

export class Bridge {
  private readonly callbacks = new Map<string, Map<number, (e: BackendEvent) => void>>()

  constructor(readonly transport: Transport) {
    transport.onEvents((event, payload) => this.deliver(event, payload))
  }

  // Resolves with the command's result; rejects with its exact error value.
  invoke<T = unknown>(
    command: string,
    args: Record<string, unknown> | Uint8Array | ArrayBuffer = {},
  ): Promise<T> {
    return this.transport.call(command, args) as Promise<T>
  }

  async listen<T = unknown>(event: string, callback: (e: BackendEvent<T>) => void): Promise<UnlistenFn> {
    const id = (await this.invoke<number>('plugin:event|listen', { event })) as number
    if (!this.callbacks.has(event)) this.callbacks.set(event, new Map())
    this.callbacks.get(event)!.set(id, callback as (e: BackendEvent) => void)
    let done = false
    return async () => {
      if (done) return
      done = true
      this.callbacks.get(event)?.delete(id)
      await this.invoke('plugin:event|unlisten', { event, eventId: id })
    }
  }

  private deliver(event: string, payload: unknown) {
    const forEvent = this.callbacks.get(event)
    if (!forEvent) return
    for (const [id, callback] of [...forEvent]) {
      try {
        callback({ event, id, payload })
      } catch (e) {
        console.error(`listener of ${event} failed`, e)
      }
    }
  }
}

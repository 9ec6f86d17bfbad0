// The in-page transport for component tests: commands answered by handlers
// in the test, events pushed with emit(). Mirrors the backend's refusals.
import { type EventSink, type Transport } from './transport'

export type FakeHandler = (args: unknown) => unknown | Promise<unknown>

// Thrown by a fake handler to reject the call with exactly this value.
export class FakeCommandError {
  constructor(public readonly value: unknown) {}
}

export interface FakeTransport extends Transport {
  readonly calls: { command: string; args: unknown }[]
  handle(command: string, handler: FakeHandler): void
  emit(event: string, payload: unknown): void
  listening(event: string): number
}

export function createFakeTransport(handlers: Record<string, FakeHandler> = {}): FakeTransport {
  const table = new Map(Object.entries(handlers))
  const listeners = new Map<string, Set<number>>()
  let nextId = 1
  let sink: EventSink = () => {}
  const calls: { command: string; args: unknown }[] = []

  const builtin: Record<string, FakeHandler> = {
    'plugin:event|listen': (args) => {
      const { event } = args as { event: string }
      const id = nextId++
      if (!listeners.has(event)) listeners.set(event, new Set())
      listeners.get(event)!.add(id)
      return id
    },
    'plugin:event|unlisten': (args) => {
      const { event, eventId } = args as { event: string; eventId: number }
      listeners.get(event)?.delete(eventId)
      return null
    },
  }

  return {
    kind: 'fake',
    calls,
    async call(command, args) {
      calls.push({ command, args })
      const handler = table.get(command) ?? builtin[command]
      if (!handler) throw `Command ${command} not found`
      try {
        return await handler(args)
      } catch (e) {
        if (e instanceof FakeCommandError) throw e.value
        throw e
      }
    },
    onEvents(s) {
      sink = s
    },
    handle(command, handler) {
      table.set(command, handler)
    },
    emit(event, payload) {
      if ((listeners.get(event)?.size ?? 0) > 0) sink(event, payload)
    },
    listening(event) {
      return listeners.get(event)?.size ?? 0
    },
  }
}

// The in-page event bus: handlers of a name run in subscription order, and
// handlers of "*" receive every event with its name.
type Handler = (payload: unknown) => void
type AnyHandler = (name: string, payload: unknown) => void

export function createBus() {
  const handlers = new Map<string, Handler[]>()
  const any: AnyHandler[] = []
  return {
    event(name: string, payload?: unknown) {
      for (const h of [...(handlers.get(name) ?? [])]) h(payload)
      for (const h of [...any]) h(name, payload)
    },
    listen(name: string, handler: Handler | AnyHandler): () => void {
      if (name === '*') {
        any.push(handler as AnyHandler)
        return () => any.splice(any.indexOf(handler as AnyHandler) >>> 0, 1)
      }
      const list = handlers.get(name) ?? []
      list.push(handler as Handler)
      handlers.set(name, list)
      return () => {
        const i = list.indexOf(handler as Handler)
        if (i >= 0) list.splice(i, 1)
      }
    },
  }
}

export type Bus = ReturnType<typeof createBus>
export const bus = createBus()

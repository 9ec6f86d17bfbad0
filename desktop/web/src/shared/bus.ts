// The in-page event bus: handlers of a name run in subscription order, and
// handlers of "*" receive every event with its name.
type Handler = (payload: unknown) => void
type AnyHandler = (name: string, payload: unknown) => void

function remover<T>(list: T[], item: T) {
  return () => {
    const i = list.indexOf(item)
    if (i >= 0) list.splice(i, 1)
  }
}

export function createBus() {
  const handlers = new Map<string, Handler[]>()
  const any: AnyHandler[] = []

  function listen(name: '*', handler: AnyHandler): () => void
  function listen(name: string, handler: Handler): () => void
  function listen(name: string, handler: Handler | AnyHandler): () => void {
    if (name === '*') {
      any.push(handler as AnyHandler)
      return remover(any, handler as AnyHandler)
    }
    const list = handlers.get(name) ?? []
    list.push(handler as Handler)
    handlers.set(name, list)
    return remover(list, handler as Handler)
  }

  function event(name: string, payload?: unknown) {
    for (const h of [...(handlers.get(name) ?? [])]) h(payload)
    for (const h of [...any]) h(name, payload)
  }

  return { event, listen }
}

export type Bus = ReturnType<typeof createBus>
export const bus = createBus()

// The newest record of every module the hub reported, and which of them changed
// since the page last took them: records are compared field by field, per id, so
// a page rebuilds only what changed and never serialises a whole list to see it.
import type { Module } from '@/api/records'

type Values = Record<string, string>

function sameValues(a: Values | undefined, b: Values | undefined): boolean {
  if (a === b) return true
  if (!a || !b) return false
  const keys = Object.keys(a)
  if (keys.length !== Object.keys(b).length) return false
  return keys.every((k) => Object.hasOwn(b, k) && a[k] === b[k])
}

const MAPS = new Set<string>(['registers', 'configs', 'register_aliases'])

export function sameModule(a: Module | undefined, b: Module | undefined): boolean {
  if (a === b) return true
  if (!a || !b) return false
  const keys = Object.keys(a) as (keyof Module)[]
  if (keys.length !== Object.keys(b).length) return false
  return keys.every((k) =>
    MAPS.has(k) ? sameValues(a[k] as Values, b[k] as Values) : Object.hasOwn(b, k) && a[k] === b[k],
  )
}

// A record the page may edit (label, aliases) without touching the one it came from.
export function copyModule(m: Module): Module {
  return {
    ...m,
    registers: { ...m.registers },
    configs: { ...m.configs },
    register_aliases: { ...m.register_aliases },
  }
}

export class ModuleRecords {
  // Insertion order is the order the hub first reported each module in.
  private readonly newest = new Map<string, Module>()
  private readonly changed = new Set<string>()

  // The list a page loaded: the records to compare later payloads with.
  seed(list: readonly Module[]) {
    this.newest.clear()
    this.changed.clear()
    for (const m of list) this.newest.set(m.id, m)
  }

  // A payload equal to the record held changes nothing; true when it changed.
  put(m: Module): boolean {
    if (sameModule(this.newest.get(m.id), m)) return false
    this.newest.set(m.id, m)
    this.changed.add(m.id)
    return true
  }

  get(id: string): Module | undefined {
    return this.newest.get(id)
  }

  // Every record, when any arrived or changed since the last call; undefined otherwise.
  takeAll(): Module[] | undefined {
    if (this.changed.size === 0) return undefined
    this.changed.clear()
    return [...this.newest.values()]
  }

  // The module's record, when it changed since the last call for it.
  take(id: string): Module | undefined {
    if (!this.changed.delete(id)) return undefined
    return this.newest.get(id)
  }
}

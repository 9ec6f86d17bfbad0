// The newest record of every module the hub reported, and which of them changed
// since the page last took them: records are compared field by field, per id, so
// a page rebuilds only what changed and never serialises a whole list to see it.
// A page takes a record into the one it shows field by field too (updateModule),
// so that a report moving only the last-seen time redraws only that time.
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

function updateValues(target: Values, source: Values) {
  for (const k of Object.keys(target)) if (!Object.hasOwn(source, k)) delete target[k]
  for (const [k, v] of Object.entries(source)) if (target[k] !== v) target[k] = v
}

// Makes `target` equal to `source` by writing only the fields and map entries
// that differ, so that what reads the others is not woken.
export function updateModule(target: Module, source: Module) {
  const t = target as unknown as Record<string, unknown>
  const s = source as unknown as Record<string, unknown>
  for (const k of Object.keys(t)) if (!Object.hasOwn(s, k)) delete t[k]
  for (const [k, v] of Object.entries(s)) {
    const held = t[k]
    if (MAPS.has(k) && held && v && typeof held === 'object' && typeof v === 'object')
      updateValues(held as Values, v as Values)
    else if (MAPS.has(k) && v && typeof v === 'object') t[k] = { ...(v as Values) }
    else if (held !== v) t[k] = v
  }
}

// Takes `changed` into the list a page shows: a module already there in place,
// field by field; a new one at the end, as a copy.
export function mergeModules(list: Module[], changed: readonly Module[]) {
  for (const m of changed) {
    const held = list.find((x) => x.id === m.id)
    if (held) updateModule(held, m)
    else list.push(copyModule(m))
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

  // The records that arrived or changed since the last call, in the order first
  // reported; undefined when none did.
  takeChanged(): Module[] | undefined {
    if (this.changed.size === 0) return undefined
    const out = [...this.newest.values()].filter((m) => this.changed.has(m.id))
    this.changed.clear()
    return out
  }

  // The module's record, when it changed since the last call for it.
  take(id: string): Module | undefined {
    if (!this.changed.delete(id)) return undefined
    return this.newest.get(id)
  }
}

import { describe, expect, it } from 'vitest'
import type { Module } from '@/api/records'
import { moduleRecord } from '@/testing/records'
import { reactive, watchEffect } from 'vue'
import { copyModule, mergeModules, ModuleRecords, sameModule, updateModule } from './live'

function mod(id: string, extra: Partial<Module> = {}): Module {
  return moduleRecord(id, 2, {
    label: 'Hall',
    uptime: 1,
    last_seen: 100,
    firmware_val: 10,
    firmware_str: '1.0.0',
    firmware_hash: 'h',
    hardware_str: 'r1',
    registers: { 0: '1', 3: '250' },
    configs: { 1: '7' },
    register_aliases: { 3: 'Supply' },
    ...extra,
  })
}

describe('module records compared per field', () => {
  it.each([
    ['an equal copy', mod('A'), true],
    ['another label', mod('A', { label: 'Attic' }), false],
    ['a null label', mod('A', { label: null }), false],
    ['a later last-seen time', mod('A', { last_seen: 101 }), false],
    ['a changed register value', mod('A', { registers: { 0: '1', 3: '251' } }), false],
    ['one register more', mod('A', { registers: { 0: '1', 3: '250', 4: '0' } }), false],
    ['the same count of registers under other indexes', mod('A', { registers: { 0: '1', 4: '250' } }), false],
    ['a changed configuration item', mod('A', { configs: { 1: '8' } }), false],
    ['a removed alias', mod('A', { register_aliases: {} }), false],
    ['an extra field', mod('A', { hardware_val: 3 }), false],
  ])('against %s: %s', (_name, other, same) => {
    expect(sameModule(mod('A'), other)).toBe(same)
    expect(sameModule(other, mod('A'))).toBe(same)
  })

  it('a copy is equal and editing it leaves the original', () => {
    const original = mod('A')
    const copy = copyModule(original)
    expect(sameModule(copy, original)).toBe(true)
    copy.label = 'Cellar'
    copy.register_aliases['3'] = 'Mains'
    copy.registers['0'] = '0'
    expect(original).toEqual(mod('A'))
  })
})

describe('the newest records', () => {
  it('give the records that changed, only when one did, in the order first reported', () => {
    const records = new ModuleRecords()
    records.seed([mod('A'), mod('B')])
    expect(records.takeChanged()).toBeUndefined()
    // The same record again is no change.
    records.put(mod('B'))
    expect(records.takeChanged()).toBeUndefined()
    records.put(mod('C'))
    records.put(mod('A', { label: 'Attic' }))
    expect(records.takeChanged()?.map((m) => [m.id, m.label])).toEqual([
      ['A', 'Attic'],
      ['C', 'Hall'],
    ])
    expect(records.takeChanged()).toBeUndefined()
  })

  it('give one module its record once per change, whatever other modules do', () => {
    const records = new ModuleRecords()
    records.seed([mod('A')])
    expect(records.take('A')).toBeUndefined()
    records.put(mod('A10', { label: 'Other' }))
    expect(records.take('A')).toBeUndefined()
    records.put(mod('A', { last_seen: 200 }))
    records.put(mod('A', { last_seen: 300 }))
    expect(records.take('A')?.last_seen).toBe(300)
    expect(records.take('A')).toBeUndefined()
    expect(records.get('A')?.last_seen).toBe(300)
  })

  it('a new seed forgets what changed before it', () => {
    const records = new ModuleRecords()
    records.put(mod('A'))
    records.seed([mod('B')])
    expect(records.takeChanged()).toBeUndefined()
    expect(records.get('A')).toBeUndefined()
  })
})

describe('a record taken into the shown one field by field', () => {
  it.each([
    ['a later last-seen time', mod('A', { last_seen: 101 })],
    ['a null label', mod('A', { label: null })],
    ['a changed, an added and a removed register', mod('A', { registers: { 0: '0', 4: '9' } })],
    ['no aliases', mod('A', { register_aliases: {} })],
    ['an extra field', mod('A', { hardware_val: 3 })],
  ])('ends equal to the record after %s', (_name, next) => {
    const shown = copyModule(mod('A', { hardware_val: 7 }))
    updateModule(shown, next)
    expect(shown).toEqual(next)
    // The record stays the hub's: later edits of the shown one do not reach it.
    shown.registers['0'] = 'edited'
    shown.register_aliases['9'] = 'edited'
    expect(next.registers['0']).not.toBe('edited')
    expect(next.register_aliases['9']).toBeUndefined()
  })

  it('wakes only what reads a field that changed', () => {
    const shown = reactive(copyModule(mod('A')))
    const runs = { seen: 0, label: 0, register3: 0 }
    watchEffect(() => void (shown.last_seen, runs.seen++), { flush: 'sync' })
    watchEffect(() => void (shown.label, runs.label++), { flush: 'sync' })
    watchEffect(() => void (shown.registers['3'], runs.register3++), { flush: 'sync' })
    updateModule(shown, mod('A', { last_seen: 101, registers: { 0: '0', 3: '250' } }))
    expect(runs).toEqual({ seen: 2, label: 1, register3: 1 })
    updateModule(shown, mod('A', { last_seen: 101, registers: { 0: '0', 3: '251' } }))
    expect(runs).toEqual({ seen: 2, label: 1, register3: 2 })
  })

  it('puts a module the list does not hold at its end, as a copy', () => {
    const list = [copyModule(mod('A')), copyModule(mod('B'))]
    const held = list[0]
    const c = mod('C')
    mergeModules(list, [mod('A', { last_seen: 300 }), c])
    expect(list.map((m) => [m.id, m.last_seen])).toEqual([
      ['A', 300],
      ['B', 100],
      ['C', 100],
    ])
    expect(list[0]).toBe(held)
    expect(list[2]).not.toBe(c)
  })
})

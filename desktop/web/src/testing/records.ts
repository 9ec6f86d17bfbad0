// Records as the backend sends them, blank but for what a test sets.
import type { Module, ModuleKind } from '@/api/records'

export function moduleRecord(id: string, ntype: ModuleKind, fields: Partial<Module> = {}): Module {
  return {
    id,
    label: null,
    ntype,
    uptime: 0,
    last_seen: 0,
    firmware_val: 0,
    firmware_str: '',
    firmware_hash: '',
    firmware_load_time: 0,
    hardware_str: '',
    production_date: 0,
    registers: {},
    configs: {},
    register_aliases: {},
    ...fields,
  }
}

// A firmware catalogue of one release.
export const firmwareList = () => [
  {
    filename: 'rel.bin',
    version: '2.0.0',
    version_hash: 'h',
    rel_date: '2026-01-01',
    component: 2,
    ver_num: 20,
  },
]

import { describe, expect, it } from 'vitest'
import type { ModuleVariableDescriptor } from '@/api/records'
import { formatValue, formatWithUnit, parseNumberWithLocale, toRegisterValue } from './format'
import {
  formatUnit,
  getModuleDisplayName,
  isSameId,
  isVisible,
  nextStatusChange,
  statusOf,
  ValueFormat as F,
  ValueUnit as U,
} from './model'

const nbsp = '\u00a0'

describe('format', () => {
  it.each([
    ['en', '23500', F.Decimal, U.None, '23.50'],
    ['en', '-1500', F.Decimal, U.None, '-1.50'],
    ['de', '-1500', F.Decimal, U.None, '-1,50'],
    ['pl', '-1500', F.Decimal, U.None, '-1,50'],
    ['en', '1234567', F.Decimal, U.None, '1,234.57'],
    ['de', '1234567', F.Decimal, U.None, '1.234,57'],
    // Past 2^53 every digit stays.
    ['en', '9223372036854775807', F.Decimal, U.None, '9,223,372,036,854,775.81'],
    ['en', '1536', F.UnsignedInteger, U.Bytes, '1.5 KiB'],
    ['de', '1536', F.UnsignedInteger, U.Bytes, '1,5 KiB'],
    ['en', '1024', F.UnsignedInteger, U.Bytes, '1 KiB'],
    ['en', '1023', F.UnsignedInteger, U.Bytes, '1023 B'],
    ['en', '0', F.UnsignedInteger, U.Bytes, '0 B'],
    ['en', '-1', F.UnsignedInteger, U.None, '18,446,744,073,709,551,615'],
    ['en', '1234', F.UnsignedInteger, U.Volt, '1,234'],
    ['en', '-26', F.Hex, U.None, '0x-1A'],
    ['en', '255', F.Hex, U.None, '0xFF'],
    ['en', '-1', F.UnsignedHex, U.None, '0xFFFFFFFFFFFFFFFF'],
    ['en', '3232235777', F.IPv4, U.None, '192.168.1.1'],
    ['en', '0', F.IPv4, U.None, '0.0.0.0'],
    ['en', '1', F.Bool, U.None, '1'],
    ['en', '-12', F.Integer, U.Volt, '-12'],
    ['en', '7', F.TimeZone, U.None, '7'],
    ['en', '2', F.Enum, U.None, '2'],
    ['en', '0', F.Date, U.None, new Date(0).toLocaleString('en')],
    ['en', undefined, F.Decimal, U.Volt, '_'],
    ['en', null, F.Bool, U.None, '_'],
    // A value that is no integer is shown as it came.
    ['en', 'n/a', F.Hex, U.None, 'n/a'],
  ])('%s %j as format %i, unit %i shows %j', (lang, value, format, unit, want) => {
    expect(formatValue(value, { format, unit }, lang)).toBe(want)
  })

  it.each([
    [undefined, U.Volt, ''],
    ['23500', U.Celsius, '23.50 °C'],
    ['1500', U.Percentage, '1.50 %'],
  ])('with unit: %j, unit %i gives %j', (value, unit, want) => {
    expect(formatWithUnit(value, { format: F.Decimal, unit }, 'en')).toBe(want)
  })

  it.each([
    [U.Celsius, ' °C'],
    [U.None, ''],
    [U.Bytes, ''],
    [U.MicroVolt, ' uV'],
    [99, ''],
  ])('formatUnit(%i) is %j', (unit, want) => {
    expect(formatUnit(unit)).toBe(want)
  })
})

describe('entered numbers', () => {
  it.each([
    ['en', '1.5', 1.5],
    ['en', '1,234.5', 1234.5],
    ['en', '-0.25', -0.25],
    ['de', '1,5', 1.5],
    ['de', '1.234,5', 1234.5],
    ['pl', '1,5', 1.5],
    ['pl', `1${nbsp}234,5`, 1234.5],
    ['pl', '1 234,5', 1234.5],
    ['pl', '1234,56', 1234.56],
    ['en', '12abc', NaN],
    ['en', '1,5', NaN],
    ['de', '1.5', NaN],
    ['en', '', NaN],
    ['en', '1.2.3', NaN],
  ])('%s %j reads as %d', (lang, text, want) => {
    expect(parseNumberWithLocale(text, lang)).toBe(want)
  })

  it.each([
    ['en', '1.5', F.Decimal, '1500'],
    ['en', '-0.25', F.Decimal, '-250'],
    ['en', '0.5005', F.Decimal, '501'],
    ['en', '-0.0005', F.Decimal, '-1'],
    ['en', '0.0004', F.Decimal, '0'],
    ['de', '1,5', F.Decimal, '1500'],
    ['pl', '1,5', F.Decimal, '1500'],
    ['pl', '-0,25', F.Decimal, '-250'],
    ['en', '9223372036854775.807', F.Decimal, '9223372036854775807'],
    ['en', '9223372036854775.808', F.Decimal, undefined],
    ['en', '12abc', F.Decimal, undefined],
    ['en', '12abc', F.Integer, undefined],
    ['en', '1.5', F.Integer, undefined],
    ['en', '-12', F.Integer, '-12'],
    ['en', '1', F.Bool, '1'],
    ['en', '2', F.Enum, '2'],
    ['en', '18446744073709551615', F.UnsignedInteger, '-1'],
    ['en', '9223372036854775808', F.Integer, undefined],
    ['en', '192.168.1.1', F.IPv4, ''],
    ['en', '', F.Decimal, ''],
    ['en', null, F.Integer, ''],
  ])('%s %j as format %i gives register text %j', (lang, text, format, want) => {
    expect(toRegisterValue(text, { format }, lang)).toBe(want)
  })
})

describe('module helpers', () => {
  it.each([
    [{ id: 'A1', label: null }, 'A1'],
    [{ id: 'A1', label: '' }, ''],
    [{ id: 'A1', label: 'Boiler' }, 'Boiler'],
  ])('display name of %j is %j', (m, want) => {
    expect(getModuleDisplayName(m)).toBe(want)
  })

  it.each([
    ['A1', 'A1', true],
    ['A1', 'A2', false],
    ['A1', 'A10', false],
    ['A10', 'A1', false],
  ])('isSameId(%j, %j) is %s', (a, b, want) => {
    expect(isSameId(a, b)).toBe(want)
  })

  it.each([
    [10, 'online'],
    [29, 'online'],
    [30, 'stale'],
    [299, 'stale'],
    [300, 'offline'],
  ])('a module last seen %i s ago is %s', (age, want) => {
    expect(statusOf(1_000_000 - age, 1_000_000_000)).toBe(want)
  })

  it.each([
    [0, 30],
    [29.5, 30],
    [30, 300],
    [299, 300],
    [300, undefined],
    [5000, undefined],
    // A clock behind the hub's: online until 30 s after what the hub stamped.
    [-60, 30],
  ])('a module last seen %f s ago changes status next %j s after it was seen', (age, next) => {
    const seen = 1_000_000
    const at = nextStatusChange(seen, (seen + age) * 1000)
    expect(at).toBe(next === undefined ? undefined : (seen + next) * 1000)
    // What the status is from that moment on differs from what it is just before.
    if (at !== undefined) expect(statusOf(seen, at)).not.toBe(statusOf(seen, at - 1))
  })
})

describe('visibility on the I/O module', () => {
  const meta = {
    unit: 0,
    access_mode: [0],
    format: F.Bool,
    min_value: null,
    max_value: null,
    has_graph: false,
  }
  const state = (i: number): ModuleVariableDescriptor => ({
    index: 60 + i,
    metadata: { ...meta, visible_when: { config_index_offset: -40, values: [0] } },
  })
  const freq = (i: number): ModuleVariableDescriptor => ({
    index: 70 + i,
    metadata: { ...meta, visible_when: { config_index_offset: -50, values: [1] } },
  })
  const always: ModuleVariableDescriptor = { index: 100, metadata: meta }

  it.each([
    ['no mode set', {}, true, true],
    ['digital input', { 22: '0' }, true, false],
    ['frequency counter', { 22: '1' }, false, true],
    ['an unreadable mode', { 22: 'x' }, true, true],
    ['another input changed', { 21: '1' }, true, true],
  ])('input 3 with %s: state %s, frequency %s', (_name, configs, stateShown, freqShown) => {
    expect(isVisible(state(2), configs)).toBe(stateShown)
    expect(isVisible(freq(2), configs)).toBe(freqShown)
    expect(isVisible(always, configs)).toBe(true)
  })
})

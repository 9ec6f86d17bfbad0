import { describe, expect, it } from 'vitest'
import { configText, enteredInteger, lockedConfigText } from './entry'
import { ValueFormat as F, type VariableMetadata } from './model'

const meta = (format: number, extra: Partial<VariableMetadata> = {}): VariableMetadata => ({
  format,
  unit: 0,
  access_mode: [0, 1],
  min_value: null,
  max_value: null,
  has_graph: false,
  ...extra,
})

describe('entered values as the hub gets them', () => {
  it.each([
    ['a plain integer', '42', meta(F.Integer), 'en', '42'],
    ['grouping in the UI language', '-1,500', meta(F.Decimal), 'en', '-1500'],
    ['German grouping', '1.500', meta(F.Integer), 'de', '1500'],
    ['a fraction', '1.5', meta(F.Integer), 'en', undefined],
    ['letters', '12abc', meta(F.Integer), 'en', undefined],
    ['blank', '   ', meta(F.Integer), 'en', undefined],
    ['below the minimum', '-11', meta(F.Integer, { min_value: -10 }), 'en', undefined],
    ['at the maximum', '10', meta(F.Integer, { max_value: 10 }), 'en', '10'],
    ['above the maximum', '11', meta(F.Integer, { max_value: 10 }), 'en', undefined],
  ])('register field: %s', (_name, text, m, lang, want) => {
    expect(enteredInteger(text, m, lang)).toBe(want)
  })

  it.each([
    ['an empty field clears', '  ', meta(F.Integer), ''],
    ['a dotted address goes as typed, trimmed', ' 192.168.1.10 ', meta(F.IPv4), '192.168.1.10'],
    ['an address out of range', '192.168.1.300', meta(F.IPv4), undefined],
    ['a zone number', '12', meta(F.TimeZone), '12'],
    ['a zone name', 'Europe/Warsaw', meta(F.TimeZone), undefined],
    ['an option position', '1', meta(F.Enum), '1'],
    ['a number within limits', '5', meta(F.Integer, { max_value: 9 }), '5'],
    ['a number past them', '50', meta(F.Integer, { max_value: 9 }), undefined],
  ])('configuration field: %s', (_name, buffer, m, want) => {
    expect(configText(buffer, m, 'en')).toBe(want)
  })
})

describe('locked configuration cells', () => {
  const zones = [{ i: 1, n: 'Europe/Warsaw' }]
  const text = (key: string) => `<${key}>`
  const format = (v: string | undefined) => `f(${v})`
  const options = meta(F.Enum, { enum_values: ['a.digital', 'a.counter'] })

  it.each([
    ['a listed zone by name', '1', meta(F.TimeZone), 'Europe/Warsaw'],
    ['an unlisted zone by number', '999', meta(F.TimeZone), '999'],
    ['no zone', '', meta(F.TimeZone), '_'],
    ['an option by its text', '1', options, '<a.counter>'],
    ['a position past the options', '2', options, '2'],
    ['no option', undefined, options, '_'],
    ['any other format formatted', '7', meta(F.Integer), 'f(7)'],
  ])('%s', (_name, value, m, want) => {
    expect(lockedConfigText(value, m, zones, text, format)).toBe(want)
  })
})

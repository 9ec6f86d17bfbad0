import { beforeAll, describe, expect, it } from 'vitest'
import type { DescriptorVariable, LogicBlockDescriptor, ValidationRule } from '@/api/records'
import { setLanguage } from '@/i18n'
import {
  isConfigVariableVisible,
  readConfigNumber,
  validateBlock,
  validateConfigVariable,
} from './validation'

const REQUIRED = 'Value is required'

const variable = (
  id: string,
  type: DescriptorVariable['type'],
  extra: Partial<DescriptorVariable> = {},
): DescriptorVariable => ({
  id,
  type,
  default: '',
  ...extra,
})

const descriptorOf = (...config: DescriptorVariable[]): LogicBlockDescriptor => ({
  id: { provider: 'Local', name: 'Test', version: 1 },
  name: 'Test',
  group: 'process',
  inputs: [],
  outputs: [],
  config,
  state: [],
})

const rules = (...list: ValidationRule[]) => ({ validation: { rules: list } })
const rule = (type: ValidationRule['type'], value: number | null, configId?: string): ValidationRule => ({
  type,
  value,
  ...(configId ? { configId } : {}),
})

beforeAll(() => setLanguage('en'))

describe('reading a stored config text as a number', () => {
  it.each([
    ['', undefined],
    ['   ', undefined],
    ['true', 1],
    ['false', 0],
    ['12', 12],
    ['-2.5', -2.5],
    [' 7 ', 7],
    ['12abc', 12],
    ['.5', 0.5],
    ['abc', undefined],
    ['Infinity', undefined],
    ['1e3', 1000],
  ])('%j reads as %j', (text, expected) => {
    expect(readConfigNumber(text)).toBe(expected)
  })
})

describe('visibility', () => {
  const mode = variable('mode', 'ENUM', { values: ['off', 'auto', 'manual'] })
  const level = variable('level', 'NUMBER', { visibleWhen: { configId: 'mode', values: ['manual'] } })
  const byText = variable('extra', 'NUMBER', { visibleWhen: { configId: 'kind', values: ['2'] } })
  const kind = variable('kind', 'NUMBER')
  const d = descriptorOf(mode, level, kind, byText)

  it.each([
    ['an ENUM controller picking a listed entry', level, { mode: '2' }, true],
    ['an ENUM controller picking another entry', level, { mode: '1' }, false],
    ['an ENUM index past the list', level, { mode: '7' }, false],
    ['an ENUM index that is not whole', level, { mode: '1.5' }, false],
    ['an empty controller', level, { mode: '' }, false],
    ['a missing controller value', level, {}, false],
    ['a non-ENUM controller by its text', byText, { kind: '2' }, true],
    ['a non-ENUM controller with another text', byText, { kind: '2.0' }, false],
    ['no condition', kind, {}, true],
  ])('%s', (_, v, config, shown) => {
    expect(isConfigVariableVisible(v, config, d)).toBe(shown)
  })

  it('hides a variable whose controller the descriptor lacks', () => {
    expect(isConfigVariableVisible(level, { mode: '2' }, descriptorOf(level))).toBe(false)
  })
})

describe('messages for one config variable', () => {
  const min = variable('min', 'NUMBER')
  const withMin = variable('value', 'NUMBER', rules(rule('gte', null, 'min')))

  it.each([
    ['an empty SCHEDULE', variable('s', 'SCHEDULE'), { s: '' }, [REQUIRED]],
    ['a chosen SCHEDULE', variable('s', 'SCHEDULE'), { s: '3' }, []],
    ['an empty OPERATION_MODE', variable('s', 'OPERATION_MODE'), {}, [REQUIRED]],
    ['an empty STRING without a required rule', variable('s', 'STRING'), { s: '' }, []],
    [
      'a blank STRING with a required rule',
      variable('s', 'STRING', rules(rule('required', null))),
      { s: '  ' },
      [REQUIRED],
    ],
    [
      'a filled STRING with a required rule',
      variable('s', 'STRING', rules(rule('required', null))),
      { s: 'x' },
      [],
    ],
    [
      'an empty NUMBER: the requirement alone, never the rules',
      variable('s', 'NUMBER', rules(rule('gt', 3), rule('eq', 4))),
      { s: '' },
      [REQUIRED],
    ],
    ['an unreadable NUMBER', variable('s', 'NUMBER'), { s: 'abc' }, [REQUIRED]],
    [
      'BOOLEAN false counts as 0',
      variable('s', 'BOOLEAN', rules(rule('eq', 1))),
      { s: 'false' },
      ['The value must be equal to 1'],
    ],
    ['BOOLEAN true counts as 1', variable('s', 'BOOLEAN', rules(rule('eq', 1))), { s: 'true' }, []],
    [
      'a rule with neither value nor configId is skipped',
      variable('s', 'NUMBER', rules(rule('gt', null))),
      { s: '1' },
      [],
    ],
    ['a value of 0 is a value', variable('s', 'NUMBER', rules(rule('gte', 0))), { s: '0' }, []],
  ])('%s', (_, v, config, expected) => {
    expect(validateConfigVariable(config, descriptorOf(v), v.id)).toEqual(expected)
  })

  it.each([
    ['gte', 5, 'The value must be greater than or equal to 6'],
    ['lte', 7, 'The value must be less than or equal to 6'],
    ['gt', 6, 'The value must be greater than 6'],
    ['lt', 6, 'The value must be less than 6'],
    ['eq', 5, 'The value must be equal to 6'],
    ['neq', 6, 'The value must not be equal to 6'],
  ] as const)('%s fails for %j with its own text, and passes at the other side', (type, failing, text) => {
    const v = variable('v', 'NUMBER', rules(rule(type, 6)))
    expect(validateConfigVariable({ v: String(failing) }, descriptorOf(v), 'v')).toEqual([text])
    const passing = { gte: 6, lte: 6, gt: 7, lt: 5, eq: 6, neq: 5 }[type]
    expect(validateConfigVariable({ v: String(passing) }, descriptorOf(v), 'v')).toEqual([])
  })

  it('compares with another variable: skipped while it is empty, named in the text once it fails', () => {
    const d = descriptorOf(min, withMin)
    expect(validateConfigVariable({ min: '', value: '5' }, d, 'value')).toEqual([])
    expect(validateConfigVariable({ min: '10', value: '5' }, d, 'value')).toEqual([
      'The value must be greater than or equal to min (10)',
    ])
    expect(validateConfigVariable({ min: '10', value: '10' }, d, 'value')).toEqual([])
  })

  it('prefers the other variable over the rule value when both are given', () => {
    const v = variable('value', 'NUMBER', rules(rule('lt', 100, 'min')))
    expect(validateConfigVariable({ min: '3', value: '5' }, descriptorOf(min, v), 'value')).toEqual([
      'The value must be less than min (3)',
    ])
  })

  it('lists every failed rule in order', () => {
    const v = variable('v', 'NUMBER', rules(rule('gt', 10), rule('required', null), rule('neq', 4)))
    expect(validateConfigVariable({ v: '4' }, descriptorOf(v), 'v')).toEqual([
      'The value must be greater than 10',
      'The value must not be equal to 4',
    ])
  })

  it('gives nothing for a hidden or unknown variable', () => {
    const mode = variable('mode', 'ENUM', { values: ['a', 'b', 'c'] })
    const hidden = variable('h', 'NUMBER', { visibleWhen: { configId: 'mode', values: ['a'] } })
    const d = descriptorOf(mode, hidden)
    expect(validateConfigVariable({ mode: '7' }, d, 'h')).toEqual([])
    expect(validateConfigVariable({}, d, 'nope')).toEqual([])
  })

  it('follows the UI language', async () => {
    const v = variable('v', 'NUMBER')
    await setLanguage('de')
    try {
      expect(validateConfigVariable({}, descriptorOf(v), 'v')).not.toEqual([REQUIRED])
    } finally {
      await setLanguage('en')
    }
  })
})

describe('a whole block', () => {
  const d = descriptorOf(
    variable('mode', 'ENUM', { values: ['a', 'b', 'c'] }),
    variable('dep', 'NUMBER', { visibleWhen: { configId: 'mode', values: ['b'] } }),
    variable('name', 'STRING'),
  )
  const complete = { type: 1, id: 'A1', register: 4 }

  it('counts only visible variables with messages', () => {
    expect(validateBlock({ config: { mode: '7' } }, d)).toEqual({
      configErrors: {},
      hasIoErrors: false,
      hasErrors: false,
    })
    expect(validateBlock({ config: { mode: '1' } }, d)).toEqual({
      configErrors: { dep: [REQUIRED] },
      hasIoErrors: false,
      hasErrors: true,
    })
  })

  it('takes an absent config as empty', () => {
    expect(validateBlock({}, d).configErrors).toEqual({ mode: [REQUIRED] })
  })

  it.each([
    ['complete', 'register', complete, false],
    ['missing', 'register', undefined, true],
    ['null', 'register', null, true],
    ['type 0', 'register', { ...complete, type: 0 }, true],
    ['no type', 'register', { ...complete, type: null }, true],
    ['register 0', 'register', { ...complete, register: 0 }, true],
    ['empty id', 'register', { ...complete, id: '' }, true],
    ['any binding of a scheduler block', 'scheduler', undefined, false],
  ] as const)('register binding %s', (_, ioType, ioRegister, faulty) => {
    const result = validateBlock({ ioType, ioRegister, config: { mode: '0' } }, d)
    expect(result.hasIoErrors).toBe(faulty)
    expect(result.hasErrors).toBe(faulty)
  })
})

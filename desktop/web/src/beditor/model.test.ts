import { describe, expect, it } from 'vitest'
import { newBlock, type LogicBlockDescriptor, type ValidationRule } from '@/api/records'
import {
  buildLocale,
  configItem,
  exportFileName,
  exportText,
  ImportError,
  importedDescriptor,
  leadingNumber,
  placeItem,
  preparedCode,
  ruleFrom,
  ruleText,
  stateItem,
  terminalItem,
} from './model'

describe('file names and texts', () => {
  it.each([
    ['My Big Block', 'my_big block.json'],
    ['Heater', 'heater.json'],
    ['', '.json'],
    [' Lead', '_lead.json'],
  ])('%j exports as %j', (name, file) => expect(exportFileName(name)).toBe(file))

  it.each([
    ['  x = 1\n\n', 'x = 1\n'],
    ['', '\n'],
    [' \t ', '\n'],
  ])('the script %j is sent as %j', (code, sent) => expect(preparedCode(code)).toBe(sent))

  it('exports the descriptor without its id, indented by two spaces', () => {
    const d = { ...newBlock(), name: 'Lamp' }
    const text = exportText(d)
    expect(JSON.parse(text)).not.toHaveProperty('id')
    expect(text.split('\n')[1]).toBe('  "name": "Lamp",')
    expect(d.id).toEqual({ provider: 'qnly', name: '', version: 1 })
  })
})

describe('an imported file', () => {
  it('gets an id of the file name with no provider and version 1', () => {
    const d = importedDescriptor(
      JSON.stringify({ ...newBlock(), id: { provider: 'acme', name: 'x', version: 7 }, name: 'Pump' }),
    )
    expect(d.id).toEqual({ provider: '', name: 'Pump', version: 1 })
  })

  it('has its missing lists set empty', () => {
    const d = importedDescriptor(JSON.stringify({ name: 'Pump', group: 'process', config: [{ id: 'a' }] }))
    expect([d.inputs, d.outputs, d.state, d.ioRegisterFilters]).toEqual([[], [], [], []])
    expect(d.config).toEqual([{ id: 'a' }])
  })

  it.each([
    ['[]'],
    ['"text"'],
    ['null'],
    ['3'],
    ['{"name":"x","inputs":{}}'],
    ['{"name":"x","ioRegisterFilters":"a"}'],
  ])('is refused when it is %s', (text) => expect(() => importedDescriptor(text)).toThrow(ImportError))

  it('that is no JSON fails with the parse error', () => {
    expect(() => importedDescriptor('{')).toThrow(SyntaxError)
  })
})

describe('items', () => {
  it('are written with their keys in order', () => {
    const terminal = terminalItem({
      id: 't',
      name: 'T',
      type: 'NUMBER',
      abbrev: 'T',
      description: 'd',
      defaultValue: '1',
      unit: 'W',
      min: '',
      max: '9',
    })
    expect(Object.keys(terminal)).toEqual([
      'id',
      'name',
      'type',
      'abbrev',
      'description',
      'default',
      'unit',
      'min',
      'max',
      'required',
    ])
    expect(terminal.required).toBe(false)
    const config = {
      id: 'c',
      name: 'C',
      description: 'd',
      type: 'SCHEDULE' as const,
      subtype: 'ON_OFF' as const,
      defaultValue: '0',
      valuesText: '',
      unit: '',
      rules: [],
    }
    expect(Object.keys(configItem(config))).toEqual([
      'id',
      'name',
      'description',
      'type',
      'subtype',
      'default',
      'values',
      'unit',
      'min',
      'max',
    ])
    const rules: ValidationRule[] = [{ type: 'gt', value: 0 }]
    const plain = configItem({ ...config, type: 'ENUM', valuesText: 'a, b,c', rules })
    expect(Object.keys(plain)).toEqual([
      'id',
      'name',
      'description',
      'type',
      'default',
      'values',
      'unit',
      'min',
      'max',
      'validation',
    ])
    expect(plain.values).toEqual(['a', ' b', 'c'])
    expect(plain.validation).toEqual({ rules })
    expect(
      stateItem({ id: 's', name: 'S', description: 'd', type: 'STRING', defaultValue: 'x' }),
    ).toStrictEqual({
      id: 's',
      name: 'S',
      description: 'd',
      type: 'STRING',
      default: 'x',
      values: [],
      unit: '',
    })
  })

  it('replace the item whose id was held at opening, or are appended', () => {
    const list = [
      { id: 'a', n: 1 },
      { id: 'b', n: 2 },
      { id: 'a', n: 3 },
    ]
    placeItem(list, 'a', { id: 'z', n: 9 })
    expect(list).toEqual([
      { id: 'z', n: 9 },
      { id: 'b', n: 2 },
      { id: 'a', n: 3 },
    ])
    placeItem(list, 'gone', { id: 'q', n: 0 })
    expect(list).toHaveLength(3)
    placeItem(list, null, { id: 'new', n: 4 })
    expect(list.at(-1)).toEqual({ id: 'new', n: 4 })
  })

  it('give the locale their names and descriptions in order', () => {
    const d: LogicBlockDescriptor = {
      ...newBlock(),
      description: 'A lamp',
      outputs: [
        { id: 'o', name: 'Out', description: 'the light', type: 'BOOLEAN', abbrev: 'O', default: 'false' },
      ],
      config: [{ id: 'c', type: 'NUMBER', default: '1' }],
    }
    expect(buildLocale(d)).toEqual({
      description: 'A lamp',
      inputs: [],
      outputs: [{ id: 'o', name: 'Out', description: 'the light' }],
      config: [{ id: 'c', name: '', description: '' }],
      state: [],
    })
  })
})

describe('validation rules', () => {
  it.each([
    [' 5', 5],
    ['5 kW', 5],
    ['-2e3', -2000],
    ['+.5x', 0.5],
    ['7.', 7],
    ['1e', 1],
    ['limit', undefined],
    ['Infinity', undefined],
    ['e5', undefined],
    ['-', undefined],
  ])('the operand %j reads as %j', (text, value) => expect(leadingNumber(text)).toBe(value))

  it.each([
    { operand: '5 kW', ids: [], result: { rule: { type: 'gte', value: 5 } } },
    { operand: '-2e3', ids: [], result: { rule: { type: 'gte', value: -2000 } } },
    { operand: 'limit', ids: ['limit'], result: { rule: { type: 'gte', value: null, configId: 'limit' } } },
    { operand: 'limit', ids: ['other'], result: { invalid: true } },
    { operand: '', ids: [], result: { invalid: true } },
  ])('the operand $operand with variables $ids gives $result', ({ operand, ids, result }) => {
    expect(ruleFrom('gte', operand, [], ids)).toEqual(result)
  })

  it('hold "required" once, whatever the operand', () => {
    expect(ruleFrom('required', '', [], [])).toEqual({ rule: { type: 'required' } })
    expect(
      ruleFrom('required', 'x', [{ type: 'gt', value: 1 }, { type: 'required' } as ValidationRule], []),
    ).toEqual({ unchanged: true })
  })

  it.each([
    [{ type: 'gte', value: 5 }, 'power ≥ 5'],
    [{ type: 'lte', value: -1.5 }, 'power ≤ -1.5'],
    [{ type: 'gt', value: 0 }, 'power > 0'],
    [{ type: 'lt', value: 10 }, 'power < 10'],
    [{ type: 'eq', value: 0 }, 'power = 0'],
    [{ type: 'neq', value: null, configId: 'limit' }, 'power ≠ limit'],
    [{ type: 'required' }, 'required'],
  ] as [ValidationRule, string][])('%j reads %j', (rule, text) => expect(ruleText(rule, 'power')).toBe(text))
})

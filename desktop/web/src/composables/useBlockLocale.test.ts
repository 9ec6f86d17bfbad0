import { afterEach, describe, expect, it } from 'vitest'
import { ref } from 'vue'
import type { DescriptorLocale, LogicBlockDescriptor } from '@/api/records'
import { setLanguage } from '@/i18n'
import { useBlockLocale } from './useBlockLocale'

const localeOf = (tag: string, extra: Partial<DescriptorLocale> = {}): DescriptorLocale => ({
  description: `about ${tag}`,
  inputs: [{ id: 'in', name: `in ${tag}`, description: `in text ${tag}` }],
  outputs: [{ id: 'out', name: `out ${tag}`, description: `out text ${tag}` }],
  config: [{ id: 'c', name: `c ${tag}`, description: `c text ${tag}` }],
  state: [{ id: 's', name: `s ${tag}`, description: `s text ${tag}` }],
  ...extra,
})

const descriptorWith = (locales: Record<string, DescriptorLocale> | undefined): LogicBlockDescriptor => ({
  id: { provider: 'Local', name: 'Delay', version: 3 },
  name: 'Delay',
  group: 'process',
  inputs: [
    { id: 'in', type: 'NUMBER', default: '', abbrev: 'I', name: 'own in' },
    { id: 'bare', type: 'NUMBER', default: '', abbrev: 'B' },
  ],
  outputs: [{ id: 'out', type: 'NUMBER', default: '', abbrev: 'O', name: 'own out' }],
  config: [{ id: 'c', type: 'NUMBER', default: '', name: 'own c' }],
  state: [{ id: 's', type: 'NUMBER', default: '', name: 'own s' }],
  locales,
})

afterEach(() => setLanguage('en'))

describe('choosing a block type locale', () => {
  it.each([
    ['the UI language', 'pl', { zz: localeOf('zz'), en: localeOf('en'), pl: localeOf('pl') }, 'about pl'],
    ['English when the UI language is missing', 'pl', { zz: localeOf('zz'), en: localeOf('en') }, 'about en'],
    ['the first otherwise', 'pl', { zz: localeOf('zz'), yy: localeOf('yy') }, 'about zz'],
    ['English when the UI is English', 'en', { pl: localeOf('pl'), en: localeOf('en') }, 'about en'],
  ] as const)('%s', async (_, lang, locales, expected) => {
    await setLanguage(lang)
    expect(useBlockLocale(descriptorWith(locales)).getBlockDescription()).toBe(expected)
  })

  it('follows a change of language and of descriptor', async () => {
    const d = ref<LogicBlockDescriptor | undefined>(
      descriptorWith({ en: localeOf('en'), pl: localeOf('pl') }),
    )
    const texts = useBlockLocale(d)
    expect(texts.getInputName('in')).toBe('in en')
    await setLanguage('pl')
    expect(texts.getInputName('in')).toBe('in pl')
    d.value = undefined
    expect(texts.getBlockDescription()).toBe('')
    expect(texts.getInputName('in')).toBe('')
  })
})

describe('texts of one variable', () => {
  it('reads every list of the chosen locale by id', () => {
    const t = useBlockLocale(descriptorWith({ en: localeOf('en') }))
    expect([t.getInputName('in'), t.getInputDescription('in')]).toEqual(['in en', 'in text en'])
    expect([t.getOutputName('out'), t.getOutputDescription('out')]).toEqual(['out en', 'out text en'])
    expect([t.getConfigName('c'), t.getConfigDescription('c')]).toEqual(['c en', 'c text en'])
    expect([t.getStateName('s'), t.getStateDescription('s')]).toEqual(['s en', 's text en'])
  })

  it('falls back to the type own names for terminals and state, never for config', () => {
    const t = useBlockLocale(
      descriptorWith({ en: localeOf('en', { inputs: [], outputs: [], config: [], state: [] }) }),
    )
    expect([t.getInputName('in'), t.getOutputName('out'), t.getStateName('s')]).toEqual([
      'own in',
      'own out',
      'own s',
    ])
    expect(t.getConfigName('c')).toBe('')
    expect(t.getInputName('bare')).toBe('')
    expect([t.getInputDescription('in'), t.getConfigDescription('c')]).toEqual(['', ''])
  })

  it('works without any locale', () => {
    const t = useBlockLocale(descriptorWith(undefined))
    expect(t.getBlockDescription()).toBe('')
    expect(t.getInputName('in')).toBe('own in')
  })
})

// A block type's own texts (description, terminal and setting names) in the
// UI language when the type has them, else in English, else in whatever it has.
import { computed, toValue, type MaybeRefOrGetter } from 'vue'
import type { DescriptorLocale, DescriptorVariable, LocaleItem, LogicBlockDescriptor } from '@/api/records'
import { currentLanguage } from '@/i18n'

type Descriptor = Pick<LogicBlockDescriptor, 'locales' | 'inputs' | 'outputs' | 'config' | 'state'>

function pickBlockLocale(
  descriptor: Pick<LogicBlockDescriptor, 'locales'> | null | undefined,
  language: string,
): DescriptorLocale | undefined {
  const locales = descriptor?.locales
  if (!locales) return undefined
  return locales[language] ?? locales.en ?? Object.values(locales)[0]
}

const entry = (items: LocaleItem[] | undefined, id: string) => items?.find((item) => item.id === id)
const variableName = (variables: DescriptorVariable[] | undefined, id: string) =>
  variables?.find((v) => v.id === id)?.name ?? ''

export function useBlockLocale(descriptor: MaybeRefOrGetter<Descriptor | null | undefined>) {
  const blockLocale = computed(() => pickBlockLocale(toValue(descriptor), currentLanguage()))

  const description = (list: keyof Omit<DescriptorLocale, 'description'>) => (id: string) =>
    entry(blockLocale.value?.[list], id)?.description ?? ''
  // Terminal and state names fall back to the name the type itself gives them.
  const name = (list: 'inputs' | 'outputs' | 'state') => (id: string) =>
    entry(blockLocale.value?.[list], id)?.name || variableName(toValue(descriptor)?.[list], id)

  return {
    blockLocale,
    getBlockDescription: () => blockLocale.value?.description ?? '',
    getInputName: name('inputs'),
    getInputDescription: description('inputs'),
    getOutputName: name('outputs'),
    getOutputDescription: description('outputs'),
    getConfigName: (id: string) => entry(blockLocale.value?.config, id)?.name ?? '',
    getConfigDescription: description('config'),
    getStateName: name('state'),
    getStateDescription: description('state'),
  }
}

export type BlockLocale = ReturnType<typeof useBlockLocale>

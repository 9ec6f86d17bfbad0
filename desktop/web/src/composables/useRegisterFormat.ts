// Register values as text and back, bound to the current UI language.
import { computed } from 'vue'
import { useTexts } from '@/i18n'
import {
  formatValue,
  formatWithUnit,
  parseNumberWithLocale,
  toRegisterValue,
  type Meta,
  type Value,
} from '@/modules/format'
import type { VariableMetadata } from '@/modules/model'

export function useRegisterFormat() {
  const { locale } = useTexts()
  const lang = computed(() => String(locale.value))
  return {
    format: (value: Value, metadata: Meta) => formatValue(value, metadata, lang.value),
    formatWithUnit: (value: Value, metadata: Meta) => formatWithUnit(value, metadata, lang.value),
    parseNumberWithLocale: (text: string) => parseNumberWithLocale(text, lang.value),
    toRegisterValue: (text: string | null | undefined, metadata: Pick<VariableMetadata, 'format'>) =>
      toRegisterValue(text, metadata, lang.value),
    lang,
  }
}

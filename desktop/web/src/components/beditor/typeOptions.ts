// The variable types an item form offers, each with its label.
import type { Translate } from '@/i18n'

export function typeOptions<V extends string>(values: readonly V[], text: Translate) {
  return values.map((value) => ({ value, label: text(`beditor.def.config.type_options.${value}`) }))
}

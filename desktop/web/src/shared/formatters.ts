// Dates and durations in the conventions of the current catalogue language.
import { currentLanguage } from '@/i18n'

type DateInput = Date | number | null | undefined

function isEmpty(value: DateInput): value is null | undefined {
  return (
    value === null ||
    value === undefined ||
    value === 0 ||
    (value instanceof Date && Number.isNaN(value.getTime()))
  )
}

export function displayDateTime(value: DateInput, lang: string = currentLanguage()): string {
  if (isEmpty(value)) return '-'
  return new Intl.DateTimeFormat(lang, {
    weekday: 'long',
    day: '2-digit',
    month: 'short',
    year: 'numeric',
    hour: 'numeric',
    minute: 'numeric',
    second: 'numeric',
  }).format(value)
}

export function formatMonthYear(value: DateInput, lang: string = currentLanguage()): string {
  if (isEmpty(value)) return '-'
  return new Intl.DateTimeFormat(lang, { month: 'numeric', year: 'numeric' }).format(value)
}

export function displayDuration(
  seconds: number | null | undefined,
  lang: string = currentLanguage(),
): string {
  if (!seconds) return '-'
  let rest = Math.floor(seconds)
  const days = Math.floor(rest / 86400)
  rest %= 86400
  const hours = Math.floor(rest / 3600)
  rest %= 3600
  const minutes = Math.floor(rest / 60)
  rest %= 60
  const unit = (n: number, u: string) =>
    new Intl.NumberFormat(lang, { style: 'unit', unit: u, unitDisplay: 'narrow' }).format(n)
  const parts: string[] = []
  if (days) parts.push(unit(days, 'day'))
  if (hours) parts.push(unit(hours, 'hour'))
  if (minutes) parts.push(unit(minutes, 'minute'))
  if (rest || parts.length === 0) parts.push(unit(rest, 'second'))
  return new Intl.ListFormat(lang, { style: 'narrow', type: 'conjunction' }).format(parts)
}

import { describe, expect, it } from 'vitest'
import { displayDateTime, displayDuration, formatMonthYear } from './formatters'

// The tests run with TZ=UTC (see vite.config.ts).
const when = Date.UTC(2024, 5, 3, 14, 5, 9)

describe('displayDuration', () => {
  it.each([
    [undefined, 'en', '-'],
    [null, 'en', '-'],
    [0, 'en', '-'],
    [59, 'en', '59s'],
    [3600, 'en', '1h'],
    [86400, 'en', '1d'],
    [90061, 'en', '1d, 1h, 1m, 1s'],
    [2 * 86400 + 3 * 3600 + 4 * 60 + 5, 'en', '2d, 3h, 4m, 5s'],
    [90061, 'de', '1 T, 1h, 1 Min. und 1 Sek.'],
    [90061, 'pl', '1 d., 1 h, 1 min i 1 s'],
    [61, 'pl', '1 min i 1 s'],
  ])('%j seconds in %s is %j', (seconds, lang, want) => {
    expect(displayDuration(seconds, lang)).toBe(want)
  })
})

describe('dates', () => {
  it.each([
    ['en', 'Monday, Jun 03, 2024, 2:05:09 PM', '6/2024'],
    ['de', 'Montag, 03. Juni 2024, 14:05:09', '6/2024'],
    ['pl', 'poniedziałek, 03 cze 2024, 14:05:09', '06.2024'],
  ])('in %s', (lang, dateTime, monthYear) => {
    expect(displayDateTime(when, lang)).toBe(dateTime)
    expect(displayDateTime(new Date(when), lang)).toBe(dateTime)
    expect(formatMonthYear(when, lang)).toBe(monthYear)
  })

  it.each([0, null, undefined, new Date(Number.NaN)])('%j gives "-"', (value) => {
    expect(displayDateTime(value, 'en')).toBe('-')
    expect(formatMonthYear(value, 'en')).toBe('-')
  })
})

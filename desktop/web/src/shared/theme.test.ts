import { describe, expect, it } from 'vitest'
import { mix, shades, SKY } from './theme'

describe('theme shades', () => {
  it('derives eleven shades around the colour itself', () => {
    expect(shades('#0ea5e9')).toEqual({
      50: '#f3fbfe',
      100: '#c5e9fa',
      200: '#97d8f6',
      300: '#6ac7f1',
      400: '#3cb6ed',
      500: '#0ea5e9',
      600: '#0c8cc6',
      700: '#0a73a3',
      800: '#085b80',
      900: '#06425d',
      950: '#04293a',
    })
  })

  it.each([
    ['#000000', 'white', 50, '#808080'],
    ['#ffffff', 'black', 75, '#404040'],
    ['#64748b', 'white', 0, '#64748b'],
    ['#64748b', 'black', 100, '#000000'],
    ['#FF8000', 'white', 19, '#ff9830'],
  ] as const)('%s mixed with %s at %d%% is %s', (colour, towards, percent, want) => {
    expect(mix(colour, towards, percent)).toBe(want)
  })

  it('keeps the 500 shade and refuses what is no #rrggbb colour', () => {
    expect(shades(SKY[500])[500]).toBe('#0ea5e9')
    expect(() => shades('sky')).toThrow()
    expect(() => shades('#fff')).toThrow()
  })
})

// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest'
import { freeGroupName } from './pageState'
import { dropPosition, fromKeyboard } from './placement'

const rooms = (...names: string[]) => names.map((name) => ({ name }))

describe("a new room's name", () => {
  it.each([
    [[], 'Group #0'],
    [['Group #0', 'Group #2'], 'Group #1'],
    [['Group #1'], 'Group #0'],
    [['Group #0', 'Group #1', 'group #2'], 'Group #2'],
    [['Group #00', 'Group # 0', 'Hall'], 'Group #0'],
  ])('with %j taken is %s', (taken, expected) => {
    expect(freeGroupName(rooms(...taken))).toBe(expected)
  })
})

describe('placing', () => {
  it.each([
    [[100, 50], { left: 0, top: 0 }, 1, [100, 50]],
    [[81, 120], { left: 0, top: 0 }, 2, [41, 60]],
    [[10, 10], { left: 40, top: -20.5 }, 1, [-30, 31]],
    [[100, 100], { left: 0, top: 0 }, 0.3, [333, 333]],
  ])('pointer %j over a layer at %j, zoom %d, drops at %j', (pointer, origin, zoom, expected) => {
    expect(dropPosition(pointer[0]!, pointer[1]!, origin, zoom)).toEqual(expected)
  })

  it('tells a keyboard choice from a pointer one', () => {
    expect(fromKeyboard(new KeyboardEvent('keydown', { key: 'Enter' }))).toBe(true)
    expect(fromKeyboard(new MouseEvent('click', { detail: 0 }))).toBe(true)
    expect(fromKeyboard(new MouseEvent('click', { detail: 1 }))).toBe(false)
    expect(fromKeyboard(new PointerEvent('pointerdown'))).toBe(false)
  })
})

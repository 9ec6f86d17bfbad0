import { describe, expect, it } from 'vitest'
import { GRID } from '@/nodeweave'
import { freeSpot, type Box } from './placement'

const covers = (a: Box, b: Box) =>
  a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height

describe('the free spot for a new node', () => {
  const size = { width: 200, height: 100 }
  const at = (x: number, y: number, height = 100): Box => ({ x, y, width: 200, height })
  it.each<[string, [number, number], Box[], [number, number]]>([
    ['an empty canvas: the spot itself', [-13, 7], [], [-13, 7]],
    ['a node far off: the spot itself', [0, 0], [at(400, 0)], [0, 0]],
    // Ports stand out of the sides: neighbours keep a grid step apart.
    ['a node a grid step right of it: still the spot', [0, 0], [at(220, 0)], [0, 0]],
    ['a node less than a step right of it: a step left', [0, 0], [at(210, 0)], [-20, 0]],
    ['a node on it: the nearest grid spot, below it', [0, 0], [at(0, 0)], [0, 120]],
    ['a node on it, not on the grid: still on the grid', [3, -8], [at(3, -8)], [0, 120]],
    ['a tall node: below all of it', [0, 0], [at(0, -100, 300)], [0, 220]],
    ['above and below taken: beside it', [0, 0], [at(0, -120), at(0, 0), at(0, 120)], [220, 0]],
  ])('%s', (_, [x, y], taken, want) => {
    expect(freeSpot(x, y, size, taken)).toEqual(want)
  })

  it('is never on a taken node, however many there are', () => {
    const taken: Box[] = []
    for (let n = 0; n < 30; n++) {
      const [x, y] = freeSpot(10, 10, size, taken)
      expect(x % GRID === 0 || taken.length === 0).toBe(true)
      const mine = { x, y, ...size }
      for (const other of taken) expect(covers(mine, other)).toBe(false)
      taken.push(mine)
    }
  })
})

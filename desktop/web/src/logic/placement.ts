// Where a block goes on the canvas: the free grid spot nearest to a wanted
// one, the canvas point under a pointer, and whether a choice came from the
// keyboard. Plain functions over numbers and events; they touch no page.
import { GRID, snapToGrid } from '@/nodeweave'

// A node's box on the canvas, in canvas units.
export interface Box {
  x: number
  y: number
  width: number
  height: number
}

// Ports stand out of a node's sides, so neighbours keep a grid step apart.
const GAP = GRID
// How far out the search goes before it gives up and takes the wanted spot.
const MAX_RINGS = 500

const overlaps = (a: Box, b: Box) =>
  a.x < b.x + b.width + GAP &&
  b.x < a.x + a.width + GAP &&
  a.y < b.y + b.height + GAP &&
  b.y < a.y + a.height + GAP

// Where a node of `size` goes when wanted at (x, y): there when it covers no
// node of `taken`, else the free grid position nearest to it.
export function freeSpot(
  x: number,
  y: number,
  size: { width: number; height: number },
  taken: Box[],
): [number, number] {
  const free = (px: number, py: number) => !taken.some((b) => overlaps({ x: px, y: py, ...size }, b))
  if (free(x, y)) return [x, y]
  const gx = snapToGrid(x)
  const gy = snapToGrid(y)
  let best: [number, number] | undefined
  let bestDistance = Infinity
  for (let ring = 0; ring <= MAX_RINGS; ring++) {
    // Every spot of this ring and beyond is at least this far from (x, y).
    const nearest = Math.max(0, ring - 0.5) * GRID
    if (nearest * nearest > bestDistance) break
    for (let j = -ring; j <= ring; j++)
      for (let i = -ring; i <= ring; i++) {
        if (Math.max(Math.abs(i), Math.abs(j)) !== ring) continue
        const px = gx + i * GRID
        const py = gy + j * GRID
        const distance = (px - x) ** 2 + (py - y) ** 2
        // Of two as near, the lower, then the one further right: the reading order.
        const better =
          distance < bestDistance ||
          (distance === bestDistance &&
            best !== undefined &&
            (py > best[1] || (py === best[1] && px > best[0])))
        if (better && free(px, py)) {
          best = [px, py]
          bestDistance = distance
        }
      }
  }
  return best ?? [x, y]
}

// A click from Enter or Space carries no pointer position.
export function fromKeyboard(event: Event | undefined): boolean {
  if (!event) return true
  if (typeof KeyboardEvent !== 'undefined' && event instanceof KeyboardEvent) return true
  return event.type === 'click' && (event as MouseEvent).detail === 0
}

export function dropPosition(
  clientX: number,
  clientY: number,
  origin: { left: number; top: number },
  zoom: number,
): [number, number] {
  return [Math.round((clientX - origin.left) / zoom), Math.round((clientY - origin.top) / zoom)]
}

// A token as a QR code of our own drawing: level L, the smallest version
// that fits, automatic mask, a quiet border of one module; dark modules as
// rounded squares, finder markers as rounded frames with round eyes.
import { encode } from 'uqr'

export interface QrDrawing {
  size: number
  modules: string
  frames: string
  eyes: { cx: number; cy: number }[]
}

const BORDER = 1
const FINDER = 7

export function drawQr(text: string): QrDrawing {
  const qr = encode(text, {
    ecc: 'L',
    maskPattern: -1,
    minVersion: 1,
    maxVersion: 40,
    border: BORDER,
    boostEcc: false,
  })
  const { size, data } = qr
  const corners = [
    [BORDER, BORDER],
    [size - BORDER - FINDER, BORDER],
    [BORDER, size - BORDER - FINDER],
  ] as const
  const inFinder = (x: number, y: number) =>
    corners.some(([cx, cy]) => x >= cx && x < cx + FINDER && y >= cy && y < cy + FINDER)

  // One path for every data module keeps the SVG small for long tokens.
  const r = 0.3
  const cell = (x: number, y: number) =>
    `M${x + r} ${y}h${1 - 2 * r}a${r} ${r} 0 0 1 ${r} ${r}v${1 - 2 * r}a${r} ${r} 0 0 1 -${r} ${r}h-${1 - 2 * r}a${r} ${r} 0 0 1 -${r} -${r}v-${1 - 2 * r}a${r} ${r} 0 0 1 ${r} -${r}z`
  const parts: string[] = []
  data.forEach((row, y) =>
    row.forEach((dark, x) => {
      if (dark && !inFinder(x, y)) parts.push(cell(x, y))
    }),
  )

  // The 7-module frame with corner radius 1, drawn as an outer shape with a hole.
  const frame = (x: number, y: number) =>
    `M${x + 1} ${y}h5a1 1 0 0 1 1 1v5a1 1 0 0 1 -1 1h-5a1 1 0 0 1 -1 -1v-5a1 1 0 0 1 1 -1z` +
    `M${x + 1} ${y + 1}v5h5v-5z`
  return {
    size,
    modules: parts.join(''),
    frames: corners.map(([x, y]) => frame(x, y)).join(''),
    eyes: corners.map(([x, y]) => ({ cx: x + 3.5, cy: y + 3.5 })),
  }
}

// The viewer's font-size keys: Control or Command with "+" or "=" enlarges by
// one up to 32, with "-" shrinks by one down to 8. A key of the pair is taken
// (its default suppressed) even at a limit, so the page itself never zooms.
export const FONT_DEFAULT = 14
export const FONT_MIN = 8
export const FONT_MAX = 32

// The size after `e`, or undefined when `e` is not one of the keys.
export function fontSizeStep(
  e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey'>,
  size: number,
): number | undefined {
  if (!e.ctrlKey && !e.metaKey) return undefined
  if (e.key === '+' || e.key === '=') return Math.min(FONT_MAX, size + 1)
  if (e.key === '-') return Math.max(FONT_MIN, size - 1)
  return undefined
}

// A row of section buttons made as wide as the widest, measured once their
// texts show, so the row does not shift as the choice moves. Measured again
// from their own widths (the old one dropped first), so that a change of
// language can make them narrower too.
import { nextTick, ref } from 'vue'

export function useEqualWidths(selector: string) {
  const row = ref<HTMLElement>()
  const width = ref<string>()
  async function measure() {
    width.value = undefined
    await nextTick()
    const widths = [...(row.value?.querySelectorAll<HTMLElement>(selector) ?? [])].map((b) => b.offsetWidth)
    const widest = Math.max(0, ...widths)
    if (widest > 0) width.value = `${widest}px`
  }
  return { row, width, measure }
}

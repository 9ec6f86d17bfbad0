// The kit's dialog with the keyboard focus where typing is expected. The kit
// focuses its close button once a dialog has appeared, after anything its
// content did on mount, unless an element carries `autofocus`; so, as the
// dialog starts to appear, the field that should have the focus gets that
// mark: the one its content marked already, otherwise the first usable field.
// A dialog without a field keeps the kit's choice. Escape, the close button
// and the focus going back to the opener stay the kit's.
import { defineComponent, h, mergeProps, useId } from 'vue'
import Dialog from 'primevue/dialog'

const FIELDS = 'input, textarea, select, [role="combobox"]'
// What the kit draws for screen readers and its focus trap's edges.
const UNSEEN = '[hidden], [aria-hidden="true"], .p-hidden-accessible, [data-p-hidden-accessible="true"]'

function usable(el: HTMLElement) {
  if (el instanceof HTMLInputElement && el.type === 'hidden') return false
  if (el.matches(':disabled, [readonly], [aria-disabled="true"]') || el.tabIndex < 0) return false
  return el.closest(UNSEEN) === null
}

// The element a dialog's panel should focus: its marked field, else its first usable field.
export function dialogFocusTarget(panel: ParentNode): HTMLElement | null {
  const marked = panel.querySelector<HTMLElement>('[autofocus]')
  if (marked) return marked
  for (const el of panel.querySelectorAll<HTMLElement>(FIELDS)) if (usable(el)) return el
  return null
}

const AppDialog = defineComponent({
  name: 'AppDialog',
  inheritAttrs: false,
  setup(_, { attrs, slots }) {
    const scope = useId()
    // The kit emits `show` as the panel starts to appear, with its content mounted.
    function mark() {
      const panel = document.querySelector(`[data-focus-scope="${scope}"]`)
      const target = panel && dialogFocusTarget(panel)
      if (target && !target.hasAttribute('autofocus')) target.setAttribute('autofocus', '')
    }
    return () => h(Dialog, mergeProps(attrs, { 'data-focus-scope': scope, onShow: mark }), slots)
  },
})

export default AppDialog as unknown as typeof Dialog

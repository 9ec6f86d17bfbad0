// The kit's editable select as the connection page's environments field: the
// list opens only when an entry begins with the typed text (the kit opens it
// on every key and the page would close it again, a mount and an unmount of
// the list per key); while it is open, a key scrolls it only when the focused
// option changed (the kit scrolls on every change of the value, and each
// scroll lays the whole page out); and it opens above the field, where it
// covers no button below it. Everything else is the kit's.
import Select from 'primevue/select'

// Room kept between the list and the field.
const GAP = 2

interface SelectState {
  d_value: unknown
  options: unknown[] | undefined
  overlay: HTMLElement | null
  overlayVisible: boolean
  focusedOptionIndex: number
  // The option the list was last scrolled to while open.
  scrolledTo?: number
  $el: HTMLElement
  $refs: { focusInput?: HTMLElement }
  getOptionLabel(option: unknown): string
  hide(isFocus?: boolean): void
}

// Typed text that begins no entry's label: the list would only say it has
// nothing, and cover what is below it.
function unmatched(s: SelectState) {
  const text = s.d_value
  if (typeof text !== 'string' || text === '') return false
  const typed = text.toLocaleLowerCase()
  return !(s.options ?? []).some((o) => s.getOptionLabel(o).toLocaleLowerCase().startsWith(typed))
}

const kit = (Select as unknown as { methods: Record<string, (this: SelectState, ...a: unknown[]) => void> })
  .methods

export default {
  // The kit's name: its theme, pass-through and data attributes go by it.
  name: 'Select',
  extends: Select,
  // The kit's ripple directive on each option writes the kit's style sheet
  // again on every update, which restyles the whole page on every key while
  // the list is open; the ripple is off in this application anyway.
  directives: { ripple: {} },
  methods: {
    show(this: SelectState, ...args: unknown[]) {
      if (unmatched(this)) {
        // A press on the dropdown button still gives the field the focus.
        if (args[0]) this.$refs.focusInput?.focus()
        return
      }
      this.scrolledTo = undefined
      kit.show!.apply(this, args)
    },
    scrollInView(this: SelectState, index = -1) {
      const to = index !== -1 ? index : this.focusedOptionIndex
      if (this.overlayVisible && to === this.scrolledTo) return
      this.scrolledTo = to
      kit.scrollInView!.call(this, index)
    },
    onEditableInput(this: SelectState, event: unknown) {
      kit.onEditableInput!.call(this, event)
      if (this.overlayVisible && unmatched(this)) this.hide()
    },
    // Above the field and as wide as it. The page's card holds the logo and
    // the heading above the field, more than the list's height.
    alignOverlay(this: SelectState) {
      const overlay = this.overlay
      if (!overlay) return
      const field = this.$el.getBoundingClientRect()
      overlay.style.minWidth = `${this.$el.offsetWidth}px`
      overlay.style.insetInlineStart = `${field.left + window.scrollX}px`
      overlay.style.top = `${Math.max(0, field.top + window.scrollY - overlay.offsetHeight - GAP)}px`
      overlay.style.transformOrigin = 'bottom'
    },
  },
} as unknown as typeof Select

// The kit's dialog with the keyboard focus where typing is expected, given
// once and never taken back. The kit focuses its close button once a dialog
// has finished appearing, unless an element carries `autofocus`; that is late
// on a slow machine, after a quick user may have clicked another field and
// typed. So the field that should have the focus (the one its content marked,
// otherwise the first usable field) gets it as soon as the dialog starts to
// appear, and from then on the `autofocus` mark follows the focus inside the
// panel: the kit's late focus lands where the focus already is. A dialog
// without a field keeps the kit's choice unless the user chose first. A key
// typed before the dialog started to appear (and handled late by a busy
// engine) was meant for what was focused then, never for the dialog. Escape,
// the close button and the focus going back to the opener stay the kit's.
//
// A busy engine can also hand a key typed just after a press into a field to
// the page before the press: the key lands in the field focused until then.
// So a press into a field moves there what keys typed after it put into
// another field (characters and Backspace; an Enter or Escape has acted).
import { defineComponent, h, mergeProps, onBeforeUnmount, useId } from 'vue'
import Dialog from 'primevue/dialog'
import { caretField, isTypingKey, typeInto } from '@/shared/keys'

const FIELDS = 'input, textarea, select, [role="combobox"]'
// What the kit draws for screen readers and its focus trap's edges.
const UNSEEN = '[hidden], [aria-hidden="true"], .p-hidden-accessible, [data-p-hidden-accessible="true"]'
const TRAP_EDGE = '[data-p-hidden-focusable="true"]'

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

// Leaves `el` the panel's one `autofocus` mark, the one the kit's late focus goes to.
function markOnly(panel: Element, el: HTMLElement) {
  for (const other of panel.querySelectorAll('[autofocus]'))
    if (other !== el) other.removeAttribute('autofocus')
  if (!el.hasAttribute('autofocus')) el.setAttribute('autofocus', '')
}

// A typing key that reached a field of the panel, with the field's text and
// caret before it.
interface Typed {
  event: KeyboardEvent
  field: HTMLInputElement | HTMLTextAreaElement
  value: string
  start: number
  end: number
}
// A press reaches the page at most a moment after the keys typed after it.
const TYPED_KEPT = 32

function restore(t: Typed) {
  t.field.value = t.value
  t.field.setSelectionRange(t.start, t.end)
  t.field.dispatchEvent(new Event('input', { bubbles: true }))
}

const AppDialog = defineComponent({
  name: 'AppDialog',
  inheritAttrs: false,
  setup(_, { attrs, slots }) {
    const scope = useId()
    let panel: HTMLElement | null = null
    let shownAt = 0

    // The focus moved inside the panel (by the user, or by the first focus below).
    function followed(event: Event) {
      const el = event.target
      if (panel && el instanceof HTMLElement && !el.matches(TRAP_EDGE)) markOnly(panel, el)
    }
    let typed: Typed[] = []
    // A key typed before the dialog started to appear is dropped; a typing key
    // into a field is kept for a press handled after it.
    function keyed(event: KeyboardEvent) {
      if (event.timeStamp < shownAt) {
        event.preventDefault()
        event.stopPropagation()
        return
      }
      const field = caretField(event.target)
      if (!field || !isTypingKey(event)) return
      typed.push({ event, field, value: field.value, start: field.selectionStart!, end: field.selectionEnd! })
      if (typed.length > TYPED_KEPT) typed.shift()
    }
    // The keys typed after this press that went into another field, handed
    // over before it, go into the pressed field instead, in their order.
    function pressed(event: MouseEvent) {
      const field = caretField(event.target)
      const late = typed.filter((t) => t.event.timeStamp > event.timeStamp && !t.event.defaultPrevented)
      typed = []
      if (event.button !== 0 || !field || !usable(field)) return
      const moved = late.filter((t) => t.field !== field)
      if (moved.length === 0) return
      // Each other field as it was before its first moved key.
      for (const t of moved.filter((t, i) => moved.findIndex((o) => o.field === t.field) === i)) restore(t)
      // The press's focus is given here, before the keys still to come; the
      // caret is where the field last had it.
      event.preventDefault()
      field.focus()
      for (const t of moved)
        if (typeInto(field, t.event.key)) field.dispatchEvent(new Event('input', { bubbles: true }))
    }
    function release() {
      panel?.removeEventListener('focusin', followed)
      panel?.removeEventListener('keydown', keyed, true)
      panel?.removeEventListener('mousedown', pressed, true)
      panel = null
      typed = []
    }

    // The kit emits `show` as the panel starts to appear, with its content
    // mounted, and only then takes the opener as the element to give the focus
    // back to: so the field is focused just after, not within, this handler.
    function shown() {
      release()
      panel = document.querySelector<HTMLElement>(`[data-focus-scope="${scope}"]`)
      if (!panel) return
      shownAt = performance.now()
      panel.addEventListener('focusin', followed)
      panel.addEventListener('keydown', keyed, true)
      panel.addEventListener('mousedown', pressed, true)
      const target = dialogFocusTarget(panel)
      if (!target) return
      markOnly(panel, target)
      // Nobody can have chosen anything else within this task.
      const opened = panel
      queueMicrotask(() => {
        if (panel === opened && target.isConnected) target.focus()
      })
    }
    onBeforeUnmount(release)
    return () =>
      h(Dialog, mergeProps(attrs, { 'data-focus-scope': scope, onShow: shown, onAfterHide: release }), slots)
  },
})

export default AppDialog as unknown as typeof Dialog

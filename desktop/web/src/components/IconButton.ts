// A button that shows only an icon: its one label is both the tooltip and the
// accessible name, so the two never drift apart. The kit's round text button
// by default, outlined on request, or a bare <button> whose look the caller's
// class gives. Everything else (data-*, aria-*, class, disabled, listeners)
// falls through to the button element.
import { defineComponent, h, mergeProps, withDirectives, type Component, type PropType } from 'vue'
import Button from 'primevue/button'
import Tooltip from 'primevue/tooltip'

export type TipSide = 'top' | 'bottom' | 'left' | 'right'
type Severity = 'secondary' | 'success' | 'info' | 'warn' | 'help' | 'danger' | 'contrast'

export default defineComponent({
  name: 'IconButton',
  inheritAttrs: false,
  props: {
    icon: { type: [Object, Function] as PropType<Component>, required: true },
    label: { type: String, required: true },
    // The icon's size: pixels, or a CSS length drawn as its width and height.
    size: { type: [Number, String], default: 16 },
    severity: { type: String as PropType<Severity>, default: undefined },
    // The kit's spinner in place of the icon; a bare button spins its icon and is disabled.
    busy: { type: Boolean, default: undefined },
    // Where the tooltip opens; `false` for a button with its name alone.
    tip: { type: [String, Boolean] as PropType<TipSide | false>, default: 'top' },
    small: Boolean,
    outlined: Boolean,
    bare: Boolean,
  },
  setup(props, { attrs }) {
    function icon(spin = false) {
      const size =
        typeof props.size === 'number'
          ? { size: props.size }
          : { style: { width: props.size, height: props.size } }
      return h(props.icon, spin ? { class: 'pi-spin', ...size } : size)
    }
    function button() {
      const own = { 'aria-label': props.label }
      if (props.bare) {
        // The caller's class first, where a hand-written button has it.
        const { class: look, ...rest } = attrs
        const busy = props.busy === undefined ? {} : { disabled: props.busy }
        return h('button', mergeProps({ class: look }, own, busy, rest), [icon(props.busy)])
      }
      const look = props.outlined ? { outlined: true } : { text: true, rounded: true }
      return h(
        Button,
        mergeProps(
          { ...look, severity: props.severity, size: props.small ? 'small' : undefined, loading: props.busy },
          own,
          attrs,
        ),
        { icon: () => icon() },
      )
    }
    return () =>
      props.tip === false
        ? button()
        : withDirectives(button(), [[Tooltip, props.label, undefined, { [props.tip]: true }]])
  },
})

// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, withDirectives, type VNode } from 'vue'
import { enableAutoUnmount, mount } from '@vue/test-utils'
import PrimeVue from 'primevue/config'
import Button from 'primevue/button'
import Tooltip from 'primevue/tooltip'
import { Lock, LockOpen, Plus, RefreshCw, Trash2 } from '@lucide/vue'
import IconButton from './IconButton'

enableAutoUnmount(afterEach)

const render = (draw: () => VNode) =>
  mount(defineComponent({ render: draw }), { global: { plugins: [PrimeVue] } }).html()

const tip = (node: VNode, label: string, side = 'top') =>
  withDirectives(node, [[Tooltip, label, undefined, { [side]: true }]])

// Each case: the button as the pages wrote it by hand, and the same through IconButton.
const cases: [string, () => VNode, () => VNode][] = [
  [
    'a round text button with its data attribute',
    () =>
      tip(
        h(
          Button,
          { text: true, rounded: true, 'aria-label': 'Add', 'data-add': '' },
          { icon: () => h(Plus, { size: 18 }) },
        ),
        'Add',
      ),
    () => h(IconButton, { icon: Plus, label: 'Add', size: 18, 'data-add': '' }),
  ],
  [
    'a danger button, small, its tooltip to the left',
    () =>
      tip(
        h(
          Button,
          {
            rounded: true,
            text: true,
            severity: 'danger',
            size: 'small',
            'aria-label': 'Delete',
            'data-remove': '',
          },
          { icon: () => h(Trash2, { size: 14 }) },
        ),
        'Delete',
        'left',
      ),
    () =>
      h(IconButton, {
        icon: Trash2,
        label: 'Delete',
        size: 14,
        severity: 'danger',
        small: true,
        tip: 'left',
        'data-remove': '',
      }),
  ],
  [
    'a busy button with the spinner',
    () =>
      tip(
        h(
          Button,
          { text: true, rounded: true, 'aria-label': 'Lock', loading: true, 'data-lock': 'open' },
          { icon: () => h(Lock, { size: 16 }) },
        ),
        'Lock',
      ),
    () => h(IconButton, { icon: Lock, label: 'Lock', busy: true, 'data-lock': 'open' }),
  ],
  [
    'an outlined secondary button with an icon sized in rem',
    () =>
      tip(
        h(
          Button,
          { severity: 'secondary', outlined: true, 'aria-label': 'Copy', 'data-copy': '' },
          { icon: () => h(LockOpen, { style: 'width: 1rem; height: 1rem' }) },
        ),
        'Copy',
      ),
    () =>
      h(IconButton, {
        icon: LockOpen,
        label: 'Copy',
        size: '1rem',
        severity: 'secondary',
        outlined: true,
        'data-copy': '',
      }),
  ],
  [
    'a button without a tooltip',
    () =>
      h(
        Button,
        { text: true, rounded: true, 'aria-label': 'Edit', 'data-edit': '' },
        { icon: () => h(Plus, { size: 16 }) },
      ),
    () => h(IconButton, { icon: Plus, label: 'Edit', tip: false, 'data-edit': '' }),
  ],
  [
    'a bare button with its class and state',
    () =>
      tip(
        h(
          'button',
          {
            class: ['icon-bt tool', { on: true }],
            'aria-label': 'Grid',
            'aria-pressed': true,
            'data-layout': 'grid',
          },
          [h(Plus, { style: 'width: 1.25rem; height: 1.25rem' })],
        ),
        'Grid',
      ),
    () =>
      h(IconButton, {
        icon: Plus,
        label: 'Grid',
        size: '1.25rem',
        bare: true,
        class: ['icon-bt tool', { on: true }],
        'aria-pressed': true,
        'data-layout': 'grid',
      }),
  ],
  [
    'a busy bare button, its icon spinning, disabled',
    () =>
      tip(
        h('button', { class: 'small-bt', 'aria-label': 'Refresh', disabled: true }, [
          h(RefreshCw, { class: { 'pi-spin': true }, style: 'width: 0.875rem; height: 0.875rem' }),
        ]),
        'Refresh',
      ),
    () =>
      h(IconButton, {
        icon: RefreshCw,
        label: 'Refresh',
        size: '0.875rem',
        bare: true,
        busy: true,
        class: 'small-bt',
      }),
  ],
]

describe('IconButton', () => {
  it.each(cases)('%s: drawn as by hand', (_, byHand, through) => {
    expect(render(through)).toBe(render(byHand))
  })

  it('names the button and passes its listeners through', async () => {
    const run = vi.fn()
    const w = mount(IconButton, {
      props: { icon: Plus, label: 'Add' },
      attrs: { onClick: run },
      global: { plugins: [PrimeVue] },
    })
    expect(w.find('button').attributes('aria-label')).toBe('Add')
    await w.find('button').trigger('click')
    expect(run).toHaveBeenCalledTimes(1)
  })
})

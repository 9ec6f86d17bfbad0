// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import PanelResizer from './PanelResizer.vue'

function resizer(width: number, grow: 1 | -1, bounds: [number, number]) {
  return mount(PanelResizer, { props: { width, grow, controls: 'panel', bounds: () => bounds } })
}

describe('the panel resizer', () => {
  it.each([
    { grow: 1, key: 'ArrowRight', width: 256, want: 272 },
    { grow: 1, key: 'ArrowLeft', width: 256, want: 240 },
    { grow: -1, key: 'ArrowLeft', width: 288, want: 304 },
    { grow: -1, key: 'ArrowRight', width: 288, want: 272 },
    { grow: 1, key: 'ArrowLeft', width: 160, want: 150 },
    { grow: 1, key: 'ArrowRight', width: 395, want: 400 },
  ] as const)(
    'moves a panel of $width with $key (grow $grow) to $want',
    async ({ grow, key, width, want }) => {
      const w = resizer(width, grow, [150, 400])
      await w.trigger('keydown', { key })
      expect(w.emitted('update:width')).toEqual([[want]])
    },
  )

  it('ignores other keys and says where it stands', async () => {
    const w = resizer(256, 1, [150, 400])
    await w.trigger('keydown', { key: 'Enter' })
    expect(w.emitted('update:width')).toBeUndefined()
    expect([
      w.attributes('role'),
      w.attributes('aria-valuenow'),
      w.attributes('aria-valuemin'),
      w.attributes('aria-valuemax'),
    ]).toEqual(['separator', '256', '150', '400'])
  })

  it('follows the pointer within the bounds taken at the press, until released', async () => {
    const w = resizer(256, -1, [150, 300])
    await w.trigger('pointerdown', { button: 0, clientX: 500 })
    window.dispatchEvent(new MouseEvent('pointermove', { clientX: 480 }))
    window.dispatchEvent(new MouseEvent('pointermove', { clientX: 100 }))
    window.dispatchEvent(new MouseEvent('pointerup', { clientX: 100 }))
    window.dispatchEvent(new MouseEvent('pointermove', { clientX: 900 }))
    expect(w.emitted('update:width')).toEqual([[276], [300]])
    expect(w.emitted('dragging')).toEqual([[true], [false]])
  })

  it('counts in its own unit: a percentage of a 400px row moves 2 a key and follows the pointer', async () => {
    const w = mount(PanelResizer, {
      props: { width: 75, grow: 1, step: 2, unit: () => 4, bounds: () => [40, 90], line: true },
    })
    await w.trigger('keydown', { key: 'ArrowLeft' })
    await w.trigger('pointerdown', { button: 0, clientX: 300 })
    window.dispatchEvent(new MouseEvent('pointermove', { clientX: 342 }))
    window.dispatchEvent(new MouseEvent('pointermove', { clientX: 500 }))
    window.dispatchEvent(new MouseEvent('pointerup', { clientX: 500 }))
    expect(w.emitted('update:width')).toEqual([[73], [85.5], [90]])
    expect([w.classes('line'), w.attributes('aria-valuenow'), w.attributes('aria-controls')]).toEqual([
      true,
      '75',
      undefined,
    ])
  })
})

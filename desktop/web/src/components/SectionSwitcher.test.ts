// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest'
import { defineComponent, h, ref } from 'vue'
import { enableAutoUnmount } from '@vue/test-utils'
import { Palette, Server, SlidersHorizontal } from '@lucide/vue'
import { setLanguage, translate, type CatalogueKey } from '@/i18n'
import { mountWith } from '@/testing/mount'
import { eventually } from '@/testing/wait'
import SectionSwitcher from './SectionSwitcher.vue'

enableAutoUnmount(afterEach)

const SECTIONS: { id: string; icon: typeof Palette; key: CatalogueKey }[] = [
  { id: 'general', icon: SlidersHorizontal, key: 'settings.tabs.general.title' },
  { id: 'ui', icon: Palette, key: 'settings.tabs.ui.title' },
  { id: 'envs', icon: Server, key: 'settings.tabs.envs.title' },
]

// The page's side: it holds the choice and shows it.
async function open(props: { tabs?: boolean } = {}) {
  const Host = defineComponent({
    setup() {
      const chosen = ref('general')
      return () =>
        h('div', { 'data-chosen': chosen.value }, [
          h(SectionSwitcher, {
            sections: SECTIONS,
            modelValue: chosen.value,
            'onUpdate:modelValue': (v: string) => (chosen.value = v),
            ...props,
          }),
        ])
    },
  })
  return (await mountWith(Host)).wrapper
}

const buttons = () => [...document.querySelectorAll<HTMLButtonElement>('button')]

describe('the section switcher', () => {
  it.each([
    ['sections', false, 'data-section', 'aria-pressed', null],
    ['tabs', true, 'data-tab', 'aria-selected', 'tablist'],
  ])(
    'as %s marks each button and the chosen one, and a press moves the choice',
    async (_, tabs, id, mark, rowRole) => {
      const w = await open({ tabs })
      expect(buttons().map((b) => b.textContent?.trim())).toEqual(SECTIONS.map((s) => translate(s.key)))
      expect(buttons().map((b) => [b.getAttribute(id), b.getAttribute(mark)])).toEqual([
        ['general', 'true'],
        ['ui', 'false'],
        ['envs', 'false'],
      ])
      expect(document.querySelector('.section-switcher')!.getAttribute('role')).toBe(rowRole)
      expect(buttons().every((b) => b.getAttribute('role') === (tabs ? 'tab' : null))).toBe(true)

      await w.find(`[${id}="envs"]`).trigger('click')
      expect(w.find('[data-chosen]').attributes('data-chosen')).toBe('envs')
      expect(buttons().map((b) => b.getAttribute(mark))).toEqual(['false', 'false', 'true'])
    },
  )

  it('makes every button as wide as the widest once shown and again in another language', async () => {
    // happy-dom lays nothing out: a button is as wide as ten pixels a letter.
    const own = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'offsetWidth')
    Object.defineProperty(HTMLElement.prototype, 'offsetWidth', {
      configurable: true,
      get(this: HTMLElement) {
        return this.tagName === 'BUTTON' ? (this.textContent?.trim().length ?? 0) * 10 : 0
      },
    })
    try {
      await open()
      const widest = () => Math.max(...SECTIONS.map((s) => translate(s.key).length * 10))
      const wide = widest()
      await eventually(() =>
        expect(buttons().map((b) => b.style.minWidth)).toEqual(SECTIONS.map(() => `${wide}px`)),
      )
      // Another language: measured again from the new texts, narrower or wider.
      await setLanguage('de')
      const wideDe = widest()
      expect(wideDe).not.toBe(wide)
      await eventually(() =>
        expect(buttons().map((b) => b.style.minWidth)).toEqual(SECTIONS.map(() => `${wideDe}px`)),
      )
    } finally {
      await setLanguage('en')
      if (own) Object.defineProperty(HTMLElement.prototype, 'offsetWidth', own)
      else delete (HTMLElement.prototype as { offsetWidth?: number }).offsetWidth
    }
  })
})

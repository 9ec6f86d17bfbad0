// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest'
import { defineComponent, h, ref } from 'vue'
import Toast from 'primevue/toast'
import type { LogicBlockDescriptor } from '@/api/records'
import { FakeCommandError } from '@/bridge'
import { setLanguage } from '@/i18n'
import { BlockNodeConverter, type LogicNode } from '@/logic/converters'
import { flush, mountWith } from '@/testing/mount'
import { eventually } from '@/testing/wait'
import BlockSidePanel from './BlockSidePanel.vue'

const descriptor: LogicBlockDescriptor = {
  id: { provider: 'Local', name: 'Delay', version: 3 },
  name: 'Delay',
  group: 'process',
  inputs: [{ id: 'in', abbrev: 'IN', type: 'BOOLEAN', default: '' }],
  outputs: [{ id: 'out', abbrev: 'Q', type: 'BOOLEAN', default: '' }],
  config: [],
  state: [],
  locales: {
    en: {
      description: 'Waits',
      inputs: [{ id: 'in', name: 'Input', description: 'What is delayed' }],
      outputs: [{ id: 'out', name: 'Output', description: 'Delayed' }],
      config: [],
      state: [],
    },
    de: {
      description: 'Wartet',
      inputs: [{ id: 'in', name: 'Eingang', description: 'Was verzögert wird' }],
      outputs: [],
      config: [],
      state: [],
    },
  },
}
const node: LogicNode = BlockNodeConverter.getInstance().convert(
  {
    block: { id: 'b1', descriptor_id: descriptor.id!, group: 'process', name: 'Hall' },
    group_id: 'r1',
    pos_x: 0,
    pos_y: 0,
  },
  [],
  [descriptor],
)

// The page's side: the selection it hands to the panel.
const selection = ref<{
  node: LogicNode | null
  descriptor: LogicBlockDescriptor | null
  linkSelected: boolean
}>({ node: null, descriptor: null, linkSelected: false })
const Page = defineComponent({
  render: () => [h(BlockSidePanel, { ...selection.value }), h(Toast)],
})

async function open(handlers: Record<string, (a: unknown) => unknown> = {}) {
  const { wrapper } = await mountWith(Page, handlers)
  return wrapper
}
const title = () => document.querySelector('.panel-title')!.textContent
const pressed = () =>
  [...document.querySelectorAll('[data-mode]')].map(
    (b) => `${b.getAttribute('data-mode')}:${b.getAttribute('aria-pressed')}`,
  )
const click = async (css: string) => {
  ;(document.querySelector(css) as HTMLElement).click()
  await flush()
}

afterEach(async () => {
  selection.value = { node: null, descriptor: null, linkSelected: false }
  await setLanguage('en')
  document.body.innerHTML = ''
})

describe('block side panel', () => {
  it('opens on Properties and keeps the chosen mode across selections', async () => {
    await open()
    expect(title()).toBe('Properties')
    expect(pressed()).toEqual(['properties:true', 'info:false'])
    await click('[data-mode="info"]')
    expect(title()).toBe('info')
    expect(pressed()).toEqual(['properties:false', 'info:true'])
    selection.value = { node, descriptor, linkSelected: false }
    await flush()
    selection.value = { node: null, descriptor: null, linkSelected: false }
    await flush()
    expect(title()).toBe('info')
  })

  it('shows the form for a block, "Connection" alone for a link, and the placeholder for neither', async () => {
    await open()
    expect(document.querySelector('[data-view="properties"]')!.textContent).toContain(
      'Select a block to display its details',
    )
    selection.value = { node: null, descriptor: null, linkSelected: true }
    await flush()
    expect(document.querySelector('[data-view="properties"]')!.textContent!.trim()).toBe('Connection')
    selection.value = { node, descriptor, linkSelected: true }
    await flush()
    expect(document.querySelector('[data-props-title]')!.textContent).toBe('Hall')
    // Another block replaces the form's contents.
    selection.value = {
      node: { ...node, id: 'b2', data: { ...node.data, name: 'Porch' } },
      descriptor,
      linkSelected: false,
    }
    await flush()
    expect(document.querySelector('[data-props-title]')!.textContent).toBe('Porch')
    // A block whose type is unknown shows nothing.
    selection.value = { node, descriptor: null, linkSelected: false }
    await flush()
    expect(document.querySelector('[data-view="properties"]')!.textContent!.trim()).toBe('')
  })

  it.each([
    ['en', 'Waits', 'Input', 'What is delayed'],
    ['de', 'Wartet', 'Eingang', 'Was verzögert wird'],
    ['pl', 'Waits', 'Input', 'What is delayed'],
  ] as const)('shows the type information in %s', async (lang, description, inputName, inputDescription) => {
    await setLanguage(lang)
    selection.value = { node, descriptor, linkSelected: false }
    await open()
    await click('[data-mode="info"]')
    expect(document.querySelector('[data-provider]')!.textContent).toBe('Local')
    expect(document.querySelector('[data-version]')!.textContent).toBe('3')
    expect(document.querySelector('[data-description]')!.textContent).toBe(description)
    const item = document.querySelector('[data-terminals="inputs"] li')!
    expect(item.querySelector('[data-pc-name="tag"]')!.textContent).toBe('IN')
    expect(item.querySelector('.terminal-name')!.textContent).toBe(`- ${inputName}`)
    expect(item.querySelector('.terminal-description')!.textContent!.trim()).toBe(inputDescription)
  })

  it('shows the placeholder in Info without a type', async () => {
    await open()
    await click('[data-mode="info"]')
    expect(document.querySelector('[data-view="info"]')!.textContent).toContain(
      'Select a block to display its details',
    )
  })

  it('opens the type script read-only, titled by the type, and toasts a failure', async () => {
    const asked: unknown[] = []
    let fail = false
    selection.value = { node, descriptor, linkSelected: false }
    await open({
      logic_get_script_code: (a) => {
        asked.push(a)
        if (fail) throw new FakeCommandError({ kind: 'command', message: 'no script' })
        return 'fn main() {}'
      },
    })
    await click('[data-mode="info"]')
    expect(document.querySelector('[data-code]')!.getAttribute('aria-label')).toBe('Source code')
    await click('[data-code]')
    await eventually(() => expect(document.querySelector('[data-code-dialog]')).not.toBeNull())
    const dialog = document.querySelector('[data-code-dialog]') as HTMLElement
    expect(asked).toEqual([{ id: { provider: 'Local', name: 'Delay', version: 3 } }])
    expect(dialog.textContent).toContain('Delay')
    await eventually(() => expect(dialog.querySelector('.cm-content')!.textContent).toContain('fn main() {}'))
    expect(dialog.querySelector('[aria-readonly="true"]')).not.toBeNull()
    fail = true
    ;(
      dialog.querySelector('[data-pc-name="pcclosebutton"], button[aria-label="Close"]') as HTMLElement | null
    )?.click()
    await click('[data-code]')
    await eventually(() => expect(document.body.textContent).toContain('no script'))
  })
})

// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest'
import { nextTick } from 'vue'
import { enableAutoUnmount, mount } from '@vue/test-utils'
import { EditorView } from '@codemirror/view'
import { darkFlag } from '@/shared/theme'
import ScriptViewer from './ScriptViewer.vue'

enableAutoUnmount(afterEach)
afterEach(() => {
  darkFlag.value = false
})

function show(props: Record<string, unknown> = {}) {
  return mount(ScriptViewer, { props, attachTo: document.body })
}

function editorOf(w: ReturnType<typeof show>) {
  const view = EditorView.findFromDOM(w.find('.cm-editor').element as HTMLElement)
  if (!view) throw new Error('no editor')
  return view
}

const typeInto = (view: EditorView, text: string) =>
  view.dispatch({ changes: { from: view.state.doc.length, insert: text }, userEvent: 'input.type' })

const press = (key: string, mods: { ctrlKey?: boolean; metaKey?: boolean } = { ctrlKey: true }) => {
  const e = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...mods })
  document.body.dispatchEvent(e)
  return e.defaultPrevented
}

const fontSizeOf = (w: ReturnType<typeof show>) =>
  Number(w.find('.script-viewer').attributes('data-font-size'))

describe('ScriptViewer text', () => {
  it('shows the code, sends its first copy, then every change of an editable viewer', async () => {
    const w = show({ code: 'fn a', readOnly: false })
    const view = editorOf(w)
    expect(view.state.doc.toString()).toBe('fn a')
    expect(w.emitted('update:code')).toEqual([['fn a']])
    typeInto(view, '()')
    typeInto(view, ' {}')
    expect(w.emitted('update:code')).toEqual([['fn a'], ['fn a()'], ['fn a() {}']])
  })

  it('an absent code shows and sends the empty text', () => {
    const w = show()
    expect(editorOf(w).state.doc.toString()).toBe('')
    expect(w.emitted('update:code')).toEqual([['']])
  })

  it('replaces its text with a code property that differs, and not with one equal to it', async () => {
    const w = show({ code: 'a', readOnly: false })
    const view = editorOf(w)
    typeInto(view, 'b')
    const before = view.state
    // The parent's copy of what was typed changes nothing.
    await w.setProps({ code: 'ab' })
    expect(view.state).toBe(before)
    // Cleared by the parent.
    await w.setProps({ code: '' })
    expect(view.state.doc.toString()).toBe('')
    expect(w.emitted('update:code')!.at(-1)).toEqual([''])
    // The text that differs now is the old property's value.
    await w.setProps({ code: 'a' })
    expect(view.state.doc.toString()).toBe('a')
  })

  it('read-only: sends the first copy only, keeps typing out, and still follows the property', async () => {
    const w = show({ code: 'x' })
    const view = editorOf(w)
    expect(view.state.readOnly).toBe(true)
    expect(w.find('.cm-content').attributes('aria-readonly')).toBe('true')
    await w.setProps({ code: 'y' })
    expect(view.state.doc.toString()).toBe('y')
    expect(w.emitted('update:code')).toEqual([['x']])
  })

  it('takes its aria-label from its user', async () => {
    const w = show({ ariaLabel: 'Script' })
    expect(w.find('.cm-content').attributes('aria-label')).toBe('Script')
    await w.setProps({ ariaLabel: 'Other' })
    expect(w.find('.cm-content').attributes('aria-label')).toBe('Other')
  })

  it('binds no Tab, so the focus can leave', () => {
    const w = show({ readOnly: false })
    const e = new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true })
    w.find('.cm-content').element.dispatchEvent(e)
    expect(e.defaultPrevented).toBe(false)
    expect(editorOf(w).state.doc.toString()).toBe('')
  })
})

describe('ScriptViewer font-size keys', () => {
  it('walks 14 up to 32 and down to 8, suppressing the keys even at a limit', async () => {
    const w = show()
    expect(fontSizeOf(w)).toBe(14)
    expect(press('=')).toBe(true)
    await nextTick()
    expect(fontSizeOf(w)).toBe(15)
    for (let i = 0; i < 20; i++) expect(press('+')).toBe(true)
    await nextTick()
    expect(fontSizeOf(w)).toBe(32)
    for (let i = 0; i < 30; i++) expect(press('-', { metaKey: true })).toBe(true)
    await nextTick()
    expect(fontSizeOf(w)).toBe(8)
    expect(press('-')).toBe(true)
  })

  it('reaches the editor at once', async () => {
    const w = show()
    press('+')
    await nextTick()
    const scroller = w.find('.cm-scroller').element as HTMLElement
    expect(getComputedStyle(scroller).fontSize).toBe('15px')
  })

  it.each<[string, { ctrlKey?: boolean; metaKey?: boolean; altKey?: boolean }]>([
    ['=', {}],
    ['+', { altKey: true }],
    ['0', { ctrlKey: true }],
    ['_', { ctrlKey: true }],
  ])('leaves %j with %j alone', async (key, mods) => {
    const w = show()
    expect(press(key, mods)).toBe(false)
    await nextTick()
    expect(fontSizeOf(w)).toBe(14)
  })

  it('each viewer has its own size, and a removed one stops listening', async () => {
    const a = show()
    press('+')
    const b = show()
    press('+')
    await nextTick()
    expect([fontSizeOf(a), fontSizeOf(b)]).toEqual([16, 15])
    b.unmount()
    expect(press('-')).toBe(true)
    a.unmount()
    expect(press('-')).toBe(false)
  })
})

describe('ScriptViewer theme', () => {
  it.each([
    [false, 'qlng-theme', '#fcfcfc'],
    [true, 'qlng-theme-dark', '#09090b'],
  ])(
    'dark %s when shown picks %s (background %s) and keeps it after a switch',
    async (dark, name, background) => {
      darkFlag.value = dark
      await nextTick()
      const w = show()
      expect(w.find('.cm-editor').attributes('data-theme')).toBe(name)
      expect(getComputedStyle(w.find('.cm-editor').element).backgroundColor).toBe(background)
      darkFlag.value = !dark
      await nextTick()
      expect(w.find('.cm-editor').attributes('data-theme')).toBe(name)
      // Shown again, it follows the appearance of that moment.
      w.unmount()
      const again = show()
      expect(again.find('.cm-editor').attributes('data-theme')).not.toBe(name)
    },
  )
})

// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest'
import { defineComponent, h, nextTick, ref, type VNode } from 'vue'
import { enableAutoUnmount } from '@vue/test-utils'
import InputText from 'primevue/inputtext'
import Password from 'primevue/password'
import Select from 'primevue/select'
import Dialog from './AppDialog'
import { mountWith } from '@/testing/mount'
import { dialogShown, keyAt, pressAt } from '@/testing/dom'
import { eventually } from '@/testing/wait'

enableAutoUnmount(afterEach)

const field = (id: string, extra: Record<string, unknown> = {}) => h('input', { id, ...extra })

// An opener button and a dialog holding `content`, opened with the opener focused;
// `show` counts the dialog's own show events, which the focus must not take away.
async function opened(content: () => VNode[], dialog: Record<string, unknown> = {}) {
  const visible = ref(false)
  const shows = ref(0)
  const Host = defineComponent(() => () => [
    h('button', { id: 'opener', onClick: () => (visible.value = true) }, 'open'),
    h(
      Dialog,
      {
        visible: visible.value,
        'onUpdate:visible': (v: boolean) => (visible.value = v),
        modal: true,
        header: 'Test',
        onShow: () => shows.value++,
        ...dialog,
      },
      { default: content },
    ),
  ])
  // The kit moves the focus in the hooks of its panel's transition, which the test kit would stub.
  await mountWith(Host, {}, '/modules', { global: { stubs: { transition: false } } })
  const opener = document.getElementById('opener')!
  opener.focus()
  opener.click()
  await nextTick()
  await dialogShown()
  return { visible, shows, opener }
}

const focusedId = () => (document.activeElement as HTMLElement | null)?.id ?? ''

describe('the dialog', () => {
  it.each([
    ['the field its content marks', () => [field('a'), field('b', { autofocus: true })], 'b'],
    ['the first field when none is marked', () => [field('a'), field('b')], 'a'],
    [
      'the first field it can type in, past disabled, read-only and hidden ones',
      () => [
        field('hidden', { type: 'hidden' }),
        field('off', { disabled: true }),
        field('fixed', { readonly: true }),
        h('div', { 'aria-hidden': 'true' }, [field('unseen')]),
        h('textarea', { id: 'text' }),
      ],
      'text',
    ],
    [
      "a kit field's own input",
      () => [
        h(Select, { labelId: 'choice', options: ['x'] }),
        h(Password, { inputId: 'secret', inputProps: { autofocus: true } }),
      ],
      'secret',
    ],
    ['a select when it comes first', () => [h(Select, { labelId: 'choice', options: ['x'] })], 'choice'],
    ['a text field of the kit', () => [h('p', 'text'), h(InputText, { id: 'kit' })], 'kit'],
  ])('opens with the focus in %s', async (_name, content, want) => {
    const { shows } = await opened(content)
    expect(focusedId()).toBe(want)
    expect(shows.value).toBe(1)
  })

  // The user clicks another element a moment after the dialog started to
  // appear, before the kit's own focus at the end of its transition.
  it.each([
    ['a second field', () => [field('a'), field('b')], 'b'],
    ['a field past the marked one', () => [field('a', { autofocus: true }), field('b'), field('c')], 'c'],
    [
      'a button where the kit would focus its close button',
      () => [h('p', 'text'), h('button', { id: 'b' })],
      'b',
    ],
  ])('keeps the focus where the user put it while appearing: %s', async (_name, content, chosen) => {
    let stillAppearing = false
    const { opener } = await opened(content, {
      onShow: () =>
        setTimeout(() => {
          stillAppearing = /enter/.test(document.querySelector('[role="dialog"]')!.className)
          document.getElementById(chosen)!.focus()
        }),
    })
    expect(stillAppearing).toBe(true)
    expect(focusedId()).toBe(chosen)
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', code: 'Escape', bubbles: true }))
    await eventually(() => expect(focusedId()).toBe(opener.id))
  })

  it('keeps the kit focusing its close button when it holds no field', async () => {
    await opened(() => [h('p', 'nothing to type')])
    expect(document.activeElement?.closest('[role="dialog"]')).not.toBeNull()
    expect(document.activeElement?.tagName).toBe('BUTTON')
  })

  it.each([
    ['closes on Escape and gives the focus back to its opener', {}, false],
    ['ignores Escape when told to', { closeOnEscape: false, closable: false }, true],
  ])('%s', async (_name, props, stays) => {
    const { visible } = await opened(() => [field('a')], props)
    expect(focusedId()).toBe('a')
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', code: 'Escape', bubbles: true }))
    await nextTick()
    expect(visible.value).toBe(stays)
    if (!stays) await eventually(() => expect(focusedId()).toBe('opener'))
  })
})

// A busy engine hands the page a key typed just after a press into a field
// before that press: the key lands in the field focused until then, and the
// press moves it. [name, keys with their times after the press, the field
// pressed, what the two fields then hold]
describe('a press into a field handed over after keys typed after it', () => {
  it.each<[string, [string, number][], string, [string, string]]>([
    [
      'moves the characters and Backspace typed after it, in their order',
      [
        ['a', -2],
        ['b', 1],
        ['c', 2],
        ['Backspace', 3],
        ['d', 4],
      ],
      'b',
      ['a', 'bd'],
    ],
    [
      'leaves the keys typed before it',
      [
        ['a', -2],
        ['b', -1],
      ],
      'b',
      ['ab', ''],
    ],
    [
      'moves no Enter, which has acted',
      [
        ['Enter', 1],
        ['b', 2],
      ],
      'b',
      ['', 'b'],
    ],
    [
      'moves no key the field refused',
      [
        ['1', 1],
        ['b', 2],
      ],
      'b',
      ['', 'b'],
    ],
    ['moves nothing when pressed into the field the keys went to', [['b', 1]], 'a', ['b', '']],
  ])('%s', async (_name, keys, pressed, want) => {
    const refuseDigits = (e: KeyboardEvent) => /\d/.test(e.key) && e.preventDefault()
    await opened(() => [field('a', { onKeydown: refuseDigits }), field('b')])
    expect(focusedId()).toBe('a')
    const t = performance.now() + 10
    for (const [key, ms] of keys) keyAt(key, t + ms)
    pressAt(document.getElementById(pressed)!, t)
    expect(focusedId()).toBe(pressed)
    const value = (id: string) => (document.getElementById(id) as HTMLInputElement).value
    expect([value('a'), value('b')]).toEqual(want)
    // What follows goes on where the press put the focus.
    keyAt('z', t + 10)
    expect(value(pressed)).toBe(`${want[pressed === 'a' ? 0 : 1]}z`)
  })
})

// A dialog taken from the kit directly would open on its close button again.
it('is the only dialog the pages and components use', () => {
  const sources = import.meta.glob<string>(['/src/**/*.{vue,ts}', '!/src/**/*.test.ts'], {
    query: '?raw',
    import: 'default',
    eager: true,
  })
  const using = (text: string) => Object.keys(sources).filter((f) => sources[f]!.includes(text))
  expect(using("from 'primevue/dialog'")).toEqual(['/src/components/AppDialog.ts'])
  // The block editor's item dialogs reach it through their shared StepDialog.
  expect(using("from '@/components/AppDialog'")).toContain('/src/components/beditor/StepDialog.vue')
  expect(using("from '@/components/AppDialog'").length).toBeGreaterThan(15)
})

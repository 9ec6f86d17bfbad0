// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { enableAutoUnmount } from '@vue/test-utils'
import { defineComponent, h, nextTick } from 'vue'
import type { LogicGroup } from '@/api/records'
import { type Language, setLanguage } from '@/i18n'
import { resetSharedState } from '@/shared/state'
import { dialogShown } from '@/testing/dom'
import { mountWith } from '@/testing/mount'
import { eventually } from '@/testing/wait'
import Dialog from '@/components/AppDialog'
import GroupsEditor from './GroupsEditor.vue'

enableAutoUnmount(afterEach)

const room = (id: string, name: string): LogicGroup => ({ id, name, create_date: '', blocks: [] })
const shown = () => [...document.querySelectorAll('[data-room]')].map((r) => r.getAttribute('data-room'))

beforeEach(async () => {
  resetSharedState()
  await setLanguage('en')
})

describe('the rooms dialog', () => {
  it('says so when there are no rooms', async () => {
    await mountWith(GroupsEditor, { logic_get_rooms: () => '[]' }, '/logic')
    await eventually(() => expect(document.body.textContent).toContain('No groups defined'))
  })

  it.each<[Language, string]>([
    ['en', 'Add a group'],
    ['de', 'Gruppe hinzufügen'],
    ['pl', 'Dodaj grupę'],
  ])('names its plus button for what it adds (%s)', async (lang, name) => {
    await setLanguage(lang)
    await mountWith(GroupsEditor, { logic_get_rooms: () => '[]' }, '/logic')
    expect(document.querySelector('[data-action="add-group"]')?.getAttribute('aria-label')).toBe(name)
  })

  it('searches names without regard to case, trimmed, and focuses the search at once', async () => {
    // In its dialog, as the page shows it: the dialog gives the focus once it has appeared.
    const InDialog = defineComponent(
      () => () =>
        h(Dialog, { visible: true, modal: true, header: 'Groups' }, { default: () => h(GroupsEditor) }),
    )
    await mountWith(
      InDialog,
      {
        logic_get_rooms: () =>
          JSON.stringify([room('a', 'Garage'), room('b', 'Hall'), room('c', 'Upper GARDEN')]),
      },
      '/logic',
      { global: { stubs: { transition: false } } },
    )
    await eventually(() => expect(shown()).toEqual(['Garage', 'Hall', 'Upper GARDEN']))
    await dialogShown()
    const field = document.querySelector<HTMLInputElement>('[data-groups-editor] [data-search]')!
    expect(document.activeElement).toBe(field)
    field.value = '  gar '
    field.dispatchEvent(new Event('input'))
    await nextTick()
    expect(shown()).toEqual(['Garage', 'Upper GARDEN'])
  })
})

// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { enableAutoUnmount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h, nextTick } from 'vue'
import Toast from 'primevue/toast'
import { FakeCommandError, type FakeHandler, type FakeTransport } from '@/bridge'
import type { OperationMode, Schedule } from '@/api/records'
import { setLanguage } from '@/i18n'
import { resetSharedState } from '@/shared/state'
import { buttonNamed } from '@/testing/dom'
import { flush, mountWith } from '@/testing/mount'
import { eventually } from '@/testing/wait'
import { argsOf } from '@/testing/calls'
import LogicConfigsPage from './LogicConfigsPage.vue'

enableAutoUnmount(afterEach)

const problem = {
  kind: 'problem',
  message: { type: 'about:blank', title: 'Bad Request', status: 400, instance: 9, code: -8 },
}
const fails =
  (e: unknown): FakeHandler =>
  () => {
    throw new FakeCommandError(e)
  }

function fixtures() {
  const modes: OperationMode[] = [
    { i: 1, n: 'Home' },
    { i: 2, n: 'Away' },
    { i: 0, n: 'Night' },
  ]
  const schedules: Schedule[] = [
    {
      i: 1,
      t: 0,
      n: 'Heating',
      v: 200,
      m: [1, 0],
      e: [{ i: 7, m: 1, st: 3600, et: 7200, a: false, t: 1, v: 215 }],
    },
    { i: 2, t: 1, n: 'Garden lights', v: 0, m: [2], e: [] },
    { i: 3, t: 5, n: 'Odd', v: 0, m: [], e: [{ i: 9, m: 1, st: 0, et: 60, a: false, t: 1, v: 0 }] },
  ]
  return { modes, schedules }
}

const WithToasts = defineComponent({ render: () => [h(LogicConfigsPage), h(Toast)] })

async function page(extra: Record<string, FakeHandler> = {}) {
  const data = fixtures()
  const mounted = await mountWith(
    WithToasts,
    {
      logic_config_get_modes: () => data.modes.map((m) => ({ ...m })),
      logic_config_get_schedules: () => structuredClone(data.schedules),
      logic_config_add_mode: () => null,
      logic_config_add_schedule: () => null,
      logic_config_update_mode_name: () => null,
      logic_config_delete_mode: () => null,
      logic_config_delete_schedule: () => null,
      logic_config_update_schedule: () => null,
      logic_scheduled_exec_reset: () => null,
      ...extra,
    },
    '/logic_configs',
  )
  await eventually(() => expect(mounted.wrapper.find('[data-table="schedules"]').exists()).toBe(true))
  return { ...mounted, data }
}

const sent = argsOf
const rows = (w: VueWrapper) => w.findAll('tbody tr').map((r) => r.findAll('td').map((c) => c.text()))
const body = () => document.body.textContent ?? ''
const dialog = (name: string) => document.body.querySelector<HTMLElement>(`[data-dialog="${name}"]`)
const section = (w: VueWrapper, id: string) => w.find(`[data-section="${id}"]`).trigger('click')

async function typeInto(el: HTMLInputElement, value: string) {
  el.value = value
  el.dispatchEvent(new Event('input'))
  await nextTick()
}

beforeEach(async () => {
  resetSharedState()
  await setLanguage('en')
})

describe('the lists', () => {
  it('load together, sorted by name, with the type of each schedule', async () => {
    const { wrapper, transport } = await page()
    expect(
      transport.calls
        .slice(0, 2)
        .map((c) => c.command)
        .sort(),
    ).toEqual(['logic_config_get_modes', 'logic_config_get_schedules'])
    expect(rows(wrapper).map((r) => r.slice(0, 2))).toEqual([
      ['Garden lights', 'On/Off'],
      ['Heating', 'Climate'],
      ['Odd', ''],
    ])
    expect(wrapper.find('[data-section="schedules"]').attributes('aria-pressed')).toBe('true')
    await section(wrapper, 'modes')
    expect(rows(wrapper).map((r) => r[0])).toEqual(['Away', 'Home', 'Night'])
    expect(wrapper.find('[data-section="modes"]').attributes('aria-pressed')).toBe('true')
  })

  it('search is case-sensitive, per section, and the tag counts the whole list', async () => {
    const { wrapper } = await page()
    await wrapper.find('[data-search]').setValue('heat')
    expect(wrapper.find('[data-empty]').exists()).toBe(true)
    expect(wrapper.find('[data-empty-add]').text()).toBe('Add schedule')
    expect(wrapper.find('[data-count]').text()).toBe('3')
    await wrapper.find('[data-search]').setValue('Heat')
    expect(rows(wrapper).map((r) => r[0])).toEqual(['Heating'])
    await section(wrapper, 'modes')
    expect((wrapper.find('[data-search]').element as HTMLInputElement).value).toBe('')
    expect(rows(wrapper)).toHaveLength(3)
    await section(wrapper, 'schedules')
    expect((wrapper.find('[data-search]').element as HTMLInputElement).value).toBe('Heat')
  })

  it('a failed load keeps the previous records and shows the error', async () => {
    const { wrapper, transport } = await page()
    transport.handle('logic_config_get_schedules', fails(problem))
    await wrapper.find('[data-refresh]').trigger('click')
    await eventually(() => expect(body()).toContain('Request body is invalid'))
    expect(rows(wrapper)).toHaveLength(3)
  })
})

describe('the new dialogs', () => {
  async function openNewMode(w: VueWrapper) {
    await section(w, 'modes')
    await w.find('[data-add]').trigger('click')
    await eventually(() => expect(dialog('new-mode')).not.toBeNull())
    return dialog('new-mode')!.querySelector<HTMLInputElement>('[data-name]')!
  }
  const submit = async () => {
    dialog('new-mode')!.querySelector('form')!.dispatchEvent(new Event('submit'))
    await flush()
  }

  it.each([
    ['an empty name', '', true, ''],
    ['an exact duplicate', 'Home', true, 'mode already exists'],
    ['another case', 'home', false, ''],
    ['a trailing blank', 'Home ', false, ''],
  ])('%s', async (_name, typed, refused, error) => {
    const { wrapper, transport } = await page()
    const input = await openNewMode(wrapper)
    await typeInto(input, typed)
    await submit()
    expect(sent(transport, 'logic_config_add_mode')).toEqual(refused ? [] : [{ name: typed }])
    if (refused) {
      expect(dialog('new-mode')!.querySelector('[data-error]')?.textContent ?? '').toBe(error)
      expect(input.getAttribute('aria-invalid')).toBe('true')
    } else {
      await eventually(() => expect(dialog('new-mode')).toBeNull())
      await eventually(() => expect(sent(transport, 'logic_config_get_modes')).toHaveLength(2))
    }
  })

  it('a failed add keeps the dialog and its name, and reloads nothing', async () => {
    const { wrapper, transport } = await page({ logic_config_add_mode: fails(problem) })
    const input = await openNewMode(wrapper)
    await typeInto(input, 'Holiday')
    await submit()
    await eventually(() => expect(body()).toContain('Request body is invalid'))
    expect(dialog('new-mode')).not.toBeNull()
    expect(input.value).toBe('Holiday')
    expect(sent(transport, 'logic_config_get_modes')).toHaveLength(1)
  })

  it('a new schedule is sent with its type and value 0, and the dialog opens reset', async () => {
    const { wrapper, transport } = await page()
    await wrapper.find('[data-add]').trigger('click')
    await eventually(() => expect(dialog('new-schedule')).not.toBeNull())
    await typeInto(dialog('new-schedule')!.querySelector<HTMLInputElement>('[data-name]')!, 'Porch')
    const select = wrapper.findComponent({ name: 'Select' })
    select.vm.$emit('update:modelValue', 1)
    await nextTick()
    dialog('new-schedule')!.querySelector('form')!.dispatchEvent(new Event('submit'))
    await eventually(() =>
      expect(sent(transport, 'logic_config_add_schedule')).toEqual([
        { scheduleType: 1, name: 'Porch', value: 0 },
      ]),
    )
    await eventually(() => expect(dialog('new-schedule')).toBeNull())
    await wrapper.find('[data-add]').trigger('click')
    await eventually(() => expect(dialog('new-schedule')).not.toBeNull())
    expect(dialog('new-schedule')!.querySelector<HTMLInputElement>('[data-name]')!.value).toBe('')
  })
})

describe('renaming and deleting', () => {
  it('a rename shows the new name without a reload', async () => {
    const { wrapper, transport } = await page()
    await section(wrapper, 'modes')
    await wrapper.findAll('[data-edit]')[1]!.trigger('click')
    await eventually(() => expect(dialog('rename')).not.toBeNull())
    const editable = wrapper.findComponent({ name: 'EditableText' })
    editable.vm.$emit('onSave', 'House')
    await eventually(() => expect(rows(wrapper).map((r) => r[0])).toContain('House'))
    expect(sent(transport, 'logic_config_update_mode_name')).toEqual([{ id: 1, name: 'House' }])
    expect(sent(transport, 'logic_config_get_modes')).toHaveLength(1)
  })

  it('deleting a mode leaves the schedules alone', async () => {
    const { wrapper, transport } = await page()
    await section(wrapper, 'modes')
    await wrapper.findAll('[data-delete]')[0]!.trigger('click')
    await eventually(() => expect(body()).toContain('Are you sure you want to delete this operation mode?'))
    buttonNamed('Delete')!.click()
    await eventually(() => expect(rows(wrapper).map((r) => r[0])).toEqual(['Home', 'Night']))
    expect(sent(transport, 'logic_config_delete_mode')).toEqual([{ id: 2 }])
    expect(sent(transport, 'logic_config_get_schedules')).toHaveLength(1)
    await section(wrapper, 'schedules')
    expect(rows(wrapper)).toHaveLength(3)
  })

  it('a failed delete changes nothing', async () => {
    const { wrapper } = await page({
      logic_config_delete_schedule: fails({ kind: 'other', message: 'not connected' }),
    })
    await wrapper.findAll('[data-delete]')[0]!.trigger('click')
    await eventually(() => expect(body()).toContain('Are you sure you want to delete this schedule?'))
    buttonNamed('Delete')!.click()
    await eventually(() => expect(body()).toContain('not connected'))
    expect(rows(wrapper)).toHaveLength(3)
  })
})

describe('the schedule editor', () => {
  async function openEditor(w: VueWrapper, name: string) {
    const row = w.findAll('tbody tr').find((r) => r.find('td').text() === name)!
    await row.find('[data-edit]').trigger('click')
    await eventually(() => expect(dialog('schedule-editor')).not.toBeNull())
    await flush()
    return dialog('schedule-editor')!
  }
  const items = (root: HTMLElement) => [...root.querySelectorAll<HTMLElement>('.schedule-item')]
  const cell = (root: HTMLElement, row: number, k: number) =>
    root.querySelector<HTMLElement>(`[data-row="${row}"] [data-cell="${k}"]`)!
  const mouse = (el: Element, type: string, clientX = 0) =>
    el.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, clientX }))
  async function draw(root: HTMLElement, row: number, from: number, to: number) {
    mouse(cell(root, row, from), 'mousedown', from * 40 + 5)
    const surface = root.querySelector('.scheduler-body')!
    mouse(surface, 'mousemove', to * 40 + 5)
    mouse(surface, 'mouseup', to * 40 + 5)
    await flush()
  }
  async function save(transport: FakeTransport) {
    buttonNamed('Save')!.click()
    await eventually(() => expect(sent(transport, 'logic_config_update_schedule')).toHaveLength(1))
    return (sent(transport, 'logic_config_update_schedule')[0] as { schedule: Schedule }).schedule
  }

  it('is headed by the schedule and its type, with rows of its known modes', async () => {
    const { wrapper } = await page()
    const root = await openEditor(wrapper, 'Heating')
    expect(body()).toContain('Schedule edit - Heating (Climate)')
    expect([...root.querySelectorAll('.label-cell')].map((c) => c.textContent)).toEqual([
      'Operation mode',
      'Home',
      'Night',
    ])
    expect(root.querySelectorAll('.axis-cell')).toHaveLength(24)
    expect(
      items(root).map((b) => [b.getAttribute('aria-label'), b.className.includes('schedule-bg-color-1')]),
    ).toEqual([['Comfort, 01:00–02:00', true]])
  })

  it('a schedule without modes shows the placeholder and saves no modes and no entries', async () => {
    const { wrapper, transport } = await page()
    const root = await openEditor(wrapper, 'Odd')
    expect(root.querySelector('[data-no-modes]')?.textContent).toContain(
      'Please select at least one operation mode',
    )
    expect(body()).toContain('Schedule edit - Odd ()')
    expect(await save(transport)).toEqual({ i: 3, t: 5, n: 'Odd', v: 0, m: [], e: [] })
  })

  it('saves the drawn entry, reloads, closes and then resets the loop', async () => {
    const { wrapper, transport } = await page()
    const root = await openEditor(wrapper, 'Heating')
    await draw(root, 1, 5, 3)
    const schedule = await save(transport)
    expect(schedule).toEqual({
      i: 1,
      t: 0,
      n: 'Heating',
      v: 200,
      m: [1, 0],
      e: [
        { i: 7, m: 1, st: 3600, et: 7200, a: false, t: 1, v: 215 },
        { m: 0, st: 10800, et: 21600, a: false, t: 1, v: 0 },
      ],
    })
    await eventually(() => expect(sent(transport, 'logic_scheduled_exec_reset')).toHaveLength(1))
    const order = transport.calls
      .map((c) => c.command)
      .filter(
        (c) =>
          c.startsWith('logic_config_update') ||
          c === 'logic_config_get_schedules' ||
          c === 'logic_scheduled_exec_reset',
      )
    expect(order).toEqual([
      'logic_config_get_schedules',
      'logic_config_update_schedule',
      'logic_config_get_schedules',
      'logic_scheduled_exec_reset',
    ])
    expect(dialog('schedule-editor')).toBeNull()
  })

  it('a failed update keeps the editor open and resets nothing', async () => {
    const { wrapper, transport } = await page({ logic_config_update_schedule: fails(problem) })
    const root = await openEditor(wrapper, 'Heating')
    await draw(root, 0, 2, 2)
    await save(transport)
    await eventually(() => expect(body()).toContain('Request body is invalid'))
    expect(dialog('schedule-editor')).not.toBeNull()
    expect(items(root)).toHaveLength(2)
    expect(sent(transport, 'logic_scheduled_exec_reset')).toEqual([])
    expect(sent(transport, 'logic_config_get_schedules')).toHaveLength(1)
  })

  it.each([
    ['On/Off', 'Garden lights', { value: 1, entryType: 1 }, 'On'],
    ['Climate', 'Heating', { value: 0, entryType: 1 }, 'Comfort'],
  ])('a new %s item', async (_type, name, meta, text) => {
    const { wrapper, transport } = await page()
    const root = await openEditor(wrapper, name)
    const before = items(root).length
    await draw(root, 0, 10, 10)
    const box = items(root)[before]!
    expect(box.className).toContain('schedule-bg-color-1')
    expect(box.getAttribute('aria-label')).toBe(`${text}, 10:00–11:00`)
    const saved = await save(transport)
    expect(saved.e.at(-1)).toMatchObject({ st: 36000, et: 39600, v: meta.value, t: meta.entryType, a: false })
    expect(saved.e.at(-1)).not.toHaveProperty('i')
  })

  it('with an item selected, a press on a cell or a click on the item only clears the selection', async () => {
    const { wrapper } = await page()
    const root = await openEditor(wrapper, 'Heating')
    items(root)[0]!.click()
    await flush()
    expect(items(root)[0]!.getAttribute('aria-pressed')).toBe('true')
    expect(root.querySelector('[data-start]')).not.toBeNull()
    await draw(root, 1, 4, 4)
    expect(items(root)).toHaveLength(1)
    expect(items(root)[0]!.getAttribute('aria-pressed')).toBe('false')
    items(root)[0]!.click()
    await flush()
    items(root)[0]!.click()
    await flush()
    expect(items(root)[0]!.getAttribute('aria-pressed')).toBe('false')
    await draw(root, 1, 4, 4)
    expect(items(root)).toHaveLength(2)
  })

  it('Delete removes the selected item unless it is typed into a field', async () => {
    const { wrapper } = await page()
    const root = await openEditor(wrapper, 'Garden lights')
    await draw(root, 0, 3, 3)
    items(root)[0]!.click()
    await flush()
    const value = root.querySelector<HTMLInputElement>('[data-value] input, input[data-value], #entry-value')!
    value.dispatchEvent(new KeyboardEvent('keydown', { key: 'Delete', bubbles: true }))
    await flush()
    expect(items(root)).toHaveLength(1)
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Backspace' }))
    await flush()
    expect(items(root)).toHaveLength(0)
  })

  it('choosing Protection turns the box to class 2 and its text to Protection', async () => {
    const { wrapper, transport } = await page()
    const root = await openEditor(wrapper, 'Heating')
    items(root)[0]!.click()
    await flush()
    const temperature = wrapper
      .findAllComponents({ name: 'Select' })
      .find((s) => s.attributes('data-temperature') !== undefined)!
    temperature.vm.$emit('update:modelValue', 2)
    await flush()
    expect(items(root)[0]!.className).toContain('schedule-bg-color-2')
    expect(items(root)[0]!.textContent).toContain('Protection')
    expect((await save(transport)).e[0]).toMatchObject({ i: 7, t: 2 })
  })

  it('a change of the chosen modes drops the items drawn since loading', async () => {
    const { wrapper, transport } = await page()
    const root = await openEditor(wrapper, 'Heating')
    await draw(root, 0, 8, 9)
    expect(items(root)).toHaveLength(2)
    const list = wrapper.findAllComponents({ name: 'Listbox' })[0]!
    list.vm.$emit('update:modelValue', [1, 0, 2])
    await flush()
    expect([...root.querySelectorAll('.label-cell')].map((c) => c.textContent)).toEqual([
      'Operation mode',
      'Home',
      'Night',
      'Away',
    ])
    expect(items(root)).toHaveLength(1)
    expect((await save(transport)).m).toEqual([1, 0, 2])
  })

  it('moves the selected item by a cell and its end by Shift', async () => {
    const { wrapper, transport } = await page()
    const root = await openEditor(wrapper, 'Heating')
    const box = items(root)[0]!
    box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    await flush()
    box.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }))
    await flush()
    items(root)[0]!.dispatchEvent(
      new KeyboardEvent('keydown', { key: 'ArrowRight', shiftKey: true, bubbles: true }),
    )
    await flush()
    expect(items(root)[0]!.getAttribute('aria-label')).toBe('Comfort, 02:00–04:00')
    expect((await save(transport)).e[0]).toMatchObject({ st: 7200, et: 14400 })
  })

  it('a row is one stop whose arrows walk the cells; Enter there makes a one-cell item', async () => {
    const { wrapper } = await page()
    const root = await openEditor(wrapper, 'Heating')
    const row = root.querySelector<HTMLElement>('[data-row="1"]')!
    row.dispatchEvent(new FocusEvent('focus'))
    for (const key of ['End', 'ArrowLeft', 'Enter'])
      row.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }))
    await flush()
    expect(items(root).map((b) => b.getAttribute('aria-label'))).toEqual([
      'Comfort, 01:00–02:00',
      'Comfort, 22:00–23:00',
    ])
  })

  it('keeps the chosen scale for the next editor', async () => {
    const { wrapper } = await page()
    await openEditor(wrapper, 'Heating')
    const scale = wrapper
      .findAllComponents({ name: 'Select' })
      .find((s) => s.attributes('data-scale') !== undefined)!
    scale.vm.$emit('update:modelValue', 0.25)
    await flush()
    expect(dialog('schedule-editor')!.querySelectorAll('.axis-cell')).toHaveLength(96)
    buttonNamed('Cancel')!.click()
    await eventually(() => expect(dialog('schedule-editor')).toBeNull())
    const root = await openEditor(wrapper, 'Garden lights')
    expect(root.querySelectorAll('.axis-cell')).toHaveLength(96)
  })
})

// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { enableAutoUnmount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import Toast from 'primevue/toast'
import Select from 'primevue/select'
import ToggleSwitch from 'primevue/toggleswitch'
import EditableText from '@/components/EditableText.vue'
import { FakeCommandError, type FakeHandler, type FakeTransport } from '@/bridge'
import type { HubServerInfo } from '@/api/records'
import { setLanguage } from '@/i18n'
import { resetSharedState, useSharedState } from '@/shared/state'
import { darkFlag } from '@/shared/theme'
import { buttonNamed } from '@/testing/dom'
import { flush, mountWith } from '@/testing/mount'
import SettingsPage from './SettingsPage.vue'
import { eventually } from '@/testing/wait'

enableAutoUnmount(afterEach)

function rejects(e: unknown): FakeHandler {
  return () => {
    throw new FakeCommandError(e)
  }
}
const hubs: HubServerInfo[] = [
  { address: '192.168.1.9', alias: 'Attic', id: 'qh-9', user: '' },
  { address: '192.168.1.10', alias: 'Living room', id: 'qh-10', user: 'admin' },
]
const LOADS = new Set([
  'current_connection_info',
  'settings_get_qhubs',
  'settings_get_font_size',
  'settings_get_data_dir',
  'settings_get_logger_verbose',
  'settings_get_lang',
  'settings_get_blocks_dir',
])

function base(extra: Record<string, FakeHandler> = {}): Record<string, FakeHandler> {
  return {
    current_connection_info: () => 'Living room (192.168.1.10)',
    settings_get_qhubs: () => hubs.map((x) => ({ ...x })),
    settings_get_font_size: () => '16px',
    settings_get_data_dir: () => '/home/anna/.local/share/quenoly',
    settings_get_logger_verbose: () => true,
    settings_get_lang: () => 'en',
    settings_get_blocks_dir: () => '/home/anna/blocks',
    'plugin:path|resolve_directory': () => '/home/anna/Downloads',
    ...extra,
  }
}

const WithToasts = defineComponent({ render: () => [h(SettingsPage), h(Toast)] })

async function page(extra: Record<string, FakeHandler> = {}) {
  const mounted = await mountWith(WithToasts, base(extra), '/settings')
  await eventually(() =>
    expect(mounted.transport.calls.some((c) => c.command === 'settings_get_blocks_dir')).toBe(true),
  )
  await flush()
  return mounted
}

const changes = (t: FakeTransport) =>
  t.calls.filter((c) => !LOADS.has(c.command)).map((c) => [c.command, c.args])
const body = () => document.body.textContent ?? ''
const tab = async (w: VueWrapper, id: string) => {
  await w.find(`[data-tab="${id}"]`).trigger('click')
  await flush()
}
const pick = async (w: VueWrapper, selector: string, value: unknown) => {
  const select = w.findAllComponents(Select).find((s) => s.element.matches(selector))!
  select.vm.$emit('update:modelValue', value)
  await flush()
  await flush()
}

beforeEach(async () => {
  resetSharedState()
  localStorage.clear()
  darkFlag.value = false
  document.body.innerHTML = ''
  document.documentElement.style.fontSize = ''
  await setLanguage('en')
})

describe('settings page on entry', () => {
  it('shows the connection, the environments by address and the local values', async () => {
    const { wrapper } = await page()
    expect(wrapper.find('[data-connection]').text()).toBe('Living room (192.168.1.10)')
    expect(wrapper.find('[data-data-dir]').text()).toBe('/home/anna/.local/share/quenoly')
    expect(wrapper.find('[data-blocks-dir]').text()).toBe('/home/anna/blocks')
    expect(wrapper.findComponent(ToggleSwitch).props('modelValue')).toBe(true)
    await tab(wrapper, 'envs')
    expect(wrapper.find('[data-count]').text()).toBe('2')
    expect(wrapper.findAll('[data-envs] tbody tr').map((r) => r.find('td').text())).toEqual([
      '192.168.1.10',
      '192.168.1.9',
    ])
  })

  it('without a hub shows "-" and still loads the local values', async () => {
    const { wrapper } = await page({ current_connection_info: rejects('not connected') })
    expect(wrapper.find('[data-connection]').text()).toBe('-')
    expect(wrapper.find('[data-data-dir]').text()).toBe('/home/anna/.local/share/quenoly')
    expect(wrapper.findComponent(ToggleSwitch).props('modelValue')).toBe(true)
    await tab(wrapper, 'ui')
    expect(
      wrapper
        .findAllComponents(Select)
        .find((s) => s.element.matches('[data-font-size]'))!
        .props('modelValue'),
    ).toBe('16px')
  })

  it('with no environments shows the count 0 and the empty tile', async () => {
    const { wrapper } = await page({ settings_get_qhubs: () => [] })
    await tab(wrapper, 'envs')
    expect(wrapper.find('[data-count]').text()).toBe('0')
    expect(wrapper.find('[data-empty]').text()).toContain('No qhubs found')
  })
})

describe('settings page changes', () => {
  it.each([
    ['the mode already active', 'Light', [], ''],
    ['another mode', 'Dark', [['settings_update_mode', { mode: 'Dark' }]], ''],
  ])('appearance: %s', async (_n, mode, calls, text) => {
    useSharedState('mode').value = 'Light' as never
    const { wrapper, transport } = await page({ settings_update_mode: () => null })
    await tab(wrapper, 'ui')
    await pick(wrapper, '[data-mode]', mode)
    expect(changes(transport)).toEqual(calls)
    if (text) expect(body()).toContain(text)
    expect(document.documentElement.classList.contains('dark')).toBe(mode === 'Dark')
  })

  // Opened directly, the page has read no mode (the shared default is Light).
  it.each([
    [
      'a dark frame, no mode read',
      undefined,
      true,
      'Dark',
      'Light',
      [['settings_update_mode', { mode: 'Light' }]],
      false,
    ],
    [
      'a light frame, no mode read',
      undefined,
      false,
      'Light',
      'Dark',
      [['settings_update_mode', { mode: 'Dark' }]],
      true,
    ],
    ['a dark frame, mode Light read', 'Light', true, 'Dark', 'Dark', [], true],
    [
      'a dark frame, mode System read',
      'System',
      true,
      'System',
      'Light',
      [['settings_update_mode', { mode: 'Light' }]],
      false,
    ],
  ])('appearance shown with %s', async (_n, read, dark, shown, choose, calls, darkAfter) => {
    if (read) useSharedState('mode').value = read as never
    darkFlag.value = dark
    const { wrapper, transport } = await page({ settings_update_mode: () => null })
    await tab(wrapper, 'ui')
    const select = wrapper.findAllComponents(Select).find((s) => s.element.matches('[data-mode]'))!
    expect(select.props('modelValue')).toBe(shown)
    await pick(wrapper, '[data-mode]', choose)
    expect(changes(transport)).toEqual(calls)
    expect(document.documentElement.classList.contains('dark')).toBe(darkAfter)
  })

  it('a failing mode store shows "Mode update fail"', async () => {
    useSharedState('mode').value = 'Light' as never
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const { wrapper } = await page({ settings_update_mode: rejects('store locked') })
    await tab(wrapper, 'ui')
    await pick(wrapper, '[data-mode]', 'Dark')
    expect(body()).toContain('Mode update fail')
    expect(body()).toContain('store locked')
  })

  it('the font size changes on screen even when storing it fails', async () => {
    const { wrapper, transport } = await page({ settings_update_font_size: rejects('store locked') })
    await tab(wrapper, 'ui')
    await pick(wrapper, '[data-font-size]', '18px')
    expect(changes(transport)).toEqual([['settings_update_font_size', { size: '18px' }]])
    expect(document.documentElement.style.fontSize).toBe('18px')
    expect(body()).not.toContain('store locked')
  })

  it.each([
    ['stores the language', () => null, 'Einstellungen', ''],
    [
      'keeps the language shown when storing fails',
      rejects('store locked'),
      'Einstellungen',
      'Language update failed',
    ],
  ])('language: %s', async (_n, handler, title, text) => {
    const { wrapper, transport } = await page({ settings_update_lang: handler })
    await tab(wrapper, 'ui')
    await pick(wrapper, '[data-language]', 'de')
    // The German catalogue loads first.
    await eventually(() => expect(changes(transport)).toEqual([['settings_update_lang', { lang: 'de' }]]))
    await flush()
    expect(body()).toContain(title)
    if (text) await eventually(() => expect(body()).toContain(text))
  })

  it.each([
    ['stores the new state', () => null, false, ''],
    [
      'turns back with a toast when storing fails',
      rejects({ kind: 'other', message: 'logger busy' }),
      true,
      'logger busy',
    ],
  ])('debug logging %s', async (_n, handler, after, text) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const { wrapper, transport } = await page({ settings_update_logger_verbose: handler })
    wrapper.findComponent(ToggleSwitch).vm.$emit('update:modelValue', false)
    await flush()
    await flush()
    expect(changes(transport)).toEqual([['settings_update_logger_verbose', { verbose: false }]])
    expect(wrapper.findComponent(ToggleSwitch).props('modelValue')).toBe(after)
    if (text) expect(body()).toContain(text)
  })

  it('swatches are stored in the page only', async () => {
    const { wrapper, transport } = await page()
    await tab(wrapper, 'ui')
    await wrapper.find('[data-surface="navy"]').trigger('click')
    await wrapper.find('[data-accent="emerald"]').trigger('click')
    expect(changes(transport)).toEqual([])
    expect(
      ['theme-surface-id', 'theme-surface', 'theme-accent-id', 'theme-accent'].map((k) =>
        localStorage.getItem(k),
      ),
    ).toEqual(['navy', '#546b8c', 'emerald', '#10b981'])
    expect(wrapper.find('[data-surface="navy"]').classes()).toContain('selected')
  })

  it.each([
    ['unchanged', 'Attic', []],
    ['changed only by blanks', '  Attic ', []],
    [
      'renamed',
      ' Loft ',
      [['settings_update_qhub', { qhub: { address: '192.168.1.9', alias: 'Loft', id: 'qh-9', user: '' } }]],
    ],
  ])('alias %s', async (_n, alias, calls) => {
    const { wrapper, transport } = await page({ settings_update_qhub: () => null })
    await tab(wrapper, 'envs')
    const editor = wrapper.findAllComponents(EditableText).find((e) => e.props('text') === 'Attic')!
    editor.vm.$emit('onSave', alias)
    await flush()
    expect(changes(transport)).toEqual(calls)
  })

  it('a failed rename keeps the row and says "Alias update failed"', async () => {
    const { wrapper } = await page({ settings_update_qhub: rejects('store locked') })
    await tab(wrapper, 'envs')
    wrapper.findAllComponents(EditableText)[1]!.vm.$emit('onSave', 'Loft')
    await flush()
    expect(body()).toContain('Alias update failed')
    expect(wrapper.findAllComponents(EditableText).map((e) => e.props('text'))).toEqual([
      'Living room',
      'Attic',
    ])
  })

  it.each([
    ['accepted', () => null, ['192.168.1.9'], ''],
    ['failing', rejects('store locked'), ['192.168.1.10', '192.168.1.9'], 'QHub delete fail'],
  ])('deleting an environment, %s', async (_n, handler, left, text) => {
    const { wrapper, transport } = await page({ settings_delete_qhub: handler })
    await tab(wrapper, 'envs')
    await wrapper.find('[data-delete]').trigger('click')
    await flush()
    expect(body()).toContain('Are you sure you want to delete this record?')
    const accept = buttonNamed('Delete')!
    accept.click()
    await flush()
    await flush()
    expect(changes(transport)).toEqual([['settings_delete_qhub', { qhub: hubs[1] }]])
    expect(wrapper.findAll('[data-envs] tbody tr').map((r) => r.find('td').text())).toEqual(left)
    if (text) expect(body()).toContain(text)
  })
})

describe('settings page files and store', () => {
  it.each([
    ['archive', '[data-archive]', 'plugin:dialog|save'],
    ['restore', '[data-restore]', 'plugin:dialog|open'],
    ['blocks folder', '[data-blocks-dir-button]', 'plugin:dialog|open'],
  ])('a cancelled %s dialog calls nothing', async (_n, button, dialog) => {
    const { wrapper, transport } = await page({ [dialog]: () => null })
    await wrapper.find(button).trigger('click')
    await flush()
    await flush()
    expect(
      changes(transport)
        .map((c) => c[0])
        .filter((c) => c !== 'plugin:path|resolve_directory'),
    ).toEqual([dialog])
  })

  it('archives to the chosen file with the default in the download folder', async () => {
    const { wrapper, transport } = await page({
      'plugin:dialog|save': () => '/tmp/backup.json',
      settings_export_storage: () => '{"k":"v"}',
      'plugin:fs|write_text_file': () => null,
    })
    await wrapper.find('[data-archive]').trigger('click')
    await eventually(() => expect(body()).toContain('QHub configuration save successfully'))
    expect(changes(transport)).toEqual([
      ['plugin:path|resolve_directory', { directory: 'download' }],
      ['plugin:dialog|save', { options: { defaultPath: '/home/anna/Downloads/quenoly_database.json' } }],
      ['settings_export_storage', {}],
      ['plugin:fs|write_text_file', { path: '/tmp/backup.json', contents: '{"k":"v"}' }],
    ])
  })

  it.each([
    ['the store cannot be read', { settings_export_storage: rejects('store locked') }, 'store locked'],
    [
      'the file cannot be written',
      { settings_export_storage: () => '{}', 'plugin:fs|write_text_file': rejects('disk full') },
      'disk full',
    ],
  ])('a failing archive says so when %s', async (_n, handlers, text) => {
    const { wrapper } = await page({ 'plugin:dialog|save': () => '/tmp/backup.json', ...handlers })
    await wrapper.find('[data-archive]').trigger('click')
    await eventually(() => expect(body()).toContain(text))
    expect(body()).toContain('Database export')
    expect(body()).not.toContain('QHub configuration save successfully')
  })

  it.each([
    [
      'restore, refused',
      '[data-restore]',
      'settings_import_storage',
      rejects('not an archive'),
      'not an archive',
      false,
    ],
    ['restore, accepted', '[data-restore]', 'settings_import_storage', () => new Promise(() => {}), '', true],
    ['clear, accepted', '[data-clear]', 'settings_clear_storage', () => new Promise(() => {}), '', true],
  ])('%s', async (_n, button, command, handler, text, waiting) => {
    const { wrapper, transport } = await page({
      'plugin:dialog|open': () => '/tmp/backup.json',
      'plugin:fs|read_text_file': () => '{"k":"v"}',
      [command]: handler,
    })
    await wrapper.find(button).trigger('click')
    await flush()
    await flush()
    const accept = buttonNamed('Accept')!
    accept.click()
    await flush()
    await flush()
    const sent = changes(transport).find((c) => c[0] === command)
    expect(sent?.[1]).toEqual(command === 'settings_import_storage' ? { data: '{"k":"v"}' } : {})
    expect(wrapper.find('[data-restarting]').exists()).toBe(waiting)
    if (text) expect(body()).toContain(text)
  })
})

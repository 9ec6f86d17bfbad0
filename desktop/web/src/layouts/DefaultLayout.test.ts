// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { enableAutoUnmount } from '@vue/test-utils'
import { FakeCommandError } from '@/bridge'
import { resetReconnectLoop } from '@/composables/useReconnect'
import { currentLanguage, setLanguage } from '@/i18n'
import { resetSharedState, useSharedState } from '@/shared/state'
import { flush, mountWith } from '@/testing/mount'
import DefaultLayout from './DefaultLayout.vue'
import { eventually } from '@/testing/wait'

enableAutoUnmount(afterEach)

function browser(languages: string[]) {
  Object.defineProperty(navigator, 'languages', { value: languages, configurable: true })
}

const types = [{ t: 1, name: 'QHub', id: 'qhub' }]
const fail = () => {
  throw new FakeCommandError('store unreadable')
}

beforeEach(async () => {
  resetSharedState()
  resetReconnectLoop()
  await setLanguage('en')
  delete (globalThis as { __QNLY_OS__?: unknown }).__QNLY_OS__
})

describe('default layout on mount', () => {
  it.each([
    ['a stored language wins over the browser', ['pl-PL'], () => 'de', () => types, 'de', types],
    ['no stored language: the browser language en or pl', ['pl-PL'], () => null, () => types, 'pl', types],
    ['a browser language de does not switch', ['de-DE'], () => null, () => types, 'en', types],
    ['a failing type list still lets the stored language apply', ['en-GB'], () => 'pl', fail, 'pl', []],
    ['a failing language read keeps the browser language', ['pl-PL'], fail, () => types, 'pl', types],
  ])('%s', async (_name, langs, getLang, getTypes, want, wantTypes) => {
    browser(langs)
    const { wrapper, transport } = await mountWith(DefaultLayout, {
      settings_get_lang: getLang,
      modules_get_types: getTypes,
    })
    // Marked ready only with the language and the module types in place.
    await eventually(() => expect(wrapper.find('.layout-default').attributes('data-ready')).toBeDefined())
    expect(currentLanguage()).toBe(want)
    expect(useSharedState('modules_type').value).toEqual(wantTypes)
    // The subscriptions come last, after the language switch.
    await eventually(() => expect(transport.listening('incident')).toBe(1))
    expect(transport.calls.map((c) => c.command).slice(0, 2)).toEqual([
      'settings_get_lang',
      'modules_get_types',
    ])
    expect(transport.listening('disconnected')).toBe(1)
    expect(transport.listening('incident')).toBe(1)
  })

  it('is marked ready only once it listens, so that no event is sent before it hears them', async () => {
    browser(['en-US'])
    let release = () => {}
    const held = new Promise<void>((r) => (release = r))
    let ids = 0
    const { wrapper, transport } = await mountWith(DefaultLayout, {
      settings_get_lang: () => null,
      modules_get_types: () => [],
      'plugin:event|listen': async () => {
        await held
        return ++ids
      },
    })
    const listens = () => transport.calls.filter((c) => c.command === 'plugin:event|listen').length
    await eventually(() => expect(listens()).toBe(2))
    await flush()
    expect(wrapper.find('.layout-default').attributes('data-ready')).toBeUndefined()
    release()
    await eventually(() => expect(wrapper.find('.layout-default').attributes('data-ready')).toBeDefined())
  })

  it('shows an incident as a toast for 4 seconds and drops the subscriptions on unmount', async () => {
    browser(['en-US'])
    const { wrapper, transport } = await mountWith(DefaultLayout, {
      settings_get_lang: () => null,
      modules_get_types: () => [],
    })
    await eventually(() => expect(transport.listening('incident')).toBe(1))
    transport.emit('incident', {
      severity: 'error',
      module: 'Boiler room',
      description: '<b>Overheat</b>',
      counter: 1,
      date: '',
    })
    await flush()
    expect(document.body.textContent).toContain('Boiler room')
    expect(document.body.textContent).toContain('<b>Overheat</b>')
    expect(document.body.querySelector('b')).toBeNull()
    const close = document.body.querySelector('[data-pc-section="closebutton"]')
    expect(close).not.toBeNull()
    expect(close!.hasAttribute('autofocus')).toBe(false)
    wrapper.unmount()
    await flush()
    expect(transport.listening('incident')).toBe(0)
    expect(transport.listening('disconnected')).toBe(0)
  })

  it('a lost connection opens the dialog; giving up disconnects and goes to "/"', async () => {
    browser(['en-US'])
    const { transport, router } = await mountWith(DefaultLayout, {
      settings_get_lang: () => null,
      modules_get_types: () => [],
      qhub_reconnect: () => new Promise(() => {}),
      qhub_disconnect: () => null,
    })
    await eventually(() => expect(transport.listening('disconnected')).toBe(1))
    transport.emit('disconnected', null)
    await flush()
    expect(document.body.textContent).toContain('Connection lost')
    expect(document.body.textContent).toContain('Reconnecting, please wait...')
    ;(document.body.querySelector('[data-give-up]') as HTMLButtonElement).click()
    await eventually(() => expect(router.currentRoute.value.path).toBe('/'))
    expect(transport.calls.some((c) => c.command === 'qhub_disconnect')).toBe(true)
  })

  it.each([
    ['linux', true],
    ['macos', false],
    [undefined, false],
  ])('on platform %j the custom title bar shows: %s', async (platform, shown) => {
    if (platform) (globalThis as { __QNLY_OS__?: unknown }).__QNLY_OS__ = { platform }
    const { wrapper } = await mountWith(DefaultLayout, {
      settings_get_lang: () => null,
      modules_get_types: () => [],
    })
    expect(wrapper.find('.title-bar').exists()).toBe(shown)
  })
})

// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { enableAutoUnmount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import Toast from 'primevue/toast'
import Select from 'primevue/select'
import { FakeCommandError, type FakeHandler, type FakeTransport } from '@/bridge'
import type { HubServerInfo } from '@/api/records'
import { resetSharedState, useSharedState } from '@/shared/state'
import { darkFlag } from '@/shared/theme'
import { clickAt, dialogShown, keyAt, pressAt } from '@/testing/dom'
import { flush, mountWith } from '@/testing/mount'
import IndexPage from './IndexPage.vue'
import { eventually } from '@/testing/wait'

enableAutoUnmount(afterEach)

const saved: HubServerInfo = { address: '192.168.1.5', alias: 'Living room', id: 'qh-1', user: 'admin' }
const cloud: HubServerInfo = { address: 'cloud', alias: 'Summer house', id: 'qh-2', user: 'anna' }
const named: HubServerInfo = { address: 'hub.local', alias: 'Attic', id: 'qh-3', user: '' }
const ENTRY = ['settings_get_mode', 'settings_get_qhubs', 'get_servers', 'settings_get_font_size']
const IGNORED = new Set([...ENTRY, 'plugin:event|listen', 'plugin:event|unlisten', 'current_qhub_id'])

// A handler that fails with this value.
function rejects(e: FakeCommandError): FakeHandler {
  return () => {
    throw e
  }
}

const problem401 = new FakeCommandError({ kind: 'problem', message: { status: 401, instance: 1, code: 0 } })

function base(extra: Record<string, FakeHandler> = {}): Record<string, FakeHandler> {
  return {
    settings_get_mode: () => 'Light',
    settings_get_qhubs: () => [saved, cloud, named],
    get_servers: () => [
      { host: 'h1', port: 443, address: '192.168.1.5', txt: ['did=other'] },
      { host: 'h2', port: 443, address: '192.168.1.7', txt: ['v=1', 'did=qh-7'] },
      { host: 'h3', port: 443, address: '192.168.1.8', txt: ['v=1'] },
    ],
    settings_get_font_size: () => '16px',
    current_qhub_id: () => ({ address: '', alias: '', id: 'qh-1', user: 'admin' }),
    ...extra,
  }
}

// The page with the toasts its layout gives it.
const WithToasts = defineComponent({ render: () => [h(IndexPage), h(Toast)] })

async function page(extra: Record<string, FakeHandler> = {}, options: Parameters<typeof mountWith>[3] = {}) {
  const mounted = await mountWith(WithToasts, base(extra), '/', options)
  await eventually(() => expect(mounted.transport.listening('mdns')).toBe(1))
  return mounted
}

function choose(w: VueWrapper, value: HubServerInfo | string | null) {
  w.findComponent(Select).vm.$emit('update:modelValue', value)
  return flush()
}

function commands(t: FakeTransport) {
  return t.calls.filter((c) => !IGNORED.has(c.command))
}

const body = () => document.body.textContent ?? ''
const click = async (selector: string) => {
  ;(document.body.querySelector(selector) as HTMLElement).click()
  await flush()
  await flush()
}
const signInShown = () => document.body.querySelector('#login-username') !== null
const tokenShown = () => document.body.querySelector('[data-token]') !== null

async function signInWith(username: string, password: string) {
  const user = document.body.querySelector<HTMLInputElement>('#login-username')!
  const pass = document.body.querySelector<HTMLInputElement>('#login-password')!
  user.value = username
  user.dispatchEvent(new Event('input'))
  pass.value = password
  pass.dispatchEvent(new Event('input'))
  await flush()
  pass.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
  await flush()
  await flush()
}

beforeEach(() => {
  resetSharedState()
  document.body.innerHTML = ''
  darkFlag.value = false
})

describe('connection page on entry', () => {
  it('lists saved, then discovered hubs by address, applies the font size and focuses the list', async () => {
    const { wrapper } = await page()
    const options = wrapper.findComponent(Select).props('options') as HubServerInfo[]
    expect(options).toEqual([
      saved,
      cloud,
      named,
      { address: '192.168.1.7', alias: '192.168.1.7', id: 'qh-7', user: '' },
      { address: '192.168.1.8', alias: '192.168.1.8', id: '', user: '' },
    ])
    expect(useSharedState('mode').value).toBe('Light')
    expect(document.documentElement.style.fontSize).toBe('16px')
    expect(document.documentElement.classList.contains('dark')).toBe(true)
    expect(document.activeElement).toBe(wrapper.find('[data-envs] input').element)
  })

  it('takes a discovered hub only with a did= entry and only once', async () => {
    const { wrapper, transport } = await page()
    transport.emit('mdns', { host: 'x', port: 443, address: '192.168.1.9', txt: ['v=1'] })
    transport.emit('mdns', { host: 'x', port: 443, address: '192.168.1.5', txt: ['did=dup'] })
    transport.emit('mdns', { host: 'x', port: 443, address: '192.168.1.10', txt: ['did=qh-10'] })
    transport.emit('mdns', { host: 'x', port: 443, address: '192.168.1.10', txt: ['did=qh-10'] })
    await flush()
    const options = wrapper.findComponent(Select).props('options') as HubServerInfo[]
    expect(options.map((o) => o.address)).toEqual([
      '192.168.1.5',
      'cloud',
      'hub.local',
      '192.168.1.7',
      '192.168.1.8',
      '192.168.1.10',
    ])
    expect(options.at(-1)).toEqual({ address: '192.168.1.10', alias: '192.168.1.10', id: 'qh-10', user: '' })
    expect(wrapper.find('[data-discovery]').exists()).toBe(true)
  })

  it('a failing saved list ends the entry: no font size, no discovery', async () => {
    const { transport } = await mountWith(
      IndexPage,
      base({ settings_get_qhubs: rejects(new FakeCommandError('store gone')) }),
      '/',
    )
    await flush()
    await flush()
    expect(transport.calls.map((c) => c.command)).toEqual(['settings_get_mode', 'settings_get_qhubs'])
    expect(transport.listening('mdns')).toBe(0)
  })
})

describe('connection page actions', () => {
  const invalidIp = new FakeCommandError({ kind: 'other', message: 'invalid IPv4 address' })
  it.each([
    // name, action, selection, handlers, calls, path, sign-in open, token open, text shown
    ['nothing selected, locally', 'local', null, {}, [], '/', false, false, ''],
    ['typed address, locally', 'local', '192.168.1.20', {}, [], '/', true, false, ''],
    [
      'discovered without did=, locally',
      'local',
      { address: '192.168.1.8', alias: '192.168.1.8', id: '', user: '' },
      {},
      [],
      '/',
      true,
      false,
      '',
    ],
    [
      'a cloud environment, locally',
      'local',
      cloud,
      {},
      [],
      '/',
      false,
      false,
      'You cannot login locally with these credentials.',
    ],
    [
      'saved, locally, 401',
      'local',
      saved,
      { qhub_connect: rejects(problem401) },
      [['qhub_connect', { qhub: saved }]],
      '/',
      true,
      false,
      '',
    ],
    [
      'a host name, locally',
      'local',
      named,
      { qhub_connect: rejects(invalidIp) },
      [['qhub_connect', { qhub: named }]],
      '/',
      false,
      false,
      'invalid IPv4 address',
    ],
    [
      'saved, locally, connects',
      'local',
      saved,
      { qhub_connect: () => null },
      [['qhub_connect', { qhub: saved }]],
      '/modules',
      false,
      false,
      '',
    ],
    ['nothing selected, remotely', 'cloud', null, {}, [], '/', false, true, ''],
    ['typed address, remotely', 'cloud', '192.168.1.20', {}, [], '/', false, false, 'invalid environment'],
    [
      'cloud environment, remotely',
      'cloud',
      cloud,
      { qhub_cloud_connect: () => null },
      [['qhub_cloud_connect', { qhub: cloud }]],
      '/modules',
      false,
      false,
      '',
    ],
    [
      'cloud environment, remotely, fails',
      'cloud',
      cloud,
      { qhub_cloud_connect: rejects(invalidIp) },
      [['qhub_cloud_connect', { qhub: cloud }]],
      '/',
      false,
      false,
      'invalid IPv4 address',
    ],
  ] as const)('%s', async (_n, action, value, handlers, calls, path, signIn, tokenDialog, text) => {
    const { wrapper, transport, router } = await page(handlers as Record<string, FakeHandler>)
    await choose(wrapper, value as HubServerInfo | string | null)
    await click(action === 'local' ? '[data-local]' : '[data-cloud]')
    await flush()
    expect(commands(transport).map((c) => [c.command, c.args])).toEqual(calls)
    await eventually(() => expect(router.currentRoute.value.path).toBe(path))
    expect(signInShown()).toBe(signIn)
    expect(tokenShown()).toBe(tokenDialog)
    if (text) expect(body()).toContain(text)
    else expect(body()).not.toContain('Login failed')
    const listInvalid = wrapper.findComponent(Select).props('invalid')
    expect(listInvalid).toBe(
      (action === 'local' && value === null) || (text === 'invalid IPv4 address' && action === 'local'),
    )
  })

  it.each([
    // typed, the list shown and open afterwards
    ['192.168.1.30', false],
    ['liv', true],
    ['Attic', true],
    ['hub.local', false], // an alias hides the address from the label
  ])('typing %s into the list leaves it shown: %s', async (typed, shown) => {
    const { wrapper } = await page()
    const input = wrapper.find('[data-envs] input').element as HTMLInputElement
    input.value = typed
    input.dispatchEvent(new Event('input', { bubbles: true }))
    await flush()
    const overlay = () => document.body.querySelector<HTMLElement>('[data-pc-section="overlay"]')
    // Not even drawn for a moment over the buttons.
    if (!shown) expect(overlay() === null || overlay()!.style.display === 'none').toBe(true)
    await eventually(() => expect(overlay() !== null && overlay()!.style.display !== 'none').toBe(shown))
    expect(wrapper.findComponent(Select).props('modelValue')).toBe(typed)
  })

  it('a typed new address with its list closed opens the sign-in on "Connect locally"', async () => {
    const { wrapper, transport } = await page()
    const input = wrapper.find('[data-envs] input').element as HTMLInputElement
    input.value = '192.168.1.30'
    input.dispatchEvent(new Event('input', { bubbles: true }))
    await flush()
    await eventually(() => expect(document.body.querySelector('[data-pc-section="overlay"]')).toBeNull())
    await click('[data-local]')
    expect(signInShown()).toBe(true)
    expect(commands(transport)).toEqual([])
  })

  // A busy engine can hand keys typed before a press to the page after it.
  it('takes keys typed before "Connect locally" but handled after it into the list, not the sign-in', async () => {
    const { wrapper, transport } = await page({ qhub_signin: () => null })
    const input = wrapper.find('[data-envs] input').element as HTMLInputElement
    input.value = '192.168.1.'
    input.dispatchEvent(new Event('input', { bubbles: true }))
    await flush()
    await click('[data-local]')
    expect(signInShown()).toBe(true)
    const user = document.body.querySelector<HTMLInputElement>('#login-username')!
    const key = (k: string, typedBefore: boolean) => {
      const e = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true })
      if (typedBefore) Object.defineProperty(e, 'timeStamp', { value: 0 })
      user.dispatchEvent(e)
      return e.defaultPrevented
    }
    expect([key('3', true), key('9', true), key('Backspace', true), key('0', true)]).toEqual([
      true,
      true,
      true,
      true,
    ])
    await flush()
    expect(input.value).toBe('192.168.1.30')
    expect(wrapper.findComponent(Select).props('modelValue')).toBe('192.168.1.30')
    expect(user.value).toBe('')
    // A key typed after the press is the dialog's.
    expect(key('a', false)).toBe(false)
    await signInWith('admin', 'secret')
    expect(commands(transport).map((c) => c.args)).toEqual([
      { host: '192.168.1.30', port: 443, username: 'admin', password: 'secret' },
    ])
  })

  // The engine hands keys over one at a time and the pointer's press does not
  // wait for them: keys typed before the press reach the page after its
  // mousedown moved the focus to the button, or after its click opened the
  // sign-in with the focus in the user name.
  it.each([
    ['between the press and the click', 6],
    ['after the click', 0],
    ['partly before the click, partly after it', 3],
  ])('takes keys typed before the press and handled %s into the list, in their order', async (_n, early) => {
    const { wrapper, transport } = await page(
      { qhub_signin: () => null },
      { global: { stubs: { transition: false } } },
    )
    const input = wrapper.find('[data-envs] input').element as HTMLInputElement
    const local = document.body.querySelector<HTMLElement>('[data-local]')!
    input.focus()
    const t = performance.now()
    ;[...'192.168.'].forEach((k, i) => keyAt(k, t + i))
    const late = ['1', '.', '3', '9', 'Backspace', '0']
    pressAt(local, t + 20)
    expect(document.activeElement).toBe(local)
    late.slice(0, early).forEach((k, i) => keyAt(k, t + 10 + i))
    clickAt(local, t + 25)
    await flush()
    await dialogShown()
    expect(document.activeElement?.id).toBe('login-username')
    late.slice(early).forEach((k, i) => keyAt(k, t + 10 + early + i))
    await flush()
    expect(input.value).toBe('192.168.1.30')
    expect(wrapper.findComponent(Select).props('modelValue')).toBe('192.168.1.30')
    expect(document.body.querySelector<HTMLInputElement>('#login-username')!.value).toBe('')
    await signInWith('admin', 'secret')
    expect(commands(transport).map((c) => c.args)).toEqual([
      { host: '192.168.1.30', port: 443, username: 'admin', password: 'secret' },
    ])
  })

  // A key typed just after a press into the password, handed over before the
  // press, lands in the user name focused until then: the press moves it.
  it('takes keys typed after a press into the password but handled before it into the password', async () => {
    const { wrapper, transport } = await page(
      { qhub_signin: () => null },
      { global: { stubs: { transition: false } } },
    )
    await choose(wrapper, '192.168.1.20')
    await click('[data-local]')
    await dialogShown()
    const user = document.body.querySelector<HTMLInputElement>('#login-username')!
    const pass = document.body.querySelector<HTMLInputElement>('#login-password')!
    expect(document.activeElement).toBe(user)
    const t = performance.now()
    ;[...'admin'].forEach((k, i) => keyAt(k, t + i))
    ;['L', 'x', 'Backspace'].forEach((k, i) => keyAt(k, t + 11 + i))
    expect(user.value).toBe('adminL')
    pressAt(pass, t + 10)
    expect(document.activeElement).toBe(pass)
    ;['e', 'v'].forEach((k, i) => keyAt(k, t + 14 + i))
    await flush()
    expect([user.value, pass.value]).toEqual(['admin', 'Lev'])
    keyAt('Enter', t + 20)
    await flush()
    await flush()
    expect(commands(transport).map((c) => c.args)).toEqual([
      { host: '192.168.1.20', port: 443, username: 'admin', password: 'Lev' },
    ])
  })

  it('signs in on a typed address with port 443, the trimmed user and the password as typed', async () => {
    // The dialog gives the focus once it has appeared, in its transition's hooks.
    const { wrapper, transport, router } = await page(
      { qhub_signin: () => null },
      { global: { stubs: { transition: false } } },
    )
    await choose(wrapper, '192.168.1.20')
    await click('[data-local]')
    await dialogShown()
    expect(document.activeElement?.id).toBe('login-username')
    await signInWith('  admin ', ' pass word ')
    expect(commands(transport).map((c) => [c.command, c.args])).toEqual([
      ['qhub_signin', { host: '192.168.1.20', port: 443, username: 'admin', password: ' pass word ' }],
    ])
    await eventually(() => expect(router.currentRoute.value.path).toBe('/modules'))
    expect(useSharedState('conninfo').value).toEqual({ info: '', user: 'admin', local: true })
    // Mode Light was read on entry: the frame turns light.
    expect(darkFlag.value).toBe(false)
  })

  it.each([
    ['an empty password', 'admin', '', [false, true]],
    ['a password of blanks', 'admin', '   ', [false, true]],
    ['an empty user name', '  ', 'secret', [true, false]],
  ])('sign-in with %s marks only that field and sends nothing', async (_n, user, pass, marks) => {
    const { wrapper, transport } = await page({ qhub_signin: () => null })
    await choose(wrapper, '192.168.1.20')
    await click('[data-local]')
    await signInWith(user, pass)
    expect(commands(transport)).toEqual([])
    const invalid = ['#login-username', '#login-password'].map(
      (s) =>
        document.body.querySelector(s)!.getAttribute('aria-invalid') === 'true' ||
        document.body.querySelector(s)!.closest('[data-p-invalid="true"], .p-invalid') !== null,
    )
    expect(invalid).toEqual(marks)
  })

  it('a failed sign-in keeps the dialog with the typed values and marks the list', async () => {
    const { wrapper, transport } = await page({ qhub_signin: rejects(problem401) })
    await choose(wrapper, '192.168.1.20')
    await click('[data-local]')
    await signInWith('admin', 'wrong')
    expect(commands(transport).map((c) => c.command)).toEqual(['qhub_signin'])
    expect(signInShown()).toBe(true)
    expect(document.body.querySelector<HTMLInputElement>('#login-password')!.value).toBe('wrong')
    expect(document.activeElement?.id).toBe('login-password')
    expect(wrapper.findComponent(Select).props('invalid')).toBe(true)
  })

  it('the token dialog does nothing with an empty text and connects with the text as typed', async () => {
    const { transport, router } = await page({ qhub_cloud_connect: () => null })
    await click('[data-cloud]')
    await click('[data-token-connect]')
    expect(commands(transport)).toEqual([])
    const area = document.body.querySelector<HTMLTextAreaElement>('[data-token]')!
    area.value = ' eyJ.token '
    area.dispatchEvent(new Event('input'))
    await flush()
    await click('[data-token-connect]')
    expect(commands(transport).map((c) => [c.command, c.args])).toEqual([
      ['qhub_cloud_connect', { token: ' eyJ.token ' }],
    ])
    await eventually(() => expect(router.currentRoute.value.path).toBe('/modules'))
    expect(useSharedState('conninfo').value).toEqual({ info: '', user: 'admin', local: false })
  })

  it("a new connection replaces the previous hub's user", async () => {
    useSharedState('conninfo').value = { info: 'Old hub (10.0.0.1)', user: 'olduser', local: true }
    const { wrapper } = await page({
      qhub_connect: () => null,
      current_qhub_id: () => ({ address: '', alias: '', id: 'qh-1', user: null }),
    })
    await choose(wrapper, saved)
    await click('[data-local]')
    await eventually(() =>
      expect(useSharedState('conninfo').value).toEqual({ info: '', user: '', local: true }),
    )
  })
})

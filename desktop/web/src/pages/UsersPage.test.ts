// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { enableAutoUnmount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import Toast from 'primevue/toast'
import Select from 'primevue/select'
import EditableText from '@/components/EditableText.vue'
import { FakeCommandError, type FakeHandler, type FakeTransport } from '@/bridge'
import type { Group, Label, Role, User } from '@/api/records'
import { setLanguage } from '@/i18n'
import { resetSharedState, useSharedState } from '@/shared/state'
import { flush, mountWith } from '@/testing/mount'
import { eventually } from '@/testing/wait'
import { callsOf } from '@/testing/calls'
import UsersPage from './UsersPage.vue'

enableAutoUnmount(afterEach)

const USERS: User[] = [
  { i: 'admin', n: 'Administrator', f: 0, g: [1] },
  { i: 'guest', n: 'Guest', f: 6, g: [2, 1] },
  { i: 'locked', n: 'Locked user', f: 7, g: [] },
]
const GROUPS: Group[] = [
  { i: 1, n: 'Administrators', a: [{ r: 'admin', l: [] }], d: [] },
  { i: 2, n: 'Residents', a: [{ r: 'viewer', l: ['home'] }], d: [{ r: 'operator', l: ['garage'] }] },
]
const ROLES: Role[] = [
  { i: 'admin', r: ['viewer'], p: ['iam.groups.create', 'modules:read'] },
  { i: 'viewer', r: [], p: ['modules:read'] },
]
const LABELS: Label[] = [
  { i: 'home', d: 'Every module of the house' },
  { i: 'garage', d: 'Garage and drive' },
]
const LOADS = new Set(['users_get_users', 'users_get_groups', 'users_get_roles', 'users_get_labels'])
const copy = <T>(x: T): T => JSON.parse(JSON.stringify(x)) as T

function base(extra: Record<string, FakeHandler> = {}): Record<string, FakeHandler> {
  return {
    users_get_users: () => copy(USERS),
    users_get_groups: () => copy(GROUPS),
    users_get_roles: () => copy(ROLES),
    users_get_labels: () => copy(LABELS),
    ...extra,
  }
}

const WithToasts = defineComponent({ render: () => [h(UsersPage), h(Toast)] })

async function page(extra: Record<string, FakeHandler> = {}) {
  const mounted = await mountWith(WithToasts, base(extra), '/users')
  await eventually(() => expect(document.querySelector('[data-table="users"] tbody tr')).not.toBeNull())
  return mounted
}

const sent = (t: FakeTransport) =>
  t.calls.filter((c) => !LOADS.has(c.command)).map((c) => [c.command, c.args])
const loads = (t: FakeTransport, command: string) => callsOf(t, command).length
const body = () => document.body.textContent ?? ''
const all = (css: string) => [...document.querySelectorAll<HTMLElement>(css)]
const texts = (css: string) => all(css).map((e) => e.textContent?.trim())
const button = (label: string) => all('button').find((b) => b.textContent?.trim() === label)
const rowOf = (username: string) =>
  all('[data-table="users"] tbody tr').find(
    (r) => r.querySelector('[data-username]')?.textContent === username,
  )!
async function clickIn(el: Element | null | undefined) {
  ;(el as HTMLElement).click()
  await flush()
  await flush()
}
// Dialogs sit outside the page's own element, so their fields are found in the document.
async function type(_w: VueWrapper, css: string, value: string) {
  const input = document.querySelector<HTMLInputElement>(css)!
  input.value = value
  input.dispatchEvent(new Event('input'))
  await flush()
}
const closeDialog = (css: string) => clickIn(document.querySelector(`${css} button[aria-label="Close"]`))
const section = (w: VueWrapper, id: string) => w.find(`[data-section="${id}"]`).trigger('click').then(flush)
const dialog = (css: string) => document.querySelector(css)
async function choose(w: VueWrapper, css: string, value: unknown) {
  const select = w.findAllComponents(Select).find((s) => s.element.matches(css))!
  select.vm.$emit('update:modelValue', value)
  await flush()
}

beforeEach(async () => {
  resetSharedState()
  document.body.innerHTML = ''
  await setLanguage('en')
})

describe('the users page lists', () => {
  it('loads the four lists together and shows each section with its texts', async () => {
    const { wrapper, transport } = await page()
    expect(
      transport.calls
        .slice(0, 4)
        .map((c) => c.command)
        .sort(),
    ).toEqual([...LOADS].sort())
    expect(texts('[data-table="users"] [data-username]')).toEqual(['admin', 'guest', 'locked'])
    expect(texts('[data-table="users"] [data-groups]')).toEqual([
      'Administrators',
      'Administrators, Residents',
      '-',
    ])
    expect(rowOf('locked').querySelector('[data-username]')!.classList.contains('muted')).toBe(true)
    expect(rowOf('guest').querySelector('[data-username]')!.classList.contains('muted')).toBe(false)

    await section(wrapper, 'groups')
    expect(texts('[data-allow]')).toEqual(['admin', 'viewer (home)'])
    expect(texts('[data-deny]')).toEqual(['-', 'operator (garage)'])
    await section(wrapper, 'perms')
    expect(texts('[data-table="perms"] td:first-child')).toEqual(['iam.groups.create', 'modules:read'])
    expect(texts('[data-perm-desc]')).toEqual(['Allows to create user groups', '-'])
    expect(document.querySelector('[data-section="perms"]')!.getAttribute('aria-pressed')).toBe('true')
    expect(document.querySelector('[data-section="users"]')!.getAttribute('aria-pressed')).toBe('false')
  })

  it('keeps the search across sections, and shows the empty state with a count of 0 when nothing matches', async () => {
    const { wrapper } = await page()
    await type(wrapper, '[data-search]', 'Res')
    expect(document.querySelector('[data-empty]')).not.toBeNull()
    expect(wrapper.find('[data-count]').text()).toBe('0')
    expect(button('New user')).toBeDefined()
    await section(wrapper, 'groups')
    expect((wrapper.find('[data-search]').element as HTMLInputElement).value).toBe('Res')
    expect(wrapper.find('[data-count]').text()).toBe('1')
    expect(texts('[data-table="groups"] tbody tr td:first-child')).toEqual(['Residents'])
    await section(wrapper, 'roles')
    expect(texts('[data-empty] p')).toEqual(['No roles'])
    expect(document.querySelector('[data-add-empty]')).toBeNull()
  })

  it('shows a failed loader as a toast and leaves the others alone', async () => {
    const { wrapper } = await page({
      users_get_roles: () => {
        throw new FakeCommandError({ kind: 'other', message: 'session not initialized' })
      },
    })
    await eventually(() => expect(body()).toContain('session not initialized'))
    expect(texts('[data-table="users"] [data-username]')).toHaveLength(3)
    await section(wrapper, 'roles')
    expect(texts('[data-empty] p')).toEqual(['No roles'])
  })
})

describe('lock and delete', () => {
  it.each([
    ['guest', 7],
    ['locked', 6],
  ])('locking or unlocking %s sends flags %i and the row takes them', async (username, flags) => {
    const { transport } = await page({ users_update_user_flags: () => null })
    useSharedState('conninfo').value.user = 'admin'
    await clickIn(rowOf(username).querySelector('[data-lock]'))
    await eventually(() =>
      expect(sent(transport)).toEqual([['users_update_user_flags', { username, flags }]]),
    )
    await eventually(() =>
      expect(rowOf(username).querySelector('[data-lock]')!.getAttribute('data-lock')).toBe(
        flags & 1 ? 'locked' : 'open',
      ),
    )
  })

  it.each([
    ['[data-lock]', 'You cannot lock your own account.'],
    ['[data-delete]', 'You cannot delete your own account.'],
  ])('refuses %s on the signed-in account and sends nothing', async (css, text) => {
    const { transport } = await page()
    useSharedState('conninfo').value.user = 'admin'
    await clickIn(rowOf('admin').querySelector(css))
    await eventually(() => expect(body()).toContain(text))
    expect(body()).toContain('Unable to comply')
    expect(sent(transport)).toEqual([])
  })

  it('asks before deleting a user and removes the row once the hub agreed', async () => {
    // No signed-in name is known here, so even admin may be deleted.
    const { transport } = await page({ users_delete_user: () => null })
    await clickIn(rowOf('admin').querySelector('[data-delete]'))
    await eventually(() => expect(body()).toContain('Are you sure you want to delete this user?'))
    await clickIn(button('Delete'))
    await eventually(() => expect(texts('[data-table="users"] [data-username]')).toEqual(['guest', 'locked']))
    expect(sent(transport)).toEqual([['users_delete_user', { username: 'admin' }]])
  })
})

describe('the add dialogs', () => {
  async function fillUser(w: VueWrapper, username: string, displayName: string, password: string) {
    await clickIn(document.querySelector('[data-add]'))
    await eventually(() => expect(dialog('#new-user-username')).not.toBeNull())
    await type(w, '#new-user-username', username)
    await type(w, '#new-user-displayName', displayName)
    await type(w, '#new-user-password', password)
  }

  it.each([
    ['1234567', "password doesn't meet requirements", null],
    ['        ', "password doesn't meet requirements", null],
    ['12345678', '', '12345678'],
    [' ab cd  ', '', ' ab cd  '],
  ])('a new user with password %j', async (password, message, sentPassword) => {
    const { wrapper, transport } = await page({ users_add_user: () => null })
    await fillUser(wrapper, 'bob', 'Bob', password)
    await clickIn(document.querySelector('[data-new="user"] [data-save]'))
    if (sentPassword === null) {
      expect(document.querySelector('[data-message]')?.textContent?.trim()).toBe(message)
      expect(sent(transport)).toEqual([])
    } else {
      await eventually(() =>
        expect(sent(transport)).toEqual([
          ['users_add_user', { username: 'bob', displayName: 'Bob', password: sentPassword }],
        ]),
      )
      await eventually(() => expect(texts('[data-table="users"] [data-username]')).toContain('bob'))
    }
  })

  it('filters what is typed into the username', async () => {
    const { wrapper } = await page()
    await fillUser(wrapper, 'Bob.Smith_2', 'Bob <b>', '')
    expect(document.querySelector<HTMLInputElement>('#new-user-username')!.value).toBe('obmith_2')
    expect(document.querySelector<HTMLInputElement>('#new-user-displayName')!.value).toBe('Bob b')
  })

  it('closes the new-group dialog even when the hub refused it', async () => {
    const { wrapper, transport } = await page({
      users_add_group: () => {
        throw new FakeCommandError({ kind: 'other', message: 'refused' })
      },
    })
    await section(wrapper, 'groups')
    await clickIn(document.querySelector('[data-add]'))
    await eventually(() => expect(dialog('#new-group-name')).not.toBeNull())
    await type(wrapper, '#new-group-name', 'Residents')
    await clickIn(document.querySelector('[data-new="group"] [data-save]'))
    expect(document.querySelector('[data-message]')?.textContent?.trim()).toBe('group already exists')
    await type(wrapper, '#new-group-name', 'Guests')
    document.querySelector('#new-group-name')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    await eventually(() => expect(body()).toContain('refused'))
    await eventually(() => expect(dialog('#new-group-name')).toBeNull())
    expect(sent(transport)).toEqual([['users_add_group', { name: 'Guests' }]])
  })
})

describe('the details dialogs', () => {
  it('puts back the membership as last saved on Cancel', async () => {
    const { wrapper, transport } = await page({ users_update_user_groups: () => null })
    await clickIn(rowOf('locked').querySelector('[data-details]'))
    await eventually(() => expect(dialog('[data-user-dialog] [data-edit]')).not.toBeNull())
    await clickIn(dialog('[data-user-dialog] [data-edit]'))
    await choose(wrapper, '[data-group-select]', 2)
    await clickIn(dialog('[data-add-group]'))
    await clickIn(dialog('[data-user-dialog] [data-save-edit]'))
    await eventually(() => expect(dialog('[data-user-dialog] [data-edit]')).not.toBeNull())
    expect(sent(transport)).toEqual([
      ['users_update_user_groups', { username: 'locked', groups: [GROUPS[1]] }],
    ])
    await eventually(() => expect(loads(transport, 'users_get_users')).toBe(2))

    await clickIn(dialog('[data-user-dialog] [data-edit]'))
    await choose(wrapper, '[data-group-select]', 1)
    await clickIn(dialog('[data-add-group]'))
    expect(texts('[data-members] li span')).toEqual(['Residents', 'Administrators'])
    await clickIn(dialog('[data-user-dialog] [data-cancel]'))
    expect(texts('[data-members] li span')).toEqual(['Residents'])
  })

  async function openGroup(w: VueWrapper, name: string) {
    await section(w, 'groups')
    const row = all('[data-table="groups"] tbody tr').find((r) => r.textContent?.includes(name))!
    await clickIn(row.querySelector('[data-details]'))
    await eventually(() => expect(dialog('[data-group-dialog] [data-edit]')).not.toBeNull())
  }

  it('shows every label of a policy, adds an equal policy once, and forgets a chosen label on reopening', async () => {
    const { wrapper, transport } = await page({ users_update_group_policies: () => null })
    await openGroup(wrapper, 'Residents')
    expect(texts('[data-policies="deny"] li span')).toEqual(['operator (labels: garage)'])
    await clickIn(dialog('[data-group-dialog] [data-edit]'))
    await clickIn(dialog('[data-limit]'))
    for (let n = 0; n < 2; n++) {
      await choose(wrapper, '[data-kind]', 'allow')
      await choose(wrapper, '[data-role]', 'viewer')
      await choose(wrapper, '[data-label]', 'home')
      await clickIn(dialog('[data-add-policy]'))
    }
    expect(texts('[data-policies="allow"] li span')).toEqual(['viewer (labels: home)'])
    await closeDialog('[data-group-dialog]')
    await eventually(() => expect(dialog('[data-group-dialog]')).toBeNull())

    await openGroup(wrapper, 'Administrators')
    await clickIn(dialog('[data-group-dialog] [data-edit]'))
    expect(dialog('[data-label]')).toBeNull()
    await choose(wrapper, '[data-kind]', 'deny')
    await choose(wrapper, '[data-role]', 'viewer')
    await clickIn(dialog('[data-add-policy]'))
    await clickIn(dialog('[data-group-dialog] [data-save-edit]'))
    await eventually(() => expect(sent(transport)).toHaveLength(1))
    expect(sent(transport)[0]).toEqual([
      'users_update_group_policies',
      { id: 1, allow: [{ r: 'admin', l: [] }], deny: [{ r: 'viewer', l: [] }] },
    ])
  })

  it("refuses renaming a group onto another group's name and sends nothing", async () => {
    const { wrapper, transport } = await page()
    await openGroup(wrapper, 'Residents')
    const name = wrapper.findAllComponents(EditableText).find((c) => c.element.matches('[data-group-name]'))!
    name.vm.$emit('onSave', 'Administrators')
    await eventually(() => expect(body()).toContain('Group already exists'))
    expect(body()).toContain('Update failed')
    expect(sent(transport)).toEqual([])
  })
})

describe('the token dialog', () => {
  it('shows the token only until the dialog closes', async () => {
    const { transport } = await page({ users_generate_token: () => 'tok-123' })
    await clickIn(rowOf('guest').querySelector('[data-token]'))
    await eventually(() => expect(dialog('[data-generate]')).not.toBeNull())
    await clickIn(dialog('[data-generate]'))
    await eventually(() =>
      expect(document.querySelector<HTMLTextAreaElement>('[data-token-text]')?.value).toBe('tok-123'),
    )
    expect(document.querySelector('[data-qr]')!.getAttribute('aria-label')).toBe("User's token")
    expect(texts('[data-owner]')).toEqual(['guest (Guest)'])
    expect(sent(transport)).toEqual([['users_generate_token', { username: 'guest' }]])

    await closeDialog('[data-token-dialog]')
    await eventually(() => expect(dialog('[data-token-dialog]')).toBeNull())
    await clickIn(rowOf('guest').querySelector('[data-token]'))
    await eventually(() => expect(dialog('[data-generate]')).not.toBeNull())
    expect(document.querySelector('[data-qr]')).toBeNull()
    expect(body()).not.toContain('tok-123')
  })
})

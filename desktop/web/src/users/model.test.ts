import { describe, expect, it } from 'vitest'
import type { Group, Label, Policy, Role, User } from '@/api/records'
import {
  checkNewGroup,
  checkNewLabel,
  checkNewUser,
  groupsText,
  localeCompare,
  lockFlags,
  matches,
  memberGroups,
  permissionKey,
  permissionsOf,
  policiesText,
  policyDetailText,
  renameRefusal,
  samePolicy,
  sortUsers,
  usernameChars,
  displayNameChars,
  withPolicy,
  withoutPolicy,
  type Section,
} from './model'

const compare = localeCompare('en')
const user = (i: string, n: string, g: number[] = [], f = 0): User => ({ i, n, f, g })
const group = (i: number, n: string, a: Policy[] = [], d: Policy[] = []): Group => ({ i, n, a, d })
const policy = (r: string, ...l: string[]): Policy => ({ r, l })

describe('filters of each section', () => {
  const rows: [Section, unknown, string, boolean][] = [
    ['users', user('anna', 'Anna Berg'), 'ann', true],
    ['users', user('anna', 'Anna Berg'), 'Berg', true],
    ['users', user('anna', 'Anna Berg'), 'berg', false],
    ['users', user('anna', 'Anna Berg'), '', true],
    ['users', user('anna', 'Anna Berg'), 'Berg ', false],
    ['groups', group(1, 'Residents'), 'sid', true],
    ['groups', group(1, 'Residents'), 'res', false],
    ['labels', { i: 'home', d: 'Every module' } satisfies Label, 'module', true],
    ['labels', { i: 'home', d: 'Every module' } satisfies Label, 'hom', true],
    ['labels', { i: 'home', d: 'Every module' } satisfies Label, 'garage', false],
    ['roles', { i: 'admin', r: ['operator', 'viewer'], p: [] } satisfies Role, 'operator, viewer', true],
    ['roles', { i: 'admin', r: [], p: ['iam:*', 'logic:*'] } satisfies Role, '*, logic', true],
    ['roles', { i: 'admin', r: [], p: [] } satisfies Role, 'view', false],
    ['perms', { i: 'modules:read' }, 'read', true],
    ['perms', { i: 'modules:read' }, 'Read', false],
  ]
  it.each(rows)('%s %o with %j: %s', (section, row, search, want) => {
    expect(matches(section, row, search)).toBe(want)
  })
})

describe('texts the tables build', () => {
  const groups = [group(3, 'Admins'), group(1, 'Kitchen'), group(2, 'Residents')]
  it.each([
    [[2, 1], 'Kitchen, Residents'],
    [[3, 99], 'Admins'],
    [[], '-'],
  ])('groups %j of a user show as %j, in the group list order', (g, want) => {
    expect(groupsText(user('u', 'U', g), groups)).toBe(want)
  })

  it.each([
    [[], '-'],
    [[policy('admin')], 'admin'],
    [
      [policy('viewer', 'home'), policy('operator', 'lights', 'garage')],
      'viewer (home), operator (lights, garage)',
    ],
  ])('policies %j show as %j', (list, want) => {
    expect(policiesText(list)).toBe(want)
  })

  it('shows every label of a policy in the details', () => {
    expect(policyDetailText(policy('operator', 'lights', 'garage'))).toBe(
      'operator (labels: lights, garage) ',
    )
    expect(policyDetailText(policy('admin'))).toBe('admin')
  })

  it('looks a permission description up with dots turned into underscores', () => {
    expect(permissionKey('iam.groups.create')).toBe('users.permissions.iam_groups_create')
    expect(permissionKey('modules:read')).toBe('users.permissions.modules:read')
  })

  it('resolves membership in the order of the user record, dropping unknown ids', () => {
    expect(memberGroups(user('u', 'U', [2, 99, 3]), groups).map((g) => g.n)).toEqual(['Residents', 'Admins'])
  })
})

describe('lock flags', () => {
  it.each([
    [6, true, 7],
    [7, false, 6],
    [7, true, 7],
    [0, false, 0],
    [0xffffffff, false, 0xfffffffe],
    [0xfffffffe, true, 0xffffffff],
  ])('flags %i locked=%s send %i', (flags, lock, want) => {
    expect(lockFlags(flags, lock)).toBe(want)
  })
})

describe('policy equality', () => {
  it.each([
    [policy('viewer', 'a', 'b'), policy('viewer', 'b', 'a'), true],
    [policy('viewer'), policy('viewer'), true],
    [policy('viewer', 'a'), policy('viewer'), false],
    [policy('viewer', 'a'), policy('viewer', 'b'), false],
    [policy('viewer', 'a', 'a'), policy('viewer', 'a', 'b'), false],
    [policy('viewer', 'a'), policy('operator', 'a'), false],
  ])('%j and %j: %s', (a, b, want) => {
    expect(samePolicy(a, b)).toBe(want)
    expect(samePolicy(b, a)).toBe(want)
  })

  it('adds an equal policy once and removes every equal one', () => {
    let list = withPolicy([], policy('viewer', 'home'))
    list = withPolicy(list, policy('viewer', 'home'))
    list = withPolicy(list, policy('viewer'))
    list = withPolicy(list, policy('viewer'))
    list = withPolicy(list, policy('viewer', 'lights'))
    expect(list).toEqual([policy('viewer', 'home'), policy('viewer'), policy('viewer', 'lights')])
    expect(
      withoutPolicy([policy('a', 'x', 'y'), policy('b'), policy('a', 'y', 'x')], policy('a', 'x', 'y')),
    ).toEqual([policy('b')])
  })
})

describe('the add dialogs refuse in order', () => {
  const users = [user('anna', 'Anna')]
  const form = (username: string, displayName: string, password: string) => ({
    username,
    displayName,
    password,
  })
  it.each([
    [form('', '', ''), 'username', ''],
    [form('  ', 'Bob', 'long enough'), 'username', ''],
    [form('bob', ' ', ''), 'displayName', ''],
    [form('anna', 'Anna', 'short'), 'password', "password doesn't meet requirements"],
    [form('bob', 'Bob', '1234567'), 'password', "password doesn't meet requirements"],
    [form('bob', 'Bob', '        '), 'password', "password doesn't meet requirements"],
    [form('anna', 'Anna', '12345678'), 'username', 'user already exists'],
    [form('bob', 'Bob', '12345678'), '', ''],
    [form('bob', 'Bob', ' ab cd  '), '', ''],
  ])('new user %j: %j %j', (f, invalid, message) => {
    expect(checkNewUser(f, users)).toEqual({ invalid, message })
  })

  const groups = [group(1, 'Residents')]
  it.each([
    ['', 'name is required'],
    ['   ', 'name is required'],
    ['Residents', 'group already exists'],
    [' Residents ', 'group already exists'],
    ['Guests', ''],
  ])('new group %j: %j', (name, message) => {
    expect(checkNewGroup(name, groups).message).toBe(message)
  })

  const labels: Label[] = [{ i: 'home', d: 'House' }]
  it.each([
    ['', '', 'name', 'label name is required'],
    ['home', '', 'description', 'label description is required'],
    ['home', 'Again', 'name', 'label already exists'],
    ['attic', 'Attic', '', ''],
  ])('new label %j %j: %j %j', (name, description, invalid, message) => {
    expect(checkNewLabel({ name, description }, labels)).toEqual({ invalid, message })
  })

  it('filters what may be typed into the username and display name', () => {
    expect(usernameChars('Anna.B-erg_1 ö')).toBe('nnaerg_1')
    expect(displayNameChars('<b>Anna*!</b>')).toBe('bAnna/b')
  })

  it('refuses a rename onto another group and one of a group gone', () => {
    const list = [group(1, 'Residents'), group(2, 'Guests')]
    expect(renameRefusal(1, 'Guests', list)).toBe('Group already exists')
    expect(renameRefusal(9, 'New', list)).toBe('No such group')
    expect(renameRefusal(1, 'Family', list)).toBe('')
  })
})

describe('order', () => {
  it('lists each permission once, ordered', () => {
    const roles: Role[] = [
      { i: 'admin', r: [], p: ['modules:write', 'iam:*'] },
      { i: 'viewer', r: [], p: ['modules:read', 'modules:write'] },
    ]
    expect(permissionsOf(roles, compare)).toEqual([
      { i: 'iam:*' },
      { i: 'modules:read' },
      { i: 'modules:write' },
    ])
  })

  it("sorts by the language's comparison, not by code points", () => {
    expect(
      sortUsers([user('z', 'zoe'), user('a', 'Åsa'), user('b', 'Bob')], compare).map((u) => u.n),
    ).toEqual(['Åsa', 'Bob', 'zoe'])
  })
})

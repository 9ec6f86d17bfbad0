// What the users page computes from the hub's identity records: order,
// filters, the texts of its tables, lock flags, policy equality and the
// add dialogs' rules. No DOM and no backend here.
import type { Group, Label, Policy, Role, User } from '@/api/records'

export type Section = 'users' | 'groups' | 'labels' | 'roles' | 'perms'

export interface Permission {
  i: string
}

export type Compare = (a: string, b: string) => number

export const localeCompare =
  (lang: string): Compare =>
  (a, b) =>
    a.localeCompare(b, lang)

const by =
  <T>(key: (x: T) => string, compare: Compare) =>
  (list: readonly T[]) =>
    [...list].sort((a, b) => compare(key(a), key(b)))

export const sortUsers = (list: readonly User[], compare: Compare) => by<User>((u) => u.n, compare)(list)
export const sortGroups = (list: readonly Group[], compare: Compare) => by<Group>((g) => g.n, compare)(list)
export const sortRoles = (list: readonly Role[], compare: Compare) => by<Role>((r) => r.i, compare)(list)
export const sortLabels = (list: readonly Label[], compare: Compare) => by<Label>((l) => l.i, compare)(list)

// Every permission any role includes, once, in order.
export function permissionsOf(roles: readonly Role[], compare: Compare): Permission[] {
  const ids = [...new Set(roles.flatMap((r) => r.p))]
  return ids.sort(compare).map((i) => ({ i }))
}

export const joined = (items: readonly string[]) => (items.length === 0 ? '-' : items.join(', '))

// The search is case-sensitive and keeps its blanks.
export function matches(section: Section, row: unknown, search: string): boolean {
  if (search === '') return true
  const has = (...texts: string[]) => texts.some((x) => x.includes(search))
  switch (section) {
    case 'users': {
      const u = row as User
      return has(u.i, u.n)
    }
    case 'groups':
      return has((row as Group).n)
    case 'labels': {
      const l = row as Label
      return has(l.i, l.d)
    }
    case 'roles': {
      const r = row as Role
      return has(r.i, r.r.join(', '), r.p.join(', '))
    }
    case 'perms':
      return has((row as Permission).i)
  }
}

// The names of a user's groups, in the order of the page's group list.
export const groupsText = (user: User, groups: readonly Group[]) =>
  joined(groups.filter((g) => user.g.includes(g.i)).map((g) => g.n))

export const policyText = (p: Policy) => (p.l.length > 0 ? `${p.r} (${p.l.join(', ')})` : p.r)
export const policiesText = (list: readonly Policy[]) => joined(list.map(policyText))

// In the group details every label of a policy shows: two policies limited
// differently must not look alike.
export const policyDetailText = (p: Policy) => (p.l.length > 0 ? `${p.r} (labels: ${p.l.join(', ')}) ` : p.r)

export const permissionKey = (id: string) => `users.permissions.${id.replaceAll('.', '_')}`

export const ownerText = (u: User) => `${u.i} (${u.n})`

export const LOCKED = 1
export const isLocked = (u: User) => (u.f & LOCKED) !== 0
// Only bit 0 changes; the hub's other bits go back as they came.
export const lockFlags = (flags: number, lock: boolean) => (lock ? flags | LOCKED : flags & ~LOCKED) >>> 0

export function samePolicy(a: Policy, b: Policy): boolean {
  return (
    a.r === b.r &&
    a.l.length === b.l.length &&
    a.l.every((x) => b.l.includes(x)) &&
    b.l.every((x) => a.l.includes(x))
  )
}

// The policy builder's add: nothing when an equal one is listed.
export function withPolicy(list: readonly Policy[], p: Policy): Policy[] {
  return list.some((q) => samePolicy(q, p)) ? [...list] : [...list, p]
}

export const withoutPolicy = (list: readonly Policy[], p: Policy) => list.filter((q) => !samePolicy(q, p))

export const copyPolicies = (list: readonly Policy[]): Policy[] => list.map((p) => ({ r: p.r, l: [...p.l] }))

// Typing filters of the new-user dialog.
export const usernameChars = (text: string) => text.replace(/[^a-z0-9_]/g, '')
export const displayNameChars = (text: string) => text.replace(/[<>*!]/g, '')

export const MIN_PASSWORD = 8

export interface Verdict<F extends string> {
  invalid: F | ''
  message: string
}

const ok = { invalid: '', message: '' } as const

// A password goes out as typed: its blanks may belong to it, and sign-in
// sends it untrimmed. Only one made of blanks alone counts as empty.
export const passwordValue = (typed: string) => (typed.trim() === '' ? '' : typed)

export function checkNewUser(
  form: { username: string; displayName: string; password: string },
  users: readonly User[],
): Verdict<'username' | 'displayName' | 'password'> {
  const username = form.username.trim()
  if (username === '') return { invalid: 'username', message: '' }
  if (form.displayName.trim() === '') return { invalid: 'displayName', message: '' }
  if (passwordValue(form.password).length < MIN_PASSWORD)
    return { invalid: 'password', message: "password doesn't meet requirements" }
  if (users.some((u) => u.i === username)) return { invalid: 'username', message: 'user already exists' }
  return ok
}

export function checkNewGroup(name: string, groups: readonly Group[]): Verdict<'name'> {
  const n = name.trim()
  if (n === '') return { invalid: 'name', message: 'name is required' }
  if (groups.some((g) => g.n === n)) return { invalid: 'name', message: 'group already exists' }
  return ok
}

export function checkNewLabel(
  form: { name: string; description: string },
  labels: readonly Label[],
): Verdict<'name' | 'description'> {
  const name = form.name.trim()
  if (name === '') return { invalid: 'name', message: 'label name is required' }
  if (form.description.trim() === '')
    return { invalid: 'description', message: 'label description is required' }
  if (labels.some((l) => l.i === name)) return { invalid: 'name', message: 'label already exists' }
  return ok
}

// A group rename that the page refuses itself, or '' when it may go out.
export function renameRefusal(id: number, name: string, groups: readonly Group[]): string {
  if (!groups.some((g) => g.i === id)) return 'No such group'
  if (groups.some((g) => g.n === name)) return 'Group already exists'
  return ''
}

// A user's groups resolved against the page's list, in the order of `g`.
export const memberGroups = (user: User, groups: readonly Group[]) =>
  user.g.flatMap((id) => groups.filter((g) => g.i === id).slice(0, 1))

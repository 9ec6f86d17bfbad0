// The users page's lists and row actions: four loaders that start together,
// one search over every section, lock and delete with the signed-in account
// protected, and the label description saved in place.
import { computed, ref } from 'vue'
import { useConfirm } from 'primevue/useconfirm'
import { useToast } from 'primevue/usetoast'
import * as api from '@/api/users'
import type { Group, Label, Role, User } from '@/api/records'
import { exists, i18n, useTexts, type CatalogueKey } from '@/i18n'
import { showCommandError } from '@/shared/errors'
import { useSharedState } from '@/shared/state'
import {
  isLocked,
  localeCompare,
  passwordValue,
  lockFlags,
  matches,
  permissionKey,
  permissionsOf,
  sortGroups,
  sortLabels,
  sortRoles,
  sortUsers,
  type Permission,
  type Section,
} from '@/users/model'

export interface UserRow extends User {
  pending?: boolean
}

export const DELETE_GROUP = 'qnly-users-delete'

// Refusals of the page itself: shown as an error dialog, nothing is sent.
export type Refuse = (title: CatalogueKey, text: CatalogueKey) => void

export function useUsersPage(refuse: Refuse) {
  const { t, text, locale } = useTexts()
  const toast = useToast()
  const confirm = useConfirm()
  const conninfo = useSharedState('conninfo')
  const failed = (e: unknown) => showCommandError(e, toast, text)
  const compare = () => localeCompare(locale.value)

  const section = ref<Section>('users')
  const search = ref('')
  const users = ref<UserRow[]>([])
  const groups = ref<Group[]>([])
  const roles = ref<Role[]>([])
  const perms = ref<Permission[]>([])
  const labels = ref<Label[]>([])
  const busy = ref({ users: false, groups: false, roles: false, labels: false })

  async function load<T>(flag: keyof typeof busy.value, fetch: () => Promise<T>, store: (v: T) => void) {
    busy.value[flag] = true
    try {
      store(await fetch())
    } catch (e) {
      failed(e)
    } finally {
      busy.value[flag] = false
    }
  }
  const loadUsers = () => load('users', api.getUsers, (v) => (users.value = sortUsers(v, compare())))
  const loadGroups = () => load('groups', api.getGroups, (v) => (groups.value = sortGroups(v, compare())))
  const loadLabels = () => load('labels', api.getLabels, (v) => (labels.value = sortLabels(v, compare())))
  const loadRoles = () =>
    load('roles', api.getRoles, (v) => {
      roles.value = sortRoles(v, compare())
      perms.value = permissionsOf(v, compare())
    })
  const loadAll = () => Promise.all([loadUsers(), loadGroups(), loadRoles(), loadLabels()])

  const shown = computed(() => {
    const q = search.value
    const pick = <T>(s: Section, list: T[]) => list.filter((row) => matches(s, row, q))
    return {
      users: pick('users', users.value),
      groups: pick('groups', groups.value),
      labels: pick('labels', labels.value),
      roles: pick('roles', roles.value),
      perms: pick('perms', perms.value),
    }
  })
  const loading = computed(() => {
    const b = busy.value
    return { users: b.users, groups: b.groups, labels: b.labels, roles: b.roles, perms: b.roles }[
      section.value
    ]
  })
  const refreshers: Record<Section, () => Promise<void>> = {
    users: loadUsers,
    groups: loadGroups,
    labels: loadLabels,
    roles: loadRoles,
    perms: loadRoles,
  }
  const refresh = () => refreshers[section.value]()

  const isSelf = (u: User) => conninfo.value.user !== '' && conninfo.value.user === u.i

  async function toggleLock(row: UserRow) {
    if (isSelf(row)) return refuse('users.errors.lock.title', 'users.errors.lock.text')
    const flags = lockFlags(row.f, !isLocked(row))
    row.pending = true
    try {
      await api.updateUserFlags(row.i, flags)
      row.f = flags
    } catch (e) {
      failed(e)
    } finally {
      row.pending = false
    }
  }

  function ask(event: Event, message: string, remove: () => Promise<unknown>, drop: () => void) {
    confirm.require({
      group: DELETE_GROUP,
      target: event.currentTarget as HTMLElement,
      message,
      icon: 'pi pi-exclamation-triangle',
      rejectProps: { label: t('action.cancel'), severity: 'secondary', outlined: true, size: 'small' },
      acceptProps: { label: t('action.delete'), icon: 'pi pi-check', size: 'small' },
      accept: async () => {
        try {
          await remove()
          drop()
        } catch (e) {
          failed(e)
        }
      },
    })
  }

  function askDeleteUser(event: Event, row: User) {
    if (isSelf(row)) return refuse('users.errors.delete.title', 'users.errors.delete.text')
    ask(
      event,
      'Are you sure you want to delete this user?',
      () => api.deleteUser(row.i),
      () => {
        users.value = users.value.filter((u) => u.i !== row.i)
      },
    )
  }
  const askDeleteGroup = (event: Event, row: Group) =>
    ask(
      event,
      t('users.group.confirm_delete'),
      () => api.deleteGroup(row.i),
      () => {
        groups.value = groups.value.filter((g) => g.i !== row.i)
      },
    )
  const askDeleteLabel = (event: Event, row: Label) =>
    ask(
      event,
      t('users.labels.confirm_delete'),
      () => api.deleteLabel(row.i),
      () => {
        labels.value = labels.value.filter((l) => l.i !== row.i)
      },
    )

  async function saveLabelDescription(row: Label, description: string) {
    try {
      await api.updateLabelDescription(row.i, description)
      await loadLabels()
    } catch (e) {
      failed(e)
    }
  }

  // The add dialogs' sends: true closes the dialog.
  async function addUser(v: Record<string, string>) {
    const username = v.username!.trim()
    const displayName = v.displayName!.trim()
    try {
      await api.addUser(username, displayName, passwordValue(v.password!))
      users.value = [...users.value, { i: username, n: displayName, f: 0, g: [] }]
      return true
    } catch (e) {
      failed(e)
      return false
    }
  }
  async function addGroup(v: Record<string, string>) {
    try {
      await api.addGroup(v.name!.trim())
      void loadGroups()
    } catch (e) {
      failed(e)
    }
    return true
  }
  async function addLabel(v: Record<string, string>) {
    const name = v.name!.trim()
    const description = v.description!.trim()
    try {
      await api.addLabel(name, description)
      labels.value = [...labels.value, { i: name, d: description }]
      return true
    } catch (e) {
      failed(e)
      return false
    }
  }

  const permissionText = (id: string) => {
    const key = permissionKey(id)
    return exists(key) || i18n.global.te(key, 'en') ? text(key) : '-'
  }

  return {
    section,
    search,
    users,
    groups,
    roles,
    perms,
    labels,
    busy,
    shown,
    loading,
    loadAll,
    loadUsers,
    loadGroups,
    loadRoles,
    loadLabels,
    refresh,
    addUser,
    addGroup,
    addLabel,
    toggleLock,
    askDeleteUser,
    askDeleteGroup,
    askDeleteLabel,
    saveLabelDescription,
    permissionText,
    failed,
  }
}

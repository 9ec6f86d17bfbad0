// The users page's sections: what each lists, its empty text and, where the
// hub lets the user add to it, the add button's texts.
import type { Component } from 'vue'
import { KeyRound, ShieldCheck, Tags, User, UsersRound } from '@lucide/vue'
import type { CatalogueKey } from '@/i18n'
import type { Section } from '@/users/model'

export interface SectionInfo {
  id: Section
  icon: Component
  key: CatalogueKey
  empty: CatalogueKey
  add?: { tooltip: CatalogueKey; empty: CatalogueKey }
  skeleton: [number, number]
}
export const sections: SectionInfo[] = [
  {
    id: 'users',
    icon: User,
    key: 'users.tab_users',
    empty: 'users.empty',
    add: { tooltip: 'users.toolbar.add', empty: 'users.new_user' },
    skeleton: [3, 5],
  },
  {
    id: 'groups',
    icon: UsersRound,
    key: 'users.tab_groups',
    empty: 'users.groups_empty',
    add: { tooltip: 'users.toolbar.add_group', empty: 'users.new_group' },
    skeleton: [4, 4],
  },
  {
    id: 'labels',
    icon: Tags,
    key: 'users.tab_resource_labels',
    empty: 'users.labels.empty',
    add: { tooltip: 'users.labels.new_label', empty: 'users.labels.new_label' },
    skeleton: [2, 4],
  },
  { id: 'roles', icon: ShieldCheck, key: 'users.tab_roles', empty: 'users.roles_empty', skeleton: [3, 4] },
  { id: 'perms', icon: KeyRound, key: 'users.tab_perms', empty: 'users.perms_empty', skeleton: [2, 4] },
]

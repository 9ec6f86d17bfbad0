// The hub's identity and access data: users, groups, roles, labels and tokens.
import { call } from './commands'
import type { Group, Policy } from './records'

export const getUsers = () => call('users_get_users')
export const getGroups = () => call('users_get_groups')
export const getRoles = () => call('users_get_roles')
export const getLabels = () => call('users_get_labels')
export const addUser = (username: string, displayName: string, password: string) =>
  call('users_add_user', { username, displayName, password })
export const addGroup = (name: string) => call('users_add_group', { name })
export const addLabel = (name: string, description: string) => call('users_add_label', { name, description })
export const deleteUser = (username: string) => call('users_delete_user', { username })
export const deleteGroup = (id: number) => call('users_delete_group', { id })
export const deleteLabel = (name: string) => call('users_delete_label', { name })
export const updateUserFlags = (username: string, flags: number) =>
  call('users_update_user_flags', { username, flags })
export const updateUserDisplayName = (username: string, displayName: string) =>
  call('users_update_user_disp_name', { username, displayName })
export const updateUserPassword = (username: string, password: string) =>
  call('users_update_user_password', { username, password })
export const updateUserGroups = (username: string, groups: Group[]) =>
  call('users_update_user_groups', { username, groups })
export const updateGroupName = (id: number, name: string) => call('users_update_group_name', { id, name })
export const updateGroupPolicies = (id: number, allow: Policy[], deny: Policy[]) =>
  call('users_update_group_policies', { id, allow, deny })
export const updateLabelDescription = (id: string, description: string) =>
  call('users_update_label_description', { id, description })
export const generateToken = (username: string) => call('users_generate_token', { username })

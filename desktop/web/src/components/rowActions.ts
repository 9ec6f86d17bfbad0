// The icon buttons at the end of a table row: each table lists them once and
// its actions column draws them with
//   <IconButton v-for="a in actions(data)" :key="a.label" v-bind="a" />
// in the page's own template, so the buttons keep the page's scoped styles.
import type { Component } from 'vue'
import { Trash2 } from '@lucide/vue'

export interface RowAction {
  icon: Component
  label: string
  onClick: (e: Event) => void
  severity?: 'danger'
  busy?: boolean
  // Tables whose rows show no tooltips.
  tip?: false
  // The button's data-* attributes, the handles tests and styles find it by.
  [data: `data-${string}`]: string
}

// A row's delete button.
export const deleteAction = (label: string, onClick: (e: Event) => void): RowAction => ({
  icon: Trash2,
  label,
  severity: 'danger',
  'data-delete': '',
  onClick,
})

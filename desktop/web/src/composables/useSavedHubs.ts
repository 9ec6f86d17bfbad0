// The settings page's saved environments: rename one (its alias) or delete it
// after a confirmation next to its row.
import type { Ref } from 'vue'
import { useConfirm } from 'primevue/useconfirm'
import * as settings from '@/api/settings'
import type { HubServerInfo } from '@/api/records'
import { useTexts } from '@/i18n'
import { useFailureToast } from './useLocalSettings'

export const DELETE_GROUP = 'qnly-delete-qhub'

export function useSavedHubs(qhubs: Ref<HubServerInfo[]>) {
  const { t } = useTexts()
  const confirm = useConfirm()
  const fail = useFailureToast()

  async function saveAlias(row: HubServerInfo, alias: string) {
    const next = alias.trim()
    if (next === row.alias.trim()) return
    const qhub = { address: row.address, alias: next, id: row.id, user: row.user }
    try {
      await settings.updateQhub(qhub)
      row.alias = next
    } catch (e) {
      fail('Alias update failed', e)
    }
  }

  function askDelete(event: Event, row: HubServerInfo) {
    confirm.require({
      group: DELETE_GROUP,
      target: event.currentTarget as HTMLElement,
      message: 'Are you sure you want to delete this record?',
      icon: 'pi pi-exclamation-triangle',
      rejectProps: { label: t('action.cancel'), severity: 'secondary', outlined: true, size: 'small' },
      acceptProps: { label: t('action.delete'), icon: 'pi pi-check', size: 'small' },
      accept: async () => {
        try {
          await settings.deleteQhub(row)
          qhubs.value = qhubs.value.filter((q) => q !== row)
        } catch (e) {
          fail('QHub delete fail', e)
        }
      },
    })
  }

  return { saveAlias, askDelete }
}

// The hub's event log as the events page shows it, read once on entry in the
// web view's own language.
import { ref } from 'vue'
import { useToast } from 'primevue/usetoast'
import { getAll } from '@/api/events'
import type { Incident } from '@/api/records'
import { useTexts } from '@/i18n'
import { isProblemError, showCommandError, showProblemPage } from '@/shared/errors'

export type ShownIncident = Omit<Incident, 'date'> & { date: Date; rank: number }

// Sorting by severity ascending lists errors, then warnings, then information.
export function severityRank(severity: string): number {
  return severity === 'info' ? 2 : severity === 'warn' ? 1 : 0
}

export function viewLanguage(nav: { language?: string } | undefined = globalThis.navigator): string {
  return (nav?.language ?? '').split('-')[0]!
}

export function useEvents() {
  const { text } = useTexts()
  const toast = useToast()
  const incidents = ref<ShownIncident[]>([])

  async function load() {
    try {
      const list = await getAll(viewLanguage())
      incidents.value = (list ?? []).map((i) => ({
        ...i,
        date: new Date(i.date),
        rank: severityRank(i.severity),
      }))
    } catch (e) {
      if (isProblemError(e)) showProblemPage(e.message, text)
      // Not connected is no empty log: say why the table is empty.
      showCommandError(e, toast, text)
    }
  }

  return { incidents, load }
}

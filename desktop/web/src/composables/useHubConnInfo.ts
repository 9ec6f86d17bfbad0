// The status bar's connection text: the hub's own module's label (its id when it
// has none) and the signed-in user, kept current by the hub's "device" records.
import type { Module } from '@/api/records'
import { currentQhubId } from '@/api/hub'
import { find } from '@/api/modules'
import { useSharedState } from '@/shared/state'

export function useHubConnInfo() {
  const conninfo = useSharedState('conninfo')
  const hub = { id: '', user: '' }

  // A record of any module; only the hub's own changes the text.
  // A report that leaves the text as it is wakes nothing that shows it.
  function note(m: Module) {
    if (!hub.id || m.id !== hub.id) return
    const info = `${m.label ?? hub.id} (${hub.user})`
    if (conninfo.value.info === info && conninfo.value.user === hub.user) return
    conninfo.value = { ...conninfo.value, info, user: hub.user }
  }

  async function learnHub() {
    const current = await currentQhubId()
    hub.id = current.id
    hub.user = current.user ?? ''
  }

  // A list already at hand names the hub when nothing has yet.
  function fillFrom(list: Module[]) {
    const m = conninfo.value.info === '' ? list.find((x) => x.id === hub.id) : undefined
    if (m) note(m)
  }

  // A page opened directly, before any list brought the hub's record, asks for it.
  async function fill() {
    try {
      await learnHub()
      if (conninfo.value.info !== '' || !hub.id) return
      const m = await find(hub.id)
      if (conninfo.value.info === '') note(m)
    } catch {
      // Without a hub the text stays as it is.
    }
  }

  return { hub, note, learnHub, fill, fillFrom }
}

// The connection page's one list of hubs: the saved environments, then the hubs
// discovery found so far, then those "mdns" events announce while the page is
// shown (only with a hub id in their record; an address already listed is
// never listed twice).
import { onBeforeUnmount, ref } from 'vue'
import * as hub from '@/api/hub'
import * as settings from '@/api/settings'
import { listenTo } from '@/api/events'
import type { HubServerInfo, QuenolyServerInfo } from '@/api/records'
import type { UnlistenFn } from '@/bridge'

export const DISCOVERY_SPINNER_MS = 1500

// The option label: alias or address, then the user in parentheses.
export function entryLabel(entry: HubServerInfo): string {
  const name = entry.alias !== '' ? entry.alias : entry.address
  return entry.user !== '' ? `${name} (${entry.user})` : name
}

export function didOf(txt: readonly string[] | undefined): string | undefined {
  const entry = (txt ?? []).find((x) => typeof x === 'string' && x.startsWith('did='))
  return entry?.slice(4)
}

// The selection as an entry; typed text becomes one without an id.
export function selectionEntry(value: HubServerInfo | string | null | undefined): HubServerInfo | undefined {
  if (value === null || value === undefined) return undefined
  if (typeof value === 'string') {
    const host = value.trim()
    return host === '' ? undefined : { address: host, alias: host, id: '', user: '' }
  }
  return value
}

export function useEnvironments() {
  const entries = ref<HubServerInfo[]>([])
  const discovering = ref(false)
  let unlisten: Promise<UnlistenFn> | undefined
  let left = false

  const listed = (address: string) => entries.value.some((e) => e.address === address)

  function onDiscovered(server: QuenolyServerInfo) {
    discovering.value = true
    setTimeout(() => (discovering.value = false), DISCOVERY_SPINNER_MS)
    if (!server || typeof server.address !== 'string' || listed(server.address)) return
    const id = didOf(server.txt)
    if (id === undefined) return
    entries.value.push({ address: server.address, alias: server.address, id, user: '' })
  }

  // The saved list and the servers found so far; false when a step failed
  // (the rest of the entry is then skipped) or the page was left meanwhile.
  async function load(): Promise<boolean> {
    try {
      entries.value.push(...(await settings.getQhubs()))
      for (const server of await hub.getServers()) {
        if (listed(server.address)) continue
        entries.value.push({
          address: server.address,
          alias: server.address,
          id: didOf(server.txt) ?? '',
          user: '',
        })
      }
    } catch {
      return false
    }
    return true
  }

  function listen() {
    if (!left) unlisten = listenTo('mdns', (e) => onDiscovered(e.payload))
  }

  onBeforeUnmount(() => {
    left = true
    void unlisten?.then((off) => off()).catch(() => {})
  })

  return {
    entries,
    discovering,
    load,
    listen,
    get left() {
      return left
    },
  }
}

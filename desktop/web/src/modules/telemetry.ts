// The hub's link statistics as the connections view shows them: figures,
// names, states and the geometry of the topology drawing.
import type { Telemetry } from '@/api/records'
import type { Translate } from '@/i18n'

export const TREND_POINTS = 20
export const POLL_MS = 5000

// ---- formats ----

const UNITS = ['B', 'KB', 'MB', 'GB'] as const

export function formatBytes(count: number | null | undefined): string {
  const n = Number(count ?? 0)
  if (!Number.isFinite(n) || n <= 0) return '0 B'
  let unit = 0
  while (unit < UNITS.length - 1 && n >= 1024 ** (unit + 1)) unit++
  const value = Math.round((n / 1024 ** unit) * 10) / 10
  return `${value} ${UNITS[unit]}`
}

export const formatRate = (perSecond: number | null | undefined) => `${formatBytes(perSecond)}/s`

export function formatTime(seconds: number | null | undefined, lang: string): string {
  if (!seconds) return '—'
  return new Intl.DateTimeFormat(lang, {
    month: 'short',
    day: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
  }).format(seconds * 1000)
}

export function shortHost(name: string): string {
  if (name.length <= 25) return name
  const parts = name.split('.')
  if (parts.length > 1) return `${parts[0]!.slice(0, 12)}...${parts[parts.length - 1]}`
  return `${name.slice(0, 22)}...`
}

// ---- states and errors ----

export type Tone = 'red' | 'amber' | 'emerald' | 'slate'

const STATES: Record<number, [string, Tone]> = {
  0: ['disconnected', 'red'],
  1: ['connecting', 'amber'],
  2: ['connected', 'emerald'],
  3: ['handshaking', 'amber'],
  4: ['reconnecting', 'amber'],
  5: ['error', 'red'],
  6: ['tls_error', 'red'],
  7: ['ws_handshake_error', 'red'],
}

export function cloudState(s: number | undefined): { key: string; tone: Tone } {
  const [name, tone] = (s !== undefined && STATES[s]) || ['unknown', 'slate']
  return { key: `cloud_telemetry.states.${name}`, tone }
}

export const isConnecting = (s: number | undefined) => s === 1 || s === 3 || s === 4

const ERRORS: Record<number, string> = {
  0: 'none',
  1: 'dns_resolution',
  2: 'root_ca_cert',
  3: 'client_cert_key',
  4: 'socket_open',
  5: 'tcp_tls_connect',
  6: 'websocket_handshake',
  10: 'would_block',
  11: 'unsupported',
  12: 'invalid_parameter',
  13: 'no_connection',
  14: 'no_socket',
  15: 'no_address',
  16: 'no_memory',
  17: 'dhcp_failure',
  18: 'auth_failure',
  19: 'device_error',
  20: 'in_progress',
  21: 'already',
  22: 'is_connected',
  23: 'connection_lost',
  24: 'connection_timeout',
  25: 'address_in_use',
  26: 'timeout',
  27: 'busy',
  100: 'message_deserialization',
  101: 'authorization_error',
  102: 'node_id_mismatch',
  255: 'unknown',
}

const TLS_STEPS: Record<number, string> = {
  0: 'none',
  1: 'dns_resolution',
  2: 'root_ca_cert',
  3: 'client_cert_key',
  4: 'socket_open',
  5: 'tcp_tls_connect',
}

export function errorText(code: number, t: Translate): string {
  const name = ERRORS[code]
  return name ? t(`cloud_telemetry.errors.${name}`) : t('cloud_telemetry.errors.error_code', { code })
}

// The step line of an error entry; none for step 0, and the hub writes an
// absent step as null, which is step 0 too.
export function stepLine(step: number | null | undefined, t: Translate): string | undefined {
  if (!step) return undefined
  const name = TLS_STEPS[step]
  const what = name ? t(`cloud_telemetry.tls_steps.${name}`) : t('cloud_telemetry.tls_steps.step', { step })
  return `${t('cloud_telemetry.step')}: ${what}`
}

// ---- figures ----

type Channel = { i?: { b?: number; m?: number }; o?: { b?: number; m?: number } } | undefined
type Part = { r?: Channel; w?: Channel } | undefined

const sum = (parts: Part[], dir: 'i' | 'o', field: 'b' | 'm') =>
  parts.reduce((acc, p) => acc + (p?.r?.[dir]?.[field] ?? 0) + (p?.w?.[dir]?.[field] ?? 0), 0)

export function figures(tel: Telemetry) {
  const cloud = tel.cloud as Part
  const local = tel.local as Part
  return {
    bytesIn: sum([cloud, local], 'i', 'b'),
    bytesOut: sum([cloud, local], 'o', 'b'),
    messagesIn: sum([cloud, local], 'i', 'm'),
    messagesOut: sum([cloud, local], 'o', 'm'),
    cloudIn: sum([cloud], 'i', 'b'),
    cloudOut: sum([cloud], 'o', 'b'),
    localIn: sum([local], 'i', 'b'),
    localOut: sum([local], 'o', 'b'),
    rateIn: (tel.cloud?.tp?.i ?? 0) + (tel.local?.tp?.i ?? 0),
    rateOut: (tel.cloud?.tp?.o ?? 0) + (tel.local?.tp?.o ?? 0),
  }
}

export interface CloudNode {
  host: string
  active: boolean
}

export const MAX_NODES = 4

export function nodesOf(tel: Telemetry | undefined): CloudNode[] {
  const known = Object.keys(tel?.cloud?.nd ?? {}).sort((a, b) => a.localeCompare(b))
  return known.slice(0, MAX_NODES).map((host) => ({ host, active: host === tel?.cloud?.n }))
}

export class Trends {
  readonly lists: Record<'totalIn' | 'totalOut' | 'rateIn' | 'rateOut' | 'clients' | 'switches', number[]> = {
    totalIn: [],
    totalOut: [],
    rateIn: [],
    rateOut: [],
    clients: [],
    switches: [],
  }

  add(tel: Telemetry) {
    const f = figures(tel)
    const next = {
      totalIn: f.bytesIn,
      totalOut: f.bytesOut,
      rateIn: f.rateIn,
      rateOut: f.rateOut,
      clients: tel.cloud?.cc ?? 0,
      switches: tel.cloud?.ns ?? 0,
    }
    for (const [k, v] of Object.entries(next) as [keyof Trends['lists'], number][]) {
      const list = this.lists[k]
      list.push(v)
      if (list.length > TREND_POINTS) list.splice(0, list.length - TREND_POINTS)
    }
  }
}

// ---- the topology drawing ----

export const DRAWING_WIDTH = 960
export const COLUMNS = { local: 96, hub: 336, nodes: 576, remote: 816 } as const
export const NODE_GAP = 110

export function drawingHeight(nodeCount: number): number {
  return Math.max(240, NODE_GAP * Math.max(1, nodeCount) + 80)
}

export function nodeY(index: number, count: number, height: number): number {
  return height / 2 - (NODE_GAP / 2) * (count - 1) + NODE_GAP * index
}

// A cubic curve leaving and entering horizontally, its control points `pull`
// of the distance in from each end; nearly level ends bow upwards.
export function linkPath(x1: number, y1: number, x2: number, y2: number, pull: number): string {
  const dx = (x2 - x1) * pull
  const lift = Math.abs(y2 - y1) < 10 ? 15 : 0
  const r = (v: number) => Math.round(v * 100) / 100
  return `M ${x1} ${y1} C ${r(x1 + dx)} ${r(y1 - lift)}, ${r(x2 - dx)} ${r(y2 - lift)}, ${x2} ${y2}`
}

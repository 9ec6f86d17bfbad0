// The loopback transport for browser tests: the same commands over HTTP on
// 127.0.0.1 with a per-run token, events as server-sent events.
//   POST {base}/invoke/{command}   Authorization: Bearer {token}
//        body: the JSON arguments (application/json) or the bytes (application/octet-stream)
//        answer: the envelope {"ok":true,"value":...} | {"ok":false,"error":...}
//   GET  {base}/events?token={token}   each message's data: {"event": name, "payload": value}
import { type EventSink, type Transport, isBytes, unwrap } from './transport'

export interface LoopbackConfig {
  base: string
  token: string
}

export interface LoopbackDeps {
  fetch: typeof fetch
  EventSource: new (url: string) => { onmessage: ((m: { data: string }) => void) | null; close(): void }
}

export function createLoopbackTransport(config: LoopbackConfig, deps: LoopbackDeps): Transport {
  const base = config.base.replace(/\/+$/, '')
  let sink: EventSink = () => {}
  let source: InstanceType<LoopbackDeps['EventSource']> | undefined
  return {
    kind: 'loopback',
    async call(command, args) {
      const bytes = isBytes(args)
      const response = await deps.fetch(`${base}/invoke/${encodeURIComponent(command)}`, {
        method: 'POST',
        headers: {
          Authorization: `Bearer ${config.token}`,
          'Content-Type': bytes ? 'application/octet-stream' : 'application/json',
        },
        body: bytes ? (args as BodyInit) : JSON.stringify(args ?? {}),
      })
      if (!response.ok) throw `loopback bridge answered HTTP ${response.status}`
      return unwrap(await response.json())
    },
    onEvents(s) {
      sink = s
      if (source) return
      source = new deps.EventSource(`${base}/events?token=${encodeURIComponent(config.token)}`)
      source.onmessage = (m) => {
        let item: unknown
        try {
          item = JSON.parse(m.data)
        } catch {
          return
        }
        if (item && typeof item === 'object' && typeof (item as { event?: unknown }).event === 'string') {
          const e = item as { event: string; payload?: unknown }
          sink(e.event, e.payload ?? null)
        }
      }
    },
  }
}

// The loopback server names itself in the page's URL: ?qnly_bridge=<base>&qnly_token=<token>.
export function loopbackConfigFrom(search: string): LoopbackConfig | undefined {
  const params = new URLSearchParams(search)
  const base = params.get('qnly_bridge')
  const token = params.get('qnly_token')
  return base && token ? { base, token } : undefined
}

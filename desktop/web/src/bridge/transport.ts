// A transport carries one command call to the backend and answers with its
// value, or rejects with the backend's exact error value (an object or a text).
// It also pushes the backend's events to one sink. Pages never use it directly.

export type EventSink = (event: string, payload: unknown) => void

export interface Transport {
  readonly kind: 'window' | 'loopback' | 'fake'
  call(command: string, args: unknown): Promise<unknown>
  onEvents(sink: EventSink): void
}

// The backend's answer to one call.
export type Envelope = { ok: true; value: unknown } | { ok: false; error: unknown }

export function unwrap(envelope: unknown): unknown {
  if (typeof envelope === 'string') envelope = JSON.parse(envelope)
  if (envelope === null || typeof envelope !== 'object' || !('ok' in envelope)) {
    throw 'malformed answer from the backend'
  }
  const e = envelope as Envelope
  if (e.ok) return e.value
  throw e.error
}

export function isBytes(args: unknown): args is Uint8Array | ArrayBuffer {
  return args instanceof Uint8Array || args instanceof ArrayBuffer
}

export function toBase64(bytes: Uint8Array | ArrayBuffer): string {
  const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes)
  let text = ''
  for (let i = 0; i < view.length; i += 0x8000) {
    text += String.fromCharCode(...view.subarray(i, i + 0x8000))
  }
  return btoa(text)
}

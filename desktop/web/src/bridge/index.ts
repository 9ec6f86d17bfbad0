// Picks the transport once: the desktop window's message handler when present,
// else the loopback bridge named in the URL; tests install a fake themselves.
import { Bridge } from './bridge'
import { framework } from './framework'
import { createLoopbackTransport, loopbackConfigFrom, type LoopbackDeps } from './loopback'
import type { Transport } from './transport'
import { createWindowTransport, hasWindowBridge, type WindowLike } from './window'

export { Bridge, type BackendEvent, type UnlistenFn } from './bridge'
export { createFakeTransport, FakeCommandError, type FakeHandler, type FakeTransport } from './fake'
export { downloadPathFor, osPlatform } from './framework'

let current: Bridge | undefined

export function detectTransport(): Transport {
  const host = globalThis as unknown as WindowLike & { location?: Location }
  if (hasWindowBridge(host)) return createWindowTransport(host)
  const config = host.location ? loopbackConfigFrom(host.location.search) : undefined
  if (config)
    return createLoopbackTransport(config, {
      fetch: globalThis.fetch.bind(globalThis),
      EventSource: EventSource as unknown as LoopbackDeps['EventSource'],
    })
  throw new Error('no backend bridge available in this page')
}

export function useBridge(): Bridge {
  current ??= new Bridge(detectTransport())
  return current
}

// Component tests install a bridge over the fake transport.
export function installBridge(transport: Transport): Bridge {
  current = new Bridge(transport)
  return current
}

export function invoke<T = unknown>(
  command: string,
  args?: Record<string, unknown> | Uint8Array | ArrayBuffer,
) {
  return useBridge().invoke<T>(command, args)
}

export function listen<T = unknown>(
  event: string,
  callback: (e: import('./bridge').BackendEvent<T>) => void,
) {
  return useBridge().listen<T>(event, callback)
}

export function useFramework() {
  return framework(useBridge())
}

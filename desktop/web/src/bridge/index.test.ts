import { afterEach, describe, expect, it } from 'vitest'
import { createFakeTransport, detectTransport, installBridge, invoke, listen } from './index'

const host = globalThis as unknown as Record<string, unknown>

afterEach(() => {
  delete host.webkit
  delete host.__qnly_ipc
})

describe('transport choice', () => {
  it('uses the window message handler when the page has one', async () => {
    host.webkit = { messageHandlers: { qnly: { postMessage: async () => ({ ok: true, value: 'pong' }) } } }
    const t = detectTransport()
    expect(t.kind).toBe('window')
    await expect(t.call('ping', {})).resolves.toBe('pong')
  })

  it('refuses to guess when there is no backend', () => {
    expect(() => detectTransport()).toThrow('no backend bridge available in this page')
  })
})

describe('module functions', () => {
  it('go through the installed bridge', async () => {
    const fake = createFakeTransport({ is_prod: () => true })
    installBridge(fake)
    await expect(invoke('is_prod')).resolves.toBe(true)
    const seen: unknown[] = []
    const stop = await listen('mdns', (e) => seen.push(e.payload))
    fake.emit('mdns', ['hub'])
    await stop()
    fake.emit('mdns', ['gone'])
    expect(seen).toEqual([['hub']])
  })
})

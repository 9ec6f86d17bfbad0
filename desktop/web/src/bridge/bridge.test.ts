import { describe, expect, it, vi } from 'vitest'
import { Bridge } from './bridge'
import { createFakeTransport, FakeCommandError } from './fake'
import { framework, osPlatform } from './framework'
import { createLoopbackTransport, loopbackConfigFrom } from './loopback'
import { unwrap } from './transport'
import { createWindowTransport, hasWindowBridge, type WindowLike } from './window'

describe('envelope', () => {
  it.each([
    [{ ok: true, value: { a: 1 } }, { a: 1 }],
    [{ ok: true, value: null }, null],
    ['{"ok":true,"value":[1,"x"]}', [1, 'x']],
  ])('unwraps %j', (envelope, value) => {
    expect(unwrap(envelope)).toEqual(value)
  })

  it.each([
    [
      { ok: false, error: { kind: 'other', message: 'session not initialized' } },
      { kind: 'other', message: 'session not initialized' },
    ],
    [{ ok: false, error: 'Command nope not found' }, 'Command nope not found'],
    [{ value: 1 }, 'malformed answer from the backend'],
    [null, 'malformed answer from the backend'],
  ])('throws the exact error of %j', (envelope, error) => {
    let caught: unknown
    try {
      unwrap(envelope)
    } catch (e) {
      caught = e
    }
    expect(caught).toEqual(error)
  })
})

describe('bridge over the fake transport', () => {
  it('resolves results and rejects with the exact error value', async () => {
    const fake = createFakeTransport({
      is_prod: () => true,
      users_get_users: () => {
        throw new FakeCommandError({ kind: 'problem', message: { status: 401, title: 'Unauthorized' } })
      },
      settings_get_mode: () => {
        throw new FakeCommandError('no mode')
      },
    })
    const bridge = new Bridge(fake)
    await expect(bridge.invoke('is_prod')).resolves.toBe(true)
    await expect(bridge.invoke('users_get_users')).rejects.toEqual({
      kind: 'problem',
      message: { status: 401, title: 'Unauthorized' },
    })
    await expect(bridge.invoke('settings_get_mode')).rejects.toBe('no mode')
    await expect(bridge.invoke('nope')).rejects.toBe('Command nope not found')
    expect(fake.calls.map((c) => c.command)).toEqual([
      'is_prod',
      'users_get_users',
      'settings_get_mode',
      'nope',
    ])
  })

  it('delivers events to listeners in order until they unlisten', async () => {
    const fake = createFakeTransport()
    const bridge = new Bridge(fake)
    const seen: string[] = []
    const stopA = await bridge.listen<number>('device', (e) => seen.push(`a${e.payload}`))
    await bridge.listen<number>('device', (e) => seen.push(`b${e.payload}`))
    await bridge.listen('mdns', () => seen.push('mdns'))
    fake.emit('device', 1)
    fake.emit('mdns', null)
    fake.emit('device', 2)
    await stopA()
    await stopA() // a second call changes nothing
    fake.emit('device', 3)
    expect(seen).toEqual(['a1', 'b1', 'mdns', 'a2', 'b2', 'b3'])
    expect(fake.listening('device')).toBe(1)
  })

  it('keeps delivering when one listener throws', async () => {
    const fake = createFakeTransport()
    const bridge = new Bridge(fake)
    const seen: unknown[] = []
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    await bridge.listen('incident', () => {
      throw new Error('bad listener')
    })
    await bridge.listen('incident', (e) => seen.push(e.payload))
    fake.emit('incident', { id: 7 })
    expect(seen).toEqual([{ id: 7 }])
    error.mockRestore()
  })
})

function fakeWindow(answer: (message: { cmd: string; args?: unknown }) => unknown) {
  const posted: unknown[] = []
  const host: WindowLike = {
    webkit: {
      messageHandlers: {
        qnly: {
          postMessage: async (m: unknown) => {
            const message = JSON.parse(m as string)
            posted.push(message)
            return JSON.stringify(answer(message))
          },
        },
      },
    },
  }
  return { host, posted }
}

describe('window transport', () => {
  it('sends the command with its arguments and unwraps the answer', async () => {
    const { host, posted } = fakeWindow((m) =>
      m.cmd === 'fail' ? { ok: false, error: { kind: 'other', message: 'x' } } : { ok: true, value: m.args },
    )
    expect(hasWindowBridge(host)).toBe(true)
    const bridge = new Bridge(createWindowTransport(host))
    await expect(bridge.invoke('echo', { id: '1', n: 2 })).resolves.toEqual({ id: '1', n: 2 })
    await expect(bridge.invoke('fail')).rejects.toEqual({ kind: 'other', message: 'x' })
    await bridge.invoke('upload', new Uint8Array([0, 1, 2, 255]))
    expect(posted).toEqual([
      { cmd: 'echo', args: { id: '1', n: 2 } },
      { cmd: 'fail', args: {} },
      { cmd: 'upload', raw: 'AAEC/w==' },
    ])
  })

  it('delivers batches of events to the listeners in order', async () => {
    let next = 10
    const { host } = fakeWindow((m) => ({ ok: true, value: m.cmd === 'plugin:event|listen' ? next++ : null }))
    const bridge = new Bridge(createWindowTransport(host))
    const seen: unknown[] = []
    await bridge.listen('logic_state', (e) => seen.push([e.id, e.payload]))
    host.__qnly_ipc!.deliver([
      { event: 'logic_state', payload: { v: '1' } },
      { event: 'other', payload: 0 },
      { event: 'logic_state', payload: '</script>' },
    ])
    host.__qnly_ipc!.deliver('not a batch')
    expect(seen).toEqual([
      [10, { v: '1' }],
      [10, '</script>'],
    ])
  })

  it('is absent without the message handler', () => {
    expect(hasWindowBridge({})).toBe(false)
    expect(() => createWindowTransport({})).toThrow()
  })
})

class FakeSource {
  static last: FakeSource | undefined
  onmessage: ((m: { data: string }) => void) | null = null
  closed = false
  constructor(readonly url: string) {
    FakeSource.last = this
  }
  close() {
    this.closed = true
  }
}

describe('loopback transport', () => {
  it('posts each call with the token and unwraps the envelope', async () => {
    const requests: { url: string; init: RequestInit }[] = []
    const fetch = vi.fn(async (url: string, init: RequestInit) => {
      requests.push({ url, init })
      const status = url.endsWith('/broken') ? 500 : 200
      const body = url.endsWith('/fail') ? { ok: false, error: 'bad' } : { ok: true, value: 42 }
      return { ok: status === 200, status, json: async () => body } as Response
    })
    const t = createLoopbackTransport(
      { base: 'http://127.0.0.1:4567/', token: 't0k' },
      { fetch: fetch as unknown as typeof globalThis.fetch, EventSource: FakeSource },
    )
    await expect(t.call('settings_get_mode', { a: 1 })).resolves.toBe(42)
    await expect(t.call('fail', {})).rejects.toBe('bad')
    await expect(t.call('broken', {})).rejects.toBe('loopback bridge answered HTTP 500')
    await t.call('plugin:event|listen', { event: 'device' })
    expect(requests[0]!.url).toBe('http://127.0.0.1:4567/invoke/settings_get_mode')
    expect(requests[0]!.init.method).toBe('POST')
    expect(requests[0]!.init.body).toBe('{"a":1}')
    expect((requests[0]!.init.headers as Record<string, string>).Authorization).toBe('Bearer t0k')
    expect(requests[3]!.url).toBe('http://127.0.0.1:4567/invoke/plugin%3Aevent%7Clisten')
  })

  it('turns server-sent events into backend events', async () => {
    const fetch = vi.fn(
      async () => ({ ok: true, status: 200, json: async () => ({ ok: true, value: 1 }) }) as Response,
    )
    const t = createLoopbackTransport(
      { base: 'http://127.0.0.1:1', token: 'a b' },
      { fetch: fetch as unknown as typeof globalThis.fetch, EventSource: FakeSource },
    )
    const bridge = new Bridge(t)
    expect(FakeSource.last!.url).toBe('http://127.0.0.1:1/events?token=a%20b')
    const seen: unknown[] = []
    await bridge.listen('progress', (e) => seen.push(e.payload))
    FakeSource.last!.onmessage!({ data: '{"event":"progress","payload":50}' })
    FakeSource.last!.onmessage!({ data: 'not json' })
    FakeSource.last!.onmessage!({ data: '{"event":"progress"}' })
    expect(seen).toEqual([50, null])
  })

  it('reads its address from the page URL', () => {
    expect(loopbackConfigFrom('?qnly_bridge=http%3A%2F%2F127.0.0.1%3A9&qnly_token=x')).toEqual({
      base: 'http://127.0.0.1:9',
      token: 'x',
    })
    expect(loopbackConfigFrom('?qnly_bridge=http://127.0.0.1:9')).toBeUndefined()
    expect(loopbackConfigFrom('')).toBeUndefined()
  })
})

describe('framework operations', () => {
  it('call the plugin keys the capability grants', async () => {
    const fake = createFakeTransport()
    for (const key of [
      'plugin:window|minimize',
      'plugin:window|toggle_maximize',
      'plugin:window|close',
      'plugin:dialog|open',
      'plugin:fs|read_text_file',
      'plugin:fs|write_text_file',
      'plugin:path|resolve_directory',
    ]) {
      fake.handle(key, (args) => ({ key, args }))
    }
    const fw = framework(new Bridge(fake))
    await expect(fw.window.minimize()).resolves.toEqual({
      key: 'plugin:window|minimize',
      args: { label: 'main' },
    })
    await expect(fw.window.close()).resolves.toEqual({ key: 'plugin:window|close', args: { label: 'main' } })
    await expect(
      fw.dialog.open({ filters: [{ name: 'Configuration', extensions: ['json'] }] }),
    ).resolves.toEqual({
      key: 'plugin:dialog|open',
      args: { options: { filters: [{ name: 'Configuration', extensions: ['json'] }] } },
    })
    await expect(fw.fs.writeTextFile('/a', 'x')).resolves.toEqual({
      key: 'plugin:fs|write_text_file',
      args: { path: '/a', contents: 'x' },
    })
    await expect(fw.path.downloadDir()).resolves.toEqual({
      key: 'plugin:path|resolve_directory',
      args: { directory: 'download' },
    })
    await expect(fw.window.startDragging()).rejects.toBe('Command plugin:window|start_dragging not found')
  })

  it('reads the platform the backend placed in the page', () => {
    expect(osPlatform({ __QNLY_OS__: { platform: 'linux' } })).toBe('linux')
    expect(osPlatform({})).toBe('unknown')
  })
})

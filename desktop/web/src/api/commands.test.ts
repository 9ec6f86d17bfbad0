import { afterEach, describe, expect, it } from 'vitest'
import { createFakeTransport, FakeCommandError, installBridge } from '@/bridge'
import { call } from './commands'
import * as hub from './hub'
import * as modules from './modules'
import * as settings from './settings'

function fake() {
  const transport = createFakeTransport({
    settings_get_lang: () => 'de',
    settings_update_lang: () => null,
    modules_write_config: () => null,
    qhub_disconnect: () => null,
    qhub_reconnect: () => {
      throw new FakeCommandError({ kind: 'other', message: 'session not initialized' })
    },
  })
  installBridge(transport)
  return transport
}

afterEach(() => {
  installBridge(createFakeTransport())
})

describe('typed command calls', () => {
  it('pass the argument object as is and answer with the result', async () => {
    const t = fake()
    await expect(settings.getLang()).resolves.toBe('de')
    await settings.updateLang('pl')
    await hub.disconnect()
    await modules.writeConfig('m1', 6, 1, '10.0.0.1')
    await modules.writeConfig('m1', 1, 2)
    expect(t.calls).toEqual([
      { command: 'settings_get_lang', args: {} },
      { command: 'settings_update_lang', args: { lang: 'pl' } },
      { command: 'qhub_disconnect', args: {} },
      { command: 'modules_write_config', args: { module: 'm1', format: 6, key: 1, value: '10.0.0.1' } },
      { command: 'modules_write_config', args: { module: 'm1', format: 1, key: 2 } },
    ])
  })

  it('reject with the exact backend error', async () => {
    fake()
    await expect(hub.reconnect()).rejects.toEqual({ kind: 'other', message: 'session not initialized' })
    await expect(call('modules_find', { id: 'x' })).rejects.toBe('Command modules_find not found')
  })

  it('refuse wrong names and drifted keys when type-checked', () => {
    // Only compiled, never run: vue-tsc fails if any of these stop being errors.
    const unused = () => {
      // @ts-expect-error no such command
      void call('settings_get_language')
      // @ts-expect-error camelCase key drifted
      void call('modules_update_register_name', { id: 'm', register_index: 1, name: '' })
      // @ts-expect-error arguments are required
      void call('modules_find')
      // @ts-expect-error a register value is text, never a number
      void call('modules_write_register', { module: 'm', register: 1, value: 1 })
      // @ts-expect-error no arguments taken
      void call('is_prod', { verbose: true })
    }
    expect(typeof unused).toBe('function')
  })
})

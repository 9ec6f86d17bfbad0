import { describe, expect, it } from 'vitest'
import { createFakeTransport, FakeCommandError, installBridge } from '@/bridge'
import * as logic from './logic'

describe('logic commands', () => {
  it('an editor command goes as {command: {cmd, data}} and fails with the backend text', async () => {
    const transport = createFakeTransport({
      logic_execute_command: (args) => {
        if ((args as { command: { cmd: string } }).command.cmd === 'DeleteBlock')
          throw new FakeCommandError('no such block')
        return null
      },
    })
    installBridge(transport)
    const link = { src: { blockId: 'a', channelId: 1 }, dst: { blockId: 'b', channelId: 2 } }
    await expect(logic.executeEditorCommand({ cmd: 'CreateLink', data: link })).resolves.toBeNull()
    await expect(logic.executeEditorCommand({ cmd: 'DeleteBlock', data: 'x' })).rejects.toBe('no such block')
    expect(transport.calls.map((c) => c.args)).toEqual([
      { command: { cmd: 'CreateLink', data: link } },
      { command: { cmd: 'DeleteBlock', data: 'x' } },
    ])
  })

  it.each([
    [() => logic.execute('b'), { blockId: 'b' }],
    [() => logic.execute('b', '0'), { blockId: 'b', value: '0' }],
    [() => logic.deployConfig(7), { txId: 7 }],
    [() => logic.setFullConfig('{}'), { config: '{}' }],
  ])('arguments %#', async (run, args) => {
    const transport = createFakeTransport(
      Object.fromEntries(
        ['logic_execute', 'logic_deploy_config', 'logic_set_full_config'].map((n) => [n, () => null]),
      ),
    )
    installBridge(transport)
    await run()
    expect(transport.calls.map((c) => c.args)).toEqual([args])
  })
})

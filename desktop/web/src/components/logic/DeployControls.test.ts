// @vitest-environment happy-dom
// The simulation and deployment controls in the logic page itself: what its
// toolbar offers over the page's own state.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { enableAutoUnmount } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import Toast from 'primevue/toast'
import type { FakeHandler, FakeTransport } from '@/bridge'
import type { LogicBlock, LogicBlockDescriptor, LogicGroup } from '@/api/records'
import { setLanguage } from '@/i18n'
import LogicPage from '@/pages/LogicPage.vue'
import { bus } from '@/shared/bus'
import { buttonNamed } from '@/testing/dom'
import { flush, mountWith } from '@/testing/mount'
import { eventually } from '@/testing/wait'

enableAutoUnmount(afterEach)

const RELAY: LogicBlockDescriptor = {
  id: { provider: 'Local', name: 'Relay', version: 1 },
  name: 'Relay',
  group: 'output',
  ioType: 'register',
  inputs: [{ id: 'in', name: 'In', type: 'BOOLEAN' }],
  outputs: [],
  config: [],
  state: [],
} as unknown as LogicBlockDescriptor
const ROOM: LogicGroup = {
  id: 'r1',
  name: 'Hall',
  create_date: '2026-01-02T03:04:05Z',
  blocks: [{ block_id: 'b1', pos_x: 40, pos_y: 40 }],
}
const relayBlock = (register: number): LogicBlock => ({
  id: 'b1',
  descriptor_id: RELAY.id!,
  group: 'output',
  name: 'Lamp',
  ioType: 'register',
  ioRegister: { type: 2, id: register ? 'm-1' : '', register },
  config: {},
})

function backend(block: LogicBlock, extra: Record<string, FakeHandler> = {}): Record<string, FakeHandler> {
  return {
    logic_list_block_descriptors: () => [{ descriptor: RELAY, local: false }],
    logic_get_rooms: () => JSON.stringify([ROOM]),
    logic_get_linked_blocks: () => JSON.stringify({ blocks: [block], links: [] }),
    modules_find_all: () => [],
    logic_execute_all_constant_blocks: () => null,
    logic_scheduled_exec_start: () => null,
    logic_scheduled_exec_stop: () => null,
    logic_scheduled_exec_reset: () => null,
    logic_synchronize: () => null,
    ...extra,
  }
}

const WithToasts = defineComponent({ render: () => [h(LogicPage), h(Toast)] })
let transport: FakeTransport

async function open(block: LogicBlock, extra: Record<string, FakeHandler> = {}) {
  ;({ transport } = await mountWith(WithToasts, backend(block, extra), '/logic'))
  await eventually(() =>
    expect(transport.calls.some((c) => c.command === 'logic_get_linked_blocks')).toBe(true),
  )
  await flush()
}

const deployButton = () => document.body.querySelector('[data-deploy]')!
const sent = () => transport.calls.map((c) => c.command).filter((c) => !c.startsWith('plugin:'))

beforeEach(async () => {
  document.body.innerHTML = ''
  await setLanguage('en')
})

describe('the logic toolbar', () => {
  it.each([
    ['closes the gate for a register block lacking its register', 0, 'true'],
    ['opens it once the register is chosen', 7, 'false'],
  ])('%s', async (_case, register, closed) => {
    await open(relayBlock(register))
    await eventually(() => expect(deployButton().getAttribute('aria-disabled')).toBe(closed))
  })

  it('gives a closed Deploy no effect but keeps the menu', async () => {
    await open(relayBlock(0))
    await eventually(() => expect(deployButton().getAttribute('aria-disabled')).toBe('true'))
    ;(deployButton() as HTMLElement).click()
    await flush()
    expect(buttonNamed('Accept')).toBeUndefined()
    ;(document.body.querySelector('[data-deploy-menu]') as HTMLElement).click()
    await eventually(() => expect(document.body.querySelector('[data-menu-action="restore"]')).not.toBeNull())
  })

  it('starts and stops the simulation, telling the node views each time', async () => {
    const seen: unknown[] = []
    const off = bus.listen('logic-block-simulation', (p) => seen.push(p))
    try {
      await open(relayBlock(7))
      const before = sent().length
      const toggle = () => (document.body.querySelector('[data-action="simulation"]') as HTMLElement).click()
      toggle()
      await eventually(() =>
        expect(document.body.querySelector('[data-action="simulation"]')?.getAttribute('aria-label')).toBe(
          'Stop simulation',
        ),
      )
      toggle()
      await eventually(() =>
        expect(document.body.querySelector('[data-action="simulation"]')?.getAttribute('aria-label')).toBe(
          'Start simulation',
        ),
      )
      expect(sent().slice(before)).toEqual([
        'logic_execute_all_constant_blocks',
        'logic_scheduled_exec_start',
        'logic_scheduled_exec_stop',
      ])
      expect(seen).toEqual([{ active: true }, { active: false }])
    } finally {
      off()
    }
  })

  it("answers the block search's synchronize button after a confirmation", async () => {
    await open(relayBlock(7))
    ;(document.body.querySelector('[data-action="add"]') as HTMLElement).click()
    await eventually(() => expect(document.body.querySelector('[data-action="sync"]')).not.toBeNull())
    const before = sent().length
    ;(document.body.querySelector('[data-action="sync"]') as HTMLElement).click()
    await eventually(() => expect(buttonNamed('Accept')).toBeDefined())
    buttonNamed('Accept')!.click()
    await eventually(() => expect(document.body.textContent).toContain('Synchronization ended successfully'))
    expect(sent().slice(before)).toEqual(['logic_synchronize', 'logic_list_block_descriptors'])
    expect(document.body.querySelector('[data-action="sync"]')?.hasAttribute('disabled')).toBe(false)
  })
})

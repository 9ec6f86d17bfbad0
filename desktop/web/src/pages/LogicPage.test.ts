// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { enableAutoUnmount } from '@vue/test-utils'
import { defineComponent, h, nextTick } from 'vue'
import Toast from 'primevue/toast'
import { FakeCommandError, type FakeHandler, type FakeTransport } from '@/bridge'
import type {
  EditorCommand,
  LogicBlock,
  LogicBlockDescriptor,
  LogicBlockLink,
  LogicGroup,
} from '@/api/records'
import { setLanguage } from '@/i18n'
import type { LogicNode } from '@/logic/converters'
import type { LogicPage as PageState } from '@/composables/useLogicPage'
import { bus } from '@/shared/bus'
import { resetSharedState } from '@/shared/state'
import { flush, mountWith } from '@/testing/mount'
import { eventually } from '@/testing/wait'
import { argsOf, callsOf } from '@/testing/calls'
import LogicPage from './LogicPage.vue'

enableAutoUnmount(afterEach)

const copy = <T>(x: T): T => JSON.parse(JSON.stringify(x)) as T
const id = (name: string) => ({ provider: 'qnly', name, version: 1 })
const variable = (vid: string, type: string, def: string) =>
  ({ id: vid, type, default: def }) as LogicBlockDescriptor['config'][number]
const terminal = (tid: string, type: string) =>
  ({ abbrev: tid, id: tid, type, default: '0' }) as LogicBlockDescriptor['inputs'][number]

const DESCRIPTORS: { descriptor: LogicBlockDescriptor; local: boolean }[] = [
  {
    descriptor: {
      id: id('constant'),
      name: 'Constant',
      group: 'input',
      ioType: 'constant',
      inputs: [],
      outputs: [terminal('value', 'NUMBER')],
      config: [variable('value', 'NUMBER', '0')],
      state: [],
    },
    local: false,
  },
  {
    descriptor: {
      id: id('threshold'),
      name: 'Threshold',
      group: 'process',
      inputs: [terminal('value', 'NUMBER')],
      outputs: [terminal('above', 'BOOLEAN')],
      config: [variable('limit', 'NUMBER', '20'), variable('mode', 'OPERATION_MODE', '3')],
      state: [variable('last', 'NUMBER', '0')],
    },
    local: false,
  },
  {
    descriptor: {
      id: id('relay'),
      name: 'Relay',
      group: 'output',
      ioType: 'register',
      inputs: [terminal('on', 'BOOLEAN')],
      outputs: [],
      config: [],
      state: [],
    },
    local: false,
  },
  {
    descriptor: {
      id: { provider: 'me', name: 'zz_mine', version: 2 },
      name: 'Alpha mine',
      group: 'process',
      inputs: [],
      outputs: [],
      config: [],
      state: [],
    },
    local: true,
  },
]

const block = (bid: string, type: string, group: LogicBlock['group'], name = ''): LogicBlock => ({
  id: bid,
  descriptor_id: id(type),
  group,
  name,
  config: {},
})
const link = (src: string, dst: string): LogicBlockLink => ({
  src: { blockId: src, channelId: 1 },
  dst: { blockId: dst, channelId: 1 },
})

// The backend takes a room or block id only as a JSON string, as it stands.
function idOf(data: unknown): string {
  if (typeof data === 'string') return data
  const kind =
    data === null
      ? 'null'
      : Array.isArray(data)
        ? 'sequence'
        : typeof data === 'object'
          ? 'map'
          : `${typeof data} \`${String(data)}\``
  throw new FakeCommandError(`invalid type: ${kind}, expected a string`)
}

// The backend's logic model: rooms, blocks and links, block and link commands undoable.
class FakeLogic {
  rooms: LogicGroup[] = [
    {
      id: 'hall',
      name: 'Hall',
      create_date: '2025-01-01T00:00:00.000Z',
      blocks: [
        { block_id: 'c1', pos_x: 10, pos_y: 20 },
        { block_id: 't1', pos_x: 200, pos_y: 20 },
        { block_id: 'gone', pos_x: 0, pos_y: 0 },
      ],
    },
    {
      id: 'garage',
      name: 'Garage',
      create_date: '2025-01-02T00:00:00.000Z',
      blocks: [
        { block_id: 't1', pos_x: 50, pos_y: 60 },
        { block_id: 'r1', pos_x: 300, pos_y: 60 },
      ],
    },
  ]
  blocks: LogicBlock[] = [
    { ...block('c1', 'constant', 'input', 'Set point'), ioType: 'constant' },
    block('t1', 'threshold', 'process'),
    block('r1', 'relay', 'output', 'Lamp'),
  ]
  links: LogicBlockLink[] = [link('c1', 't1'), link('t1', 'r1')]
  history: (() => void)[] = []
  refuse = new Set<string>()
  nextRoom = 1

  apply({ cmd, data }: EditorCommand) {
    if (this.refuse.has(cmd)) throw new FakeCommandError(`${cmd} refused`)
    const same = (a: LogicBlockLink, b: LogicBlockLink) =>
      JSON.stringify([a.src, a.dst]) === JSON.stringify([b.src, b.dst])
    switch (cmd) {
      case 'CreateBlock':
        this.blocks.push(copy(data))
        this.history.push(() => (this.blocks = this.blocks.filter((b) => b.id !== data.id)))
        break
      case 'UpdateBlock':
        this.blocks = this.blocks.map((b) => (b.id === data.id ? copy(data) : b))
        break
      case 'DeleteBlock': {
        const bid = idOf(data)
        const gone = this.blocks.find((b) => b.id === bid)
        this.blocks = this.blocks.filter((b) => b.id !== bid)
        this.links = this.links.filter((l) => l.src.blockId !== bid && l.dst.blockId !== bid)
        // A block the backend does not hold: nothing changes, nothing to undo.
        this.history.push(() => gone && this.blocks.push(gone))
        break
      }
      case 'CreateLink':
        if (
          !this.blocks.some((b) => b.id === data.src.blockId) ||
          !this.blocks.some((b) => b.id === data.dst.blockId)
        )
          throw new FakeCommandError('no such block')
        this.links.push(copy(data))
        this.history.push(() => (this.links = this.links.filter((l) => !same(l, data))))
        break
      case 'DeleteLink':
        if (!this.links.some((l) => same(l, data))) throw new FakeCommandError('no such link')
        this.links = this.links.filter((l) => !same(l, data))
        this.history.push(() => this.links.push(copy(data)))
        break
      case 'CreateGroup':
        this.rooms.push({ ...copy(data), id: `room-${this.nextRoom++}` })
        break
      case 'UpdateGroup':
        this.rooms = this.rooms.map((r) => (r.id === data.id ? copy(data) : r))
        break
      case 'DeleteGroup': {
        const rid = idOf(data)
        this.rooms = this.rooms.filter((r) => r.id !== rid)
        break
      }
    }
    return null
  }

  handlers(): Record<string, FakeHandler> {
    return {
      logic_list_block_descriptors: () => copy(DESCRIPTORS),
      logic_get_rooms: () => JSON.stringify(this.rooms),
      logic_get_linked_blocks: () => JSON.stringify({ blocks: this.blocks, links: this.links }),
      logic_execute_command: (args) => this.apply((args as { command: EditorCommand }).command),
      logic_undo_command: () => {
        this.history.pop()?.()
        return null
      },
      modules_find_all: () => [],
      modules_find: () => null,
      logic_config_get_schedules: () => [
        { i: 2, t: 1, n: 'b', v: 0, m: [], e: [] },
        { i: 1, t: 0, n: 'A', v: 0, m: [], e: [] },
      ],
      logic_config_get_modes: () => [
        { i: 1, n: 'Night' },
        { i: 2, n: 'away' },
      ],
      logic_scheduled_exec_stop: () => null,
      logic_scheduled_exec_reset: () => null,
      logic_synchronize_blocks_state: () => null,
      logic_execute: () => null,
      'plugin:dialog|message': () => null,
    }
  }
}

const WithToasts = defineComponent({ render: () => [h(LogicPage), h(Toast)] })

async function open(logic = new FakeLogic(), extra: Record<string, FakeHandler> = {}) {
  const mounted = await mountWith(WithToasts, { ...logic.handlers(), ...extra }, '/logic')
  const page = (mounted.wrapper.findComponent(LogicPage).vm as unknown as { page: PageState }).page
  await eventually(() => expect(mounted.transport.listening('device')).toBe(1))
  return { ...mounted, page, logic }
}

const commands = (t: FakeTransport) =>
  argsOf(t, 'logic_execute_command').map((a) => (a as { command: EditorCommand }).command)
const cmds = (t: FakeTransport) => commands(t).map((c) => c.cmd)
const body = () => document.body.textContent ?? ''
const tabNames = () => [...document.querySelectorAll('[role="tab"]')].map((e) => e.textContent?.trim())
const nodeIds = () =>
  [...document.querySelectorAll('.nodeweave .parent-node > [id^="node-"]')].map((e) => e.id.slice(5)).sort()
const byText = (css: string, text: string) =>
  [...document.querySelectorAll<HTMLElement>(css)].find((e) => e.textContent?.includes(text))!
const dialog = (name: string) => document.querySelector<HTMLElement>(`[data-dialog="${name}"]`)

async function click(el: Element | null | undefined, init: MouseEventInit = { detail: 1 }) {
  el!.dispatchEvent(new MouseEvent('click', { bubbles: true, ...init }))
  await flush()
  await nextTick()
}

async function chooseRoom(page: PageState, name: string) {
  await page.chooseTab(page.tabs.value.find((t) => t.name === name)!.id)
  await nextTick()
}

// Every editor command sent from here on has been answered.
async function settled(t: FakeTransport, count: number) {
  await eventually(() => expect(commands(t).length).toBe(count))
  await flush()
}

beforeEach(async () => {
  resetSharedState()
  await setLanguage('en')
})

describe('loading', () => {
  it('asks in order and shows the first room with the members the backend has', async () => {
    const { transport, page } = await open()
    const order = transport.calls
      .map((c) => c.command)
      .filter(
        (c) => !c.startsWith('plugin:') && c !== 'logic_synchronize_blocks_state' && c !== 'modules_find',
      )
    expect(order).toEqual([
      'logic_list_block_descriptors',
      'logic_get_rooms',
      'logic_get_linked_blocks',
      'modules_find_all',
      'logic_config_get_schedules',
      'logic_config_get_modes',
    ])
    expect(tabNames()).toEqual(['Hall', 'Garage'])
    expect(page.tabs.value.map((t) => [t.id, t.current])).toEqual([
      [0, true],
      [1, false],
    ])
    // The member naming a block the backend lacks is left out of the view.
    expect(page.tabs.value[0]!.blocks.map((p) => p.block.id)).toEqual(['c1', 't1'])
    expect(nodeIds()).toEqual(['c1', 't1'])
    expect(body()).toContain('2 Blocks')
    expect(document.querySelector('[data-canvas]')!.getAttribute('aria-label')).toBe('Hall')
    expect(page.schedules.value.map((s) => s.n)).toEqual(['A', 'b'])
    expect(page.operationModes.value.map((m) => m.n)).toEqual(['away', 'Night'])
    expect(page.editor.value!.zoom_min).toBe(0.2)
    expect(page.editor.value!.zoom_max).toBe(2)
    expect(cmds(transport)).toEqual([])
  })

  it('goes on without descriptors when the library cannot be read', async () => {
    const { transport, page } = await open(new FakeLogic(), {
      logic_list_block_descriptors: () => {
        throw new FakeCommandError({ kind: 'other', message: 'no library' })
      },
    })
    expect(transport.calls.find((c) => c.command === 'plugin:dialog|message')?.args).toEqual({
      message: 'Unable to fetch logic block descriptors',
      title: 'Error',
      kind: 'error',
    })
    expect(page.descriptors.descriptors).toEqual([])
    expect(tabNames()).toEqual(['Hall', 'Garage'])
    expect(nodeIds()).toEqual(['c1', 't1'])
  })

  it('a failed list load of modules, schedules or modes leaves that list empty', async () => {
    const { page } = await open(new FakeLogic(), {
      logic_config_get_schedules: () => {
        throw new FakeCommandError({ kind: 'other', message: 'down' })
      },
    })
    expect(page.schedules.value).toEqual([])
    expect(page.operationModes.value).toHaveLength(2)
  })

  it('a "device" event replaces its module or adds it', async () => {
    const { transport, page } = await open(new FakeLogic(), {
      modules_find_all: () => [{ id: '1', label: 'a' }],
    })
    transport.emit('device', { id: '1', label: 'b' })
    transport.emit('device', { id: '2', label: 'c' })
    await eventually(() =>
      expect(page.modules.value.map((m) => [m.id, m.label])).toEqual([
        ['1', 'b'],
        ['2', 'c'],
      ]),
    )
  })

  it('leaving stops scheduled runs and unmounts the node views', async () => {
    const { wrapper, transport } = await open()
    wrapper.unmount()
    await eventually(() =>
      expect(transport.calls.some((c) => c.command === 'logic_scheduled_exec_stop')).toBe(true),
    )
    expect(document.querySelectorAll('.nw-block-host')).toHaveLength(0)
  })
})

describe('rooms', () => {
  it('switching shows that room, draws its links and tells the views the simulation state', async () => {
    const { page } = await open()
    const heard: unknown[] = []
    const off = bus.listen('logic-block-simulation', (p) => heard.push(p))
    page.selectedNode.value = { id: 'c1' } as LogicNode
    await chooseRoom(page, 'Garage')
    off()
    expect(page.tabs.value.map((t) => t.current)).toEqual([false, true])
    expect(nodeIds()).toEqual(['r1', 't1'])
    expect(document.querySelectorAll('.nodeweave svg.connection')).toHaveLength(1)
    expect(page.selectedNode.value).toBeNull()
    expect(heard).toEqual([{ active: false }])
    expect(document.querySelector('[data-canvas]')!.getAttribute('aria-label')).toBe('Garage')
  })

  it('arrow keys move between tabs', async () => {
    const { page } = await open()
    document
      .querySelector<HTMLElement>('[data-tab-id="0"]')!
      .dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }))
    await eventually(() => expect(page.tabs.value[1]!.current).toBe(true))
    document
      .querySelector<HTMLElement>('[data-tab-id="1"]')!
      .dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }))
    await eventually(() => expect(page.tabs.value[0]!.current).toBe(true))
  })

  async function openGroups() {
    await click(document.querySelector('[data-action="groups"]'))
    await eventually(() =>
      expect(document.querySelectorAll('[data-groups-editor] [data-room]').length).toBeGreaterThan(0),
    )
  }

  it('a new room takes the smallest free number and joins the tabs without becoming current', async () => {
    const logic = new FakeLogic()
    logic.rooms.push(
      { id: 'x0', name: 'Group #0', create_date: '', blocks: [] },
      { id: 'x2', name: 'Group #2', create_date: '', blocks: [] },
    )
    const { transport, page } = await open(logic)
    await openGroups()
    await click(document.querySelector('[data-action="add-group"]'))
    await eventually(() => expect(tabNames()).toEqual(['Hall', 'Garage', 'Group #0', 'Group #2', 'Group #1']))
    const sent = commands(transport)[0]!
    expect(sent.cmd).toBe('CreateGroup')
    expect(sent.data).toEqual({
      name: 'Group #1',
      create_date: expect.stringMatching(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/),
      blocks: [],
    })
    expect(page.tabs.value.find((t) => t.name === 'Group #1')).toMatchObject({
      id: 4,
      roomId: 'room-1',
      current: false,
    })
    expect(page.tabs.value[0]!.current).toBe(true)
  })

  it("refuses to delete the last room and to take another room's exact name; a case-only change is sent", async () => {
    const logic = new FakeLogic()
    logic.rooms = [logic.rooms[0]!, { id: 'k', name: 'Kitchen', create_date: '', blocks: [] }]
    const { transport, page } = await open(logic)
    await openGroups()
    const rename = async (from: string, to: string) => {
      const row = document.querySelector(`[data-groups-editor] [data-room="${from}"]`)!
      await click(row.querySelector('.editable-display'))
      const input = row.querySelector('input')!
      input.value = to
      input.dispatchEvent(new Event('input'))
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
      await flush()
    }
    await rename('Kitchen', 'Hall')
    await eventually(() => expect(body()).toContain('Another group with the same name already exists.'))
    expect(commands(transport)).toEqual([])
    await click(byText('[role="alertdialog"] button', 'Close'))
    await rename('Kitchen', 'hall')
    await eventually(() => expect(page.tabs.value[1]!.name).toBe('hall'))
    expect(commands(transport)).toEqual([
      { cmd: 'UpdateGroup', data: { id: 'k', name: 'hall', create_date: '', blocks: [] } },
    ])

    await click(document.querySelector('[data-room="hall"] [data-action="delete-group"]'))
    await eventually(() => expect(tabNames()).toEqual(['Hall']))
    await eventually(() =>
      expect(document.querySelectorAll('[data-groups-editor] [data-room]')).toHaveLength(1),
    )
    await click(document.querySelector('[data-room="Hall"] [data-action="delete-group"]'))
    await eventually(() =>
      expect(body()).toContain('Cannot delete the group. At least one group must exist.'),
    )
    expect(cmds(transport)).toEqual(['UpdateGroup', 'DeleteGroup'])
  })

  it('deleting a room deletes only the blocks no other room holds, and tab ids stay unique', async () => {
    const { transport, page, logic } = await open()
    await openGroups()
    await click(document.querySelector('[data-room="Hall"] [data-action="delete-group"]'))
    await eventually(() => expect(tabNames()).toEqual(['Garage']))
    await settled(transport, 2)
    expect(commands(transport)).toEqual([
      { cmd: 'DeleteGroup', data: 'hall' },
      { cmd: 'DeleteBlock', data: 'c1' },
    ])
    expect(page.blocks.value.map((b) => b.id)).toEqual(['t1', 'r1'])
    expect(page.links.value).toEqual([link('t1', 'r1')])
    await eventually(() => expect(page.tabs.value[0]!.current).toBe(true))
    expect(nodeIds()).toEqual(['r1', 't1'])
    expect(logic.blocks.map((b) => b.id)).toEqual(['t1', 'r1'])
    expect(logic.rooms.map((r) => r.id)).toEqual(['garage'])
    expect(logic.links).toEqual([link('t1', 'r1')])

    await click(document.querySelector('[data-action="add-group"]'))
    await click(document.querySelector('[data-action="add-group"]'))
    await eventually(() => expect(tabNames()).toEqual(['Garage', 'Group #0', 'Group #1']))
    const ids = page.tabs.value.map((t) => t.id)
    expect(new Set(ids).size).toBe(3)
    for (const name of ['Group #1', 'Group #0', 'Garage']) {
      await chooseRoom(page, name)
      expect(page.tabs.value.filter((t) => t.current).map((t) => t.name)).toEqual([name])
    }
  })
})

describe('blocks on the canvas', () => {
  const editorOf = (page: PageState) => page.editor.value!

  it('removing a block another room holds sends only UpdateGroup, and a later move keeps it out', async () => {
    const { transport, page, logic } = await open()
    editorOf(page).removeNodeId('node-t1')
    await settled(transport, 1)
    expect(commands(transport)).toEqual([
      {
        cmd: 'UpdateGroup',
        data: {
          ...logic.rooms[0],
          blocks: [
            { block_id: 'c1', pos_x: 10, pos_y: 20 },
            { block_id: 'gone', pos_x: 0, pos_y: 0 },
          ],
        },
      },
    ])
    const e = editorOf(page)
    e.graph.nodeweave.hall!.data.c1!.pos_x = 33.6
    e.dispatch('nodeMoved', 'c1')
    await settled(transport, 2)
    expect(commands(transport)[1]!.data).toMatchObject({
      blocks: [
        { block_id: 'c1', pos_x: 34, pos_y: 20 },
        { block_id: 'gone', pos_x: 0, pos_y: 0 },
      ],
    })
    expect(page.blocks.value.map((b) => b.id)).toContain('t1')
    // The other room's member is untouched.
    expect(logic.rooms[1]!.blocks.map((m) => m.block_id)).toEqual(['t1', 'r1'])
  })

  it('removing a block from its last room deletes it after the room update and drops its links', async () => {
    const { transport, page, logic } = await open()
    const heard = page.validationCounter.value
    editorOf(page).removeNodeId('node-c1')
    await settled(transport, 2)
    expect(cmds(transport)).toEqual(['UpdateGroup', 'DeleteBlock'])
    expect(commands(transport)[1]!.data).toBe('c1')
    expect(logic.blocks.map((b) => b.id)).toEqual(['t1', 'r1'])
    expect(logic.links).toEqual([link('t1', 'r1')])
    expect(page.blocks.value.map((b) => b.id)).toEqual(['t1', 'r1'])
    expect(page.links.value).toEqual([link('t1', 'r1')])
    expect(page.validationCounter.value).toBeGreaterThan(heard)
  })

  it('a new node sends CreateBlock before UpdateGroup; a duplicate gets its own id', async () => {
    const { transport, page } = await open()
    page.placeBlock(id('threshold'), 100, 120)
    await settled(transport, 2)
    const [create, update] = commands(transport)
    expect(create!.cmd).toBe('CreateBlock')
    const made = create!.data as LogicBlock & { state: Record<string, string> }
    expect(made.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
    expect(made).toMatchObject({
      descriptor_id: id('threshold'),
      group: 'process',
      name: '',
      config: { limit: '20', mode: '' },
      state: { last: '' },
    })
    expect('ioRegister' in made).toBe(false)
    expect(update).toMatchObject({ cmd: 'UpdateGroup', data: { id: 'hall' } })
    expect((update!.data as LogicGroup).blocks.at(-1)).toEqual({ block_id: made.id, pos_x: 100, pos_y: 120 })
    expect(page.blocks.value.map((b) => b.id)).toContain(made.id)
    page.placeBlock(id('relay'), 0, 0)
    await settled(transport, 4)
    expect((commands(transport)[2]!.data as LogicBlock).ioRegister).toEqual({})
  })

  it('a refused CreateBlock shows the error and reloads what the backend has', async () => {
    const logic = new FakeLogic()
    const { transport, page } = await open(logic)
    logic.refuse.add('CreateBlock')
    page.placeBlock(id('constant'), 5, 5)
    await eventually(() => expect(body()).toContain('CreateBlock refused'))
    await eventually(() => expect(callsOf(transport, 'logic_get_rooms')).toHaveLength(2))
    await eventually(() => expect(nodeIds()).toEqual(['c1', 't1']))
    expect(cmds(transport)).toEqual(['CreateBlock'])
    expect(page.tabs.value[0]!.blocks).toHaveLength(2)
  })

  it('a drawn link is sent; a refused one is taken off without a message or a DeleteLink', async () => {
    const logic = new FakeLogic()
    logic.links = []
    const { transport, page } = await open(logic)
    const draw = (from: string, to: string) => {
      const d = { output_id: from, input_id: to, output_class: 'output_1', input_class: 'input_1' }
      editorOf(page).addLink(from, to, 'output_1', 'input_1')
      editorOf(page).dispatch('connectionCreated', d)
    }
    draw('c1', 't1')
    await settled(transport, 1)
    expect(page.links.value).toEqual([link('c1', 't1')])
    logic.refuse.add('CreateLink')
    page.placeBlock(id('constant'), 0, 300)
    await settled(transport, 3)
    logic.refuse.add('CreateLink')
    const other = page.tabs.value[0]!.blocks.at(-1)!.block.id
    editorOf(page).graph.nodeweave.hall!.data.t1!.inputs.input_2 = { connections: [] }
    editorOf(page).addLink(other, 't1', 'output_1', 'input_2')
    editorOf(page).dispatch('connectionCreated', {
      output_id: other,
      input_id: 't1',
      output_class: 'output_1',
      input_class: 'input_2',
    })
    await eventually(() =>
      expect(cmds(transport)).toEqual(['CreateLink', 'CreateBlock', 'UpdateGroup', 'CreateLink']),
    )
    await flush()
    expect(editorOf(page).graph.nodeweave.hall!.data.t1!.inputs.input_2!.connections).toEqual([])
    expect(page.links.value).toEqual([link('c1', 't1')])
    expect(body()).not.toContain('CreateLink refused')
  })

  it('a refused DeleteLink keeps the link and says why', async () => {
    const logic = new FakeLogic()
    const { transport, page } = await open(logic)
    logic.refuse.add('DeleteLink')
    editorOf(page).removeSingleConnection('c1', 't1', 'output_1', 'input_1')
    await settled(transport, 1)
    await eventually(() => expect(body()).toContain('Delete link'))
    expect(body()).toContain('DeleteLink refused')
    expect(page.links.value).toHaveLength(2)
  })

  it('selecting a node takes a copy and its type; a ctrl-click and an empty click clear it', async () => {
    const { page } = await open()
    editorOf(page).dispatch('nodeSelected', { id: 'c1', ctrl: false })
    expect(page.selectedNode.value?.id).toBe('c1')
    expect(page.selectedDescriptor.value?.name).toBe('Constant')
    editorOf(page).dispatch('nodeSelected', { id: 'c1', ctrl: true })
    expect(page.selectedNode.value).toBeNull()
    editorOf(page).dispatch('nodeSelected', { id: 't1', ctrl: false })
    editorOf(page).dispatch('nodeUnselected', true)
    expect([page.selectedNode.value, page.selectedDescriptor.value, page.selectedLink.value]).toEqual([
      null,
      null,
      null,
    ])
  })

  it('a press on the empty canvas clears the selection, as the canvas knows its own container', async () => {
    const { page } = await open()
    const canvas = document.querySelector<HTMLElement>('[data-canvas]')!
    expect([canvas.id, canvas.classList[0]]).toEqual(['nodeweave', 'parent-nodeweave'])
    editorOf(page).dispatch('nodeSelected', { id: 'c1', ctrl: false })
    expect(page.selectedNode.value?.id).toBe('c1')
    canvas.dispatchEvent(
      new PointerEvent('pointerdown', { bubbles: true, button: 0, clientX: 5, clientY: 5 }),
    )
    canvas.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, button: 0, clientX: 5, clientY: 5 }))
    expect(page.selectedNode.value).toBeNull()
  })
})

describe('edits and undo', () => {
  it('an edited block updates the list, the copies in every room and the schedule; a constant reruns while simulating', async () => {
    const { transport, page } = await open()
    await chooseRoom(page, 'Hall')
    const node = copy(page.editor.value!.getNodeFromModuleById('hall', 't1')) as LogicNode
    node.data.name = 'Renamed'
    node.data.config = { limit: '5' }
    await page.blockDataChanged(node)
    await eventually(() =>
      expect(transport.calls.some((c) => c.command === 'logic_scheduled_exec_reset')).toBe(true),
    )
    expect(page.blocks.value.find((b) => b.id === 't1')).toMatchObject({
      name: 'Renamed',
      config: { limit: '5' },
    })
    expect((page.editor.value!.getNodeFromModuleById('garage', 't1') as LogicNode).data.name).toBe('Renamed')
    expect(transport.calls.some((c) => c.command === 'logic_execute')).toBe(false)

    page.setSimulation(true)
    const constant = copy(page.editor.value!.getNodeFromModuleById('hall', 'c1')) as LogicNode
    await page.blockDataChanged(constant)
    await eventually(() =>
      expect(transport.calls.find((c) => c.command === 'logic_execute')?.args).toEqual({
        blockId: 'c1',
        value: '0',
      }),
    )
  })

  it('undo with nothing to undo leaves the page as it was', async () => {
    const { transport, page } = await open()
    const before = copy({ tabs: page.tabs.value, blocks: page.blocks.value, links: page.links.value })
    await click(document.querySelector('[data-action="undo"]'))
    await eventually(() => expect(callsOf(transport, 'logic_get_linked_blocks')).toHaveLength(2))
    await flush()
    expect(copy({ tabs: page.tabs.value, blocks: page.blocks.value, links: page.links.value })).toEqual(
      before,
    )
    expect(callsOf(transport, 'logic_get_rooms')).toHaveLength(1)
  })

  it('an undone deletion brings the block back without links in no room, and it can be imported again', async () => {
    const { transport, page } = await open()
    page.editor.value!.removeNodeId('node-c1')
    await settled(transport, 2)
    await click(document.querySelector('[data-action="undo"]'))
    await eventually(() => expect(page.blocks.value.map((b) => b.id)).toContain('c1'))
    expect(page.links.value).toEqual([link('t1', 'r1')])
    expect(page.tabs.value.some((t) => t.blocks.some((p) => p.block.id === 'c1'))).toBe(false)

    await click(document.querySelector('[data-action="import"]'))
    await eventually(() =>
      expect(dialog('import-blocks')?.querySelector('[data-block-id="c1"]')).toBeTruthy(),
    )
    const rows = [...dialog('import-blocks')!.querySelectorAll('[data-block-id]')].map(
      (r) => r.querySelector('.row-name')!.textContent,
    )
    expect(rows).toEqual(['Lamp', 'Set point', 'Threshold'])
    // From the keyboard it lands at once; only the room changes.
    dialog('import-blocks')!
      .querySelector('[data-block-id="c1"]')!
      .dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    await settled(transport, 3)
    expect(cmds(transport)).toEqual(['UpdateGroup', 'DeleteBlock', 'UpdateGroup'])
    expect(nodeIds()).toEqual(['c1', 't1'])
  })
})

describe('placing', () => {
  async function pickFromSearch(name: string, init: MouseEventInit) {
    await click(document.querySelector('[data-action="add"]'))
    await eventually(() =>
      expect(dialog('add-block')?.querySelector(`[data-descriptor="${name}"]`)).toBeTruthy(),
    )
    await click(dialog('add-block')!.querySelector(`[data-descriptor="${name}"]`), init)
  }

  it("the search matches the type id's name, lists by shown name, and keeps user blocks apart", async () => {
    await open()
    await click(document.querySelector('[data-action="add"]'))
    await eventually(() => expect(dialog('add-block')?.querySelectorAll('[data-descriptor]').length).toBe(3))
    const shown = () =>
      [...dialog('add-block')!.querySelectorAll('[data-descriptor] .row-name')].map((e) => e.textContent)
    expect(shown()).toEqual(['Constant', 'Relay', 'Threshold'])
    const field = dialog('add-block')!.querySelector<HTMLInputElement>('[data-search]')!
    field.value = 'RESH'
    field.dispatchEvent(new Event('input'))
    await nextTick()
    expect(shown()).toEqual(['Threshold'])
    field.value = 'zz'
    field.dispatchEvent(new Event('input'))
    await click(dialog('add-block')!.querySelector('[data-kind="local"]'))
    expect(shown()).toEqual(['Alpha mine'])
    expect(dialog('add-block')!.querySelector('[data-action="sync"]')).toBeNull()
  })

  it('the outline follows the pointer and the next press drops the block where it points', async () => {
    const { transport, page } = await open()
    await pickFromSearch('constant', { detail: 1, clientX: 10, clientY: 10 })
    const outline = document.querySelector<HTMLElement>('.outline-store .nodeweave.placing')!
    expect(outline).toBeTruthy()
    window.dispatchEvent(new PointerEvent('pointermove', { clientX: 70, clientY: 90 }))
    expect([outline.style.left, outline.style.top]).toEqual(['70px', '90px'])
    page.editor.value!.zoom = 2
    document
      .querySelector('[data-canvas]')!
      .dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, clientX: 81, clientY: 120 }))
    await settled(transport, 2)
    expect(document.querySelector('.outline-store .placing')).toBeNull()
    const group = commands(transport)[1]!.data as LogicGroup
    expect(group.blocks.at(-1)).toMatchObject({ pos_x: 41, pos_y: 60 })
  })

  it('the sync button asks to synchronise the library, and the search shows the busy state it is told', async () => {
    const { page } = await open()
    await click(document.querySelector('[data-action="add"]'))
    await eventually(() => expect(dialog('add-block')?.querySelector('[data-action="sync"]')).toBeTruthy())
    await click(dialog('add-block')!.querySelector('[data-action="sync"]'))
    await eventually(() =>
      expect(
        document.querySelector('[role="alertdialog"][aria-label="Synchronize descriptors"]'),
      ).toBeTruthy(),
    )
    page.syncing.value = true
    await nextTick()
    expect(dialog('add-block')!.querySelector<HTMLInputElement>('[data-search]')!.disabled).toBe(true)
    expect(dialog('add-block')!.querySelector('[role="listbox"]')!.getAttribute('aria-busy')).toBe('true')
    // Rows ignore the pointer while the list is busy.
    await click(dialog('add-block')!.querySelector('[data-descriptor="relay"]'))
    expect(document.querySelector('.outline-store .placing')).toBeNull()
    page.syncing.value = false
    await nextTick()
    expect(dialog('add-block')!.querySelector<HTMLInputElement>('[data-search]')!.disabled).toBe(false)
    expect(dialog('add-block')!.querySelector('[role="listbox"]')!.getAttribute('aria-busy')).toBe('false')
  })

  it('Escape during a placement sends nothing and hides the outline', async () => {
    const { transport } = await open()
    await pickFromSearch('relay', { detail: 1, clientX: 10, clientY: 10 })
    expect(document.querySelector('.outline-store .placing')).toBeTruthy()
    window.dispatchEvent(new KeyboardEvent('keyup', { key: 'Escape' }))
    expect(document.querySelector('.outline-store .placing')).toBeNull()
    document
      .querySelector('[data-canvas]')!
      .dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, clientX: 50, clientY: 50 }))
    await flush()
    expect(commands(transport)).toEqual([])
  })

  it('a block already in the room is not imported again', async () => {
    const { transport } = await open()
    await click(document.querySelector('[data-action="import"]'))
    await eventually(() =>
      expect(dialog('import-blocks')?.querySelector('[data-block-id="t1"]')).toBeTruthy(),
    )
    await click(dialog('import-blocks')!.querySelector('[data-block-id="t1"]'))
    await eventually(() => expect(body()).toContain('The block is already imported'))
    expect(commands(transport)).toEqual([])
    expect(dialog('import-blocks')).toBeTruthy()
  })

  it('an imported block keeps its own data and its links to blocks in the room are drawn, not sent', async () => {
    const { transport, page } = await open()
    await chooseRoom(page, 'Garage')
    await click(document.querySelector('[data-action="import"]'))
    await eventually(() =>
      expect(dialog('import-blocks')?.querySelector('[data-block-id="c1"]')).toBeTruthy(),
    )
    await click(dialog('import-blocks')!.querySelector('[data-block-id="c1"]'), {
      detail: 1,
      clientX: 0,
      clientY: 0,
    })
    document
      .querySelector('[data-canvas]')!
      .dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, clientX: 30, clientY: 40 }))
    await settled(transport, 1)
    expect(commands(transport)).toEqual([
      {
        cmd: 'UpdateGroup',
        data: expect.objectContaining({
          id: 'garage',
          blocks: [
            { block_id: 't1', pos_x: 50, pos_y: 60 },
            { block_id: 'r1', pos_x: 300, pos_y: 60 },
            { block_id: 'c1', pos_x: 30, pos_y: 40 },
          ],
        }),
      },
    ])
    const node = page.editor.value!.getNodeFromModuleById('garage', 'c1') as LogicNode
    expect(node.data).toMatchObject({ name: 'Set point', room: 'garage', config: {} })
    expect(node.outputs.output_1!.connections).toEqual([{ node: 't1', channel: 'input_1' }])
    expect(document.querySelectorAll('.nodeweave svg.connection')).toHaveLength(2)
  })
})

describe('the page around the canvas', () => {
  it('the side panel hides and shows from the tab bar, and icon buttons carry their names', async () => {
    await open()
    const toggle = document.querySelector<HTMLElement>('[data-action="panel"]')!
    const panel = () => document.querySelector<HTMLElement>('.logic-panel-region')!
    expect(toggle.getAttribute('aria-label')).toBe('Hide side panel')
    await click(toggle)
    expect(panel().style.display).toBe('none')
    expect(toggle.getAttribute('aria-label')).toBe('Show side panel')
    await click(toggle)
    expect(panel().style.display).toBe('')
    const names = [...document.querySelectorAll('.logic-toolbar button, .canvas-strip button')].map((b) =>
      b.getAttribute('aria-label'),
    )
    expect(names).toEqual([
      'Add new block',
      'Start simulation',
      'Groups',
      'Undo',
      'Deploy',
      'Options',
      'Import block',
      'Locate next block',
      'Zoom in',
      'Zoom out',
      'Reset zoom',
      'Fit all blocks',
    ])
  })

  it('zoom buttons step by a tenth', async () => {
    const { page } = await open()
    await click(document.querySelector('[data-action="zoom-in"]'))
    expect(page.editor.value!.zoom).toBeCloseTo(1.1)
    await click(document.querySelector('[data-action="zoom-out"]'))
    await click(document.querySelector('[data-action="zoom-out"]'))
    expect(page.editor.value!.zoom).toBeCloseTo(0.9)
    await click(document.querySelector('[data-action="zoom-reset"]'))
    expect(page.editor.value!.zoom).toBe(1)
  })

  it('no backend text becomes markup', async () => {
    const logic = new FakeLogic()
    logic.rooms[0]!.name = '<img src=x onerror=alert(1)>'
    await open(logic)
    expect(document.querySelector('[role="tab"] img')).toBeNull()
    expect(tabNames()[0]).toBe('<img src=x onerror=alert(1)>')
  })
})

describe('reload as after a restore', () => {
  it('rebuilds tabs from the backend, first current, with a clean selection', async () => {
    const { page, logic, transport } = await open()
    await chooseRoom(page, 'Garage')
    page.selectedNode.value = { id: 't1' } as LogicNode
    logic.rooms = [logic.rooms[1]!]
    expect(await page.reloadAfterRestore()).toBe(true)
    await nextTick()
    expect(page.tabs.value.map((t) => [t.id, t.name, t.current])).toEqual([[0, 'Garage', true]])
    expect(page.selectedNode.value).toBeNull()
    expect(nodeIds()).toEqual(['r1', 't1'])
    expect(body()).not.toContain('Restore')
    expect(callsOf(transport, 'logic_get_rooms')).toHaveLength(2)
  })

  it('a failed reload is shown once and not retried', async () => {
    const { page, transport } = await open()
    transport.handle('logic_get_rooms', () => {
      throw new FakeCommandError({ kind: 'other', message: 'rooms unreadable' })
    })
    expect(await page.reloadAfterRestore()).toBe(false)
    await eventually(() => expect(body()).toContain('rooms unreadable'))
    await flush()
    expect(callsOf(transport, 'logic_get_rooms')).toHaveLength(2)
    expect(body().split('rooms unreadable')).toHaveLength(2)
  })
})

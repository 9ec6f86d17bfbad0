// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { enableAutoUnmount } from '@vue/test-utils'
import { defineComponent, h, ref, watch } from 'vue'
import Toast from 'primevue/toast'
import Confirmation from '@/components/Confirmation.vue'
import ImportWaitDialog from '@/components/logic/ImportWaitDialog.vue'
import { FakeCommandError, type FakeHandler, type FakeTransport } from '@/bridge'
import type { LogicConfig, LogicGroup } from '@/api/records'
import { setLanguage, useTexts } from '@/i18n'
import { useLogicPage, type LogicPage } from '@/composables/useLogicPage'
import { showCommandError, showToast } from '@/shared/errors'
import { useToast } from 'primevue/usetoast'
import { bus } from '@/shared/bus'
import { buttonNamed } from '@/testing/dom'
import { flush, mountWith } from '@/testing/mount'
import { eventually } from '@/testing/wait'
import { argsOf as argsIn } from '@/testing/calls'
import { useLogicActions, pageSteps } from './useLogicActions'
import { useSimulation } from './useSimulation'

enableAutoUnmount(afterEach)

const fails =
  (e: unknown): FakeHandler =>
  () => {
    throw new FakeCommandError(e)
  }
const ROOM: LogicGroup = { id: 'r0', name: 'Group #0', create_date: '2026-12-16T19:00:00Z', blocks: [] }
const CONFIG: LogicConfig = {
  groups: [
    {
      id: 'r1',
      name: 'Hall',
      create_date: '2026-01-02T03:04:05Z',
      blocks: [{ block_id: 'b1', pos_x: 10.5, pos_y: -3 }],
    },
  ],
  blocks: [
    {
      id: 'b1',
      descriptor_id: { provider: 'Local', name: 'Constant', version: 1 },
      d_id: 'u-1',
      group: 'input',
      name: 'C',
      config: { value: '10' },
    },
  ],
  links: [],
}
const FILE = '/home/anna/Downloads/logic.json'

function backend(extra: Record<string, FakeHandler> = {}): Record<string, FakeHandler> {
  return {
    logic_get: () => null,
    logic_get_rooms: () => JSON.stringify(ROOMS),
    logic_get_linked_blocks: () => JSON.stringify({ blocks: CONFIG.blocks, links: [] }),
    logic_list_block_descriptors: () => [],
    logic_clear_configuration: () => JSON.stringify(ROOM),
    logic_get_full_config: () => structuredClone(CONFIG),
    logic_set_full_config: () => null,
    logic_synchronize: () => null,
    logic_execute_all_constant_blocks: () => null,
    logic_scheduled_exec_start: () => null,
    logic_scheduled_exec_stop: () => null,
    'plugin:path|resolve_directory': () => '/home/anna/Downloads',
    'plugin:dialog|save': () => FILE,
    'plugin:dialog|open': () => FILE,
    'plugin:fs|write_text_file': () => null,
    'plugin:fs|read_text_file': () => JSON.stringify(CONFIG),
    ...extra,
  }
}

const ROOMS: LogicGroup[] = [
  {
    id: 'r1',
    name: 'Hall',
    create_date: '2026-01-02T03:04:05Z',
    blocks: [{ block_id: 'b1', pos_x: 10.5, pos_y: -3 }],
  },
  { id: 'r2', name: 'Attic', create_date: '2026-01-03T03:04:05Z', blocks: [] },
]
const RELOAD = ['logic_get_rooms', 'logic_get_linked_blocks']

// The real page state over the fake backend, with no canvas drawn.
let log: string[] = []
let page!: LogicPage
let actions!: ReturnType<typeof useLogicActions>
let simulation!: ReturnType<typeof useSimulation>

const Harness = defineComponent({
  setup() {
    const confirmation = ref<InstanceType<typeof Confirmation>>()
    const toast = useToast()
    const { text } = useTexts()
    page = useLogicPage({
      commandError: (e) => showCommandError(e, toast, text),
      problem: () => {
        throw new Error('no problem page here')
      },
      toast: (severity, summary, detail) => showToast(toast, severity, summary, detail),
    })
    simulation = useSimulation({ active: page.simulation, set: page.setSimulation })
    actions = useLogicActions(pageSteps(page, simulation.stop), (e, title, message, accept) =>
      confirmation.value?.show(e, title, message, accept),
    )
    return () => [
      h(ImportWaitDialog, { visible: actions.importing.value }),
      h(Confirmation, { ref: confirmation }),
      h(Toast),
    ]
  },
})

// Two rooms with the second one chosen, as a user leaves them.
function secondRoomChosen() {
  page.buildTabs(structuredClone(ROOMS))
  for (const tab of page.tabs.value) tab.current = tab.id === 1
}
const tabsShown = () => page.tabs.value.map((tab) => [tab.id, tab.name, tab.current])

let transport: FakeTransport
const messages: unknown[] = []
let unlisten = () => {}

async function open(extra: Record<string, FakeHandler> = {}) {
  ;({ transport } = await mountWith(Harness, backend(extra)))
  const call = transport.call.bind(transport)
  transport.call = (command, args) => {
    if (!command.startsWith('plugin:event')) log.push(command)
    return call(command, args)
  }
}

const toasts = () =>
  [...document.body.querySelectorAll('[data-pc-name="toast"] [data-pc-section="messagecontent"]')].map((e) =>
    e.textContent?.trim(),
  )
const argsOf = (command: string) => argsIn(transport, command)
const commands = () => log
const click = new Event('click')

async function answer(label: 'Accept' | 'Cancel', settled: () => void) {
  await eventually(() => expect(buttonNamed(label)).toBeDefined())
  buttonNamed(label)!.click()
  await eventually(settled)
  await flush()
}

beforeEach(async () => {
  log = []
  messages.length = 0
  unlisten()
  unlisten = bus.listen('logic-block-simulation', (p) => messages.push(p))
  document.body.innerHTML = ''
  await setLanguage('en')
})

describe('restoring from the hub', () => {
  it('fetches the hub configuration, reloads the rooms with the first one chosen and says so', async () => {
    await open()
    secondRoomChosen()
    actions.restore(click)
    await answer('Accept', () => expect(toasts()).toHaveLength(1))
    expect(log).toEqual(['logic_get', ...RELOAD])
    expect(tabsShown()).toEqual([
      [0, 'Hall', true],
      [1, 'Attic', false],
    ])
    expect(page.blocks.value.map((b) => b.id)).toEqual(['b1'])
    expect(toasts()).toEqual(['RestoreQhub configuration restored successfully'])
  })

  it.each<[string, Record<string, FakeHandler>, string[]]>([
    ['the fetch fails', { logic_get: fails({ kind: 'hub', message: 'hub unreachable' }) }, ['logic_get']],
    ['the reload fails', { logic_get_rooms: fails('hub unreachable') }, ['logic_get', 'logic_get_rooms']],
  ])('shows the error once when %s', async (_case, extra, seen) => {
    await open(extra)
    actions.restore(click)
    await answer('Accept', () => expect(toasts()).toHaveLength(1))
    expect(log).toEqual(seen)
    await flush()
    expect(toasts()).toEqual(['Restore configurationhub unreachable'])
  })

  it('sends nothing when the confirmation is cancelled', async () => {
    await open()
    actions.restore(click)
    await answer('Cancel', () => expect(buttonNamed('Cancel')).toBeUndefined())
    expect(log).toEqual([])
  })
})

describe('clearing the configuration', () => {
  it('stops a running simulation first, then leaves the one new room chosen and no blocks', async () => {
    await open({ logic_get_linked_blocks: () => JSON.stringify({ blocks: [], links: [] }) })
    secondRoomChosen()
    await simulation.toggle()
    log = []
    actions.clear(click)
    await answer('Accept', () => expect(log).toContain('logic_get_linked_blocks'))
    expect(log).toEqual(['logic_scheduled_exec_stop', 'logic_clear_configuration', 'logic_get_linked_blocks'])
    expect(tabsShown()).toEqual([[0, 'Group #0', true]])
    expect(page.rooms.value).toEqual([ROOM])
    expect([simulation.active.value, messages.at(-1)]).toEqual([false, { active: false }])
  })

  it('goes on when stopping the simulation fails, which is shown', async () => {
    await open({ logic_scheduled_exec_stop: fails('engine busy') })
    await simulation.toggle()
    log = []
    actions.clear(click)
    await answer('Accept', () => expect(log).toContain('logic_get_linked_blocks'))
    expect(log).toEqual(['logic_scheduled_exec_stop', 'logic_clear_configuration', 'logic_get_linked_blocks'])
    expect(toasts()).toEqual(['Stop simulationengine busy'])
  })

  it('leaves the page as it was when the backend refuses', async () => {
    await open({ logic_clear_configuration: fails({ kind: 'storage', message: 'disk full' }) })
    secondRoomChosen()
    actions.clear(click)
    await answer('Accept', () => expect(toasts()).toHaveLength(1))
    expect(tabsShown()).toEqual([
      [0, 'Hall', false],
      [1, 'Attic', true],
    ])
    expect(toasts()).toEqual(['Configuration clear faildisk full'])
  })
})

describe('exporting to a file', () => {
  it('offers logic.json in the download folder and writes the configuration as compact JSON', async () => {
    await open()
    await actions.exportFile()
    expect(argsOf('plugin:dialog|save')).toEqual([{ options: { defaultPath: FILE } }])
    expect(argsOf('plugin:fs|write_text_file')).toEqual([{ path: FILE, contents: JSON.stringify(CONFIG) }])
    expect(argsOf('plugin:fs|write_text_file')[0]).toMatchObject({
      contents: expect.not.stringMatching(/\s/),
    })
    await eventually(() =>
      expect(toasts()).toEqual(['Configuration exportQHub configuration save successfully']),
    )
  })

  it('sends nothing and says nothing when the save dialog is cancelled', async () => {
    await open({ 'plugin:dialog|save': () => null })
    await actions.exportFile()
    await flush()
    expect(commands()).toEqual(['plugin:path|resolve_directory', 'plugin:dialog|save'])
    expect(toasts()).toEqual([])
  })

  it.each<[string, Record<string, FakeHandler>, string, boolean]>([
    [
      'reading the configuration',
      { logic_get_full_config: fails({ kind: 'storage', message: 'store locked' }) },
      'store locked',
      false,
    ],
    [
      'writing the file',
      { 'plugin:fs|write_text_file': fails('permission denied') },
      'permission denied',
      true,
    ],
  ])('reports a failure of %s and no success', async (_case, extra, text, wrote) => {
    await open(extra)
    await actions.exportFile()
    await eventually(() => expect(toasts()).toEqual([`Export failed${text}`]))
    expect(commands().includes('plugin:fs|write_text_file')).toBe(wrote)
  })
})

describe('importing from a file', () => {
  it('applies the file behind the wait dialog, reloads with the first room chosen, then hides the dialog', async () => {
    let apply: (v: unknown) => void = () => {}
    await open({ logic_set_full_config: () => new Promise((r) => (apply = r)) })
    secondRoomChosen()
    actions.importFile(click)
    await answer('Accept', () => expect(commands()).toContain('logic_set_full_config'))
    expect(argsOf('plugin:dialog|open')).toEqual([
      {
        options: {
          multiple: false,
          directory: false,
          filters: [{ name: 'Configuration', extensions: ['json'] }],
        },
      },
    ])
    expect(argsOf('logic_set_full_config')).toEqual([{ config: JSON.stringify(CONFIG) }])
    expect(document.body.querySelector('[data-import-wait]')?.textContent).toContain('Import configuration')
    expect(document.body.textContent).toContain('Please wait...')
    apply(null)
    await eventually(() => expect(document.body.querySelector('[data-import-wait]')).toBeNull())
    expect(log.slice(-3)).toEqual(['logic_set_full_config', ...RELOAD])
    expect(tabsShown()[0]).toEqual([0, 'Hall', true])
    expect(toasts()).toEqual(['RestoreQhub configuration restored successfully'])
  })

  it('sends nothing when the open dialog is cancelled', async () => {
    await open({ 'plugin:dialog|open': () => null })
    actions.importFile(click)
    await answer('Accept', () => expect(commands()).toContain('plugin:dialog|open'))
    expect(commands()).toEqual(['plugin:dialog|open'])
    expect(toasts()).toEqual([])
  })

  it.each<[string, Record<string, FakeHandler>, string, string[]]>([
    [
      'the file cannot be read',
      { 'plugin:fs|read_text_file': fails('no such file') },
      'no such file',
      ['plugin:dialog|open', 'plugin:fs|read_text_file'],
    ],
    [
      'the backend refuses the text',
      { logic_set_full_config: fails('expected value at line 1 column 1') },
      'expected value at line 1 column 1',
      ['plugin:dialog|open', 'plugin:fs|read_text_file', 'logic_set_full_config'],
    ],
    [
      'the reload fails',
      { logic_get_linked_blocks: fails({ kind: 'storage', message: 'gone' }) },
      'gone',
      ['plugin:dialog|open', 'plugin:fs|read_text_file', 'logic_set_full_config', ...RELOAD],
    ],
  ])('hides the wait and shows "Restore" when %s', async (_case, extra, text, seen) => {
    await open(extra)
    actions.importFile(click)
    await answer('Accept', () => expect(toasts()).toHaveLength(1))
    expect(log).toEqual(seen)
    expect(toasts()).toEqual([`Restore${text}`])
    expect(document.body.querySelector('[data-import-wait]')).toBeNull()
  })
})

describe('synchronising the block library', () => {
  const watchBusy = () => {
    watch(page.syncing, (on) => void log.push(on ? 'sync-start' : 'sync-end'), { flush: 'sync' })
  }

  it('refills the descriptors and ends the busy state', async () => {
    await open({
      logic_list_block_descriptors: () => [
        { descriptor: { id: { provider: 'Local', name: 'Relay', version: 2 }, name: 'Relay' }, local: true },
      ],
    })
    watchBusy()
    actions.syncDescriptors(click)
    await answer('Accept', () => expect(log).toContain('sync-end'))
    expect(log).toEqual(['sync-start', 'logic_synchronize', 'logic_list_block_descriptors', 'sync-end'])
    expect(page.descriptors.descriptors.map((d) => [d.name, d.local])).toEqual([['Relay', true]])
    expect(toasts()).toEqual(['Synchronize descriptorsSynchronization ended successfully'])
  })

  it('still ends the busy state when the backend fails, with the descriptors left alone', async () => {
    await open({ logic_synchronize: fails({ kind: 'git', message: 'offline' }) })
    watchBusy()
    actions.syncDescriptors(click)
    await answer('Accept', () => expect(log).toContain('sync-end'))
    expect(log).toEqual(['sync-start', 'logic_synchronize', 'sync-end'])
    expect(toasts()).toEqual(['Synchronize descriptorsUnable to fetch logic block descriptors'])
  })
})

describe('the simulation', () => {
  it('runs the constant blocks, then starts the schedule; stopping stops it', async () => {
    await open()
    await simulation.toggle()
    expect(commands()).toEqual(['logic_execute_all_constant_blocks', 'logic_scheduled_exec_start'])
    expect([simulation.active.value, messages]).toEqual([true, [{ active: true }]])
    await simulation.toggle()
    expect(commands().at(-1)).toBe('logic_scheduled_exec_stop')
    expect([simulation.active.value, messages]).toEqual([false, [{ active: true }, { active: false }]])
  })

  it.each<[string, Record<string, FakeHandler>, string[], string]>([
    [
      'the constant blocks fail',
      { logic_execute_all_constant_blocks: fails('block b1 failed') },
      ['logic_execute_all_constant_blocks'],
      'block b1 failed',
    ],
    [
      'the schedule fails to start',
      { logic_scheduled_exec_start: fails('timer refused') },
      ['logic_execute_all_constant_blocks', 'logic_scheduled_exec_start'],
      'timer refused',
    ],
  ])('stays off and says so when %s', async (_case, extra, sent, text) => {
    await open(extra)
    await simulation.toggle()
    expect(commands()).toEqual(sent)
    expect([simulation.active.value, messages]).toEqual([false, []])
    await eventually(() => expect(toasts()).toEqual([`Start simulation${text}`]))
  })

  it('stays on when stopping fails', async () => {
    await open({ logic_scheduled_exec_stop: fails('engine busy') })
    await simulation.toggle()
    await simulation.toggle()
    expect([simulation.active.value, messages]).toEqual([true, [{ active: true }]])
    await eventually(() => expect(toasts()).toEqual(['Stop simulationengine busy']))
  })

  it('is busy until the backend answers and takes no second click meanwhile', async () => {
    let started: (v: unknown) => void = () => {}
    await open({ logic_scheduled_exec_start: () => new Promise((r) => (started = r)) })
    const first = simulation.toggle()
    await eventually(() => expect(commands()).toContain('logic_scheduled_exec_start'))
    expect(simulation.busy.value).toBe(true)
    await simulation.toggle()
    started(null)
    await first
    expect([simulation.busy.value, simulation.active.value]).toEqual([false, true])
    expect(commands()).toEqual(['logic_execute_all_constant_blocks', 'logic_scheduled_exec_start'])
  })
})

// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { enableAutoUnmount } from '@vue/test-utils'
import { defineComponent, h, ref } from 'vue'
import Toast from 'primevue/toast'
import Confirmation from '@/components/Confirmation.vue'
import { FakeCommandError, type FakeHandler, type FakeTransport } from '@/bridge'
import type { LogicBlock, LogicBlockDescriptor } from '@/api/records'
import { useDeployment } from '@/composables/useDeployment'
import { setLanguage } from '@/i18n'
import { deployGateOpen, StepState } from '@/logic/deploy'
import { indentedErrorText } from '@/shared/errors'
import { buttonNamed } from '@/testing/dom'
import { flush, mountWith } from '@/testing/mount'
import { eventually } from '@/testing/wait'
import DeployDialog from './DeployDialog.vue'
import DeployMenu from './DeployMenu.vue'

enableAutoUnmount(afterEach)

const DEPLOY = ['logic_deploy_start', 'logic_deploy_config', 'logic_deploy_programs', 'logic_deploy_end']
const TX = 7

const fails =
  (e: unknown): FakeHandler =>
  () => {
    throw new FakeCommandError(e)
  }
const succeeding = (): Record<string, FakeHandler> => ({
  logic_deploy_start: () => TX,
  logic_deploy_config: () => null,
  logic_deploy_programs: () => null,
  logic_deploy_end: () => null,
})

// The toolbar's deploy button and dialog as the page wires them.
const gate = ref(true)
const Harness = defineComponent({
  setup() {
    const confirmation = ref<InstanceType<typeof Confirmation>>()
    const { run, visible, deploy } = useDeployment(
      () => gate.value,
      (e, title, message, accept) => confirmation.value?.show(e, title, message, accept),
    )
    return () => [
      h(DeployMenu, { gateOpen: gate.value, onDeploy: deploy }),
      h(DeployDialog, {
        run,
        visible: visible.value,
        'onUpdate:visible': (v: boolean) => (visible.value = v),
      }),
      h(Confirmation, { ref: confirmation }),
      h(Toast),
    ]
  },
})

const states = () =>
  [...document.body.querySelectorAll('[data-step]')].map((e) => e.getAttribute('data-state'))
const deployCalls = (t: FakeTransport) =>
  t.calls.filter((c) => c.command.startsWith('logic_deploy_')).map((c) => [c.command, c.args])
const errorBox = () => document.body.querySelector('[data-deploy-error]')?.textContent?.trim()

async function clickDeploy() {
  ;(document.body.querySelector('[data-deploy]') as HTMLElement).click()
  await flush()
}

async function deployAccepted(transport: FakeTransport) {
  await clickDeploy()
  await eventually(() => expect(buttonNamed('Accept')).toBeDefined())
  buttonNamed('Accept')!.click()
  await eventually(() =>
    expect(document.body.querySelector('[data-deploy-close]')?.hasAttribute('disabled')).toBe(false),
  )
  await flush()
  return transport
}

beforeEach(async () => {
  gate.value = true
  document.body.innerHTML = ''
  await setLanguage('en')
})

describe('deploying the configuration', () => {
  it('runs the four steps in order on one transaction and marks each completed', async () => {
    const { transport } = await mountWith(Harness, succeeding())
    await deployAccepted(transport)
    expect(deployCalls(transport)).toEqual([
      ['logic_deploy_start', {}],
      ['logic_deploy_config', { txId: TX }],
      ['logic_deploy_programs', { txId: TX }],
      ['logic_deploy_end', { txId: TX }],
    ])
    expect(states()).toEqual(Array(4).fill(StepState.Completed))
    expect(document.body.textContent).toContain('Initalizing...')
    expect(document.body.textContent).toContain('Committing...')
    expect(errorBox()).toBeUndefined()
  })

  it.each([
    [
      'a text',
      'Invalid configuration: block b1 lacks its register',
      'Invalid configuration: block b1 lacks its register',
      'lacks its register',
    ],
    [
      'an object',
      { kind: 'io', message: { code: 5 } },
      '{\n  "kind": "io",\n  "message": {\n    "code": 5\n  }\n}',
      '{"code":5}',
    ],
  ])(
    'stops at a failed upload with %s shown below the steps and no commit',
    async (_what, error, shown, toasted) => {
      const { transport } = await mountWith(Harness, { ...succeeding(), logic_deploy_config: fails(error) })
      await deployAccepted(transport)
      expect(deployCalls(transport).map(([c]) => c)).toEqual(['logic_deploy_start', 'logic_deploy_config'])
      expect(states()).toEqual([StepState.Completed, StepState.Failure, StepState.Pending, StepState.Pending])
      expect(document.querySelector('[data-deploy-error] pre')?.textContent).toBe(shown)
      await eventually(() =>
        expect(document.body.querySelector('[data-pc-name="toast"]')?.textContent).toContain(toasted),
      )
    },
  )

  it('starts a second run from the first step with every step pending again', async () => {
    const handlers = { ...succeeding(), logic_deploy_programs: fails('no program') }
    const { transport } = await mountWith(Harness, handlers)
    await deployAccepted(transport)
    expect(states()).toEqual([StepState.Completed, StepState.Completed, StepState.Failure, StepState.Pending])
    transport.handle('logic_deploy_programs', () => null)
    buttonNamed('Close')!.click()
    await flush()
    const before = transport.calls.length
    await deployAccepted(transport)
    expect(transport.calls.slice(before).map((c) => c.command)).toEqual(DEPLOY)
    expect(states()).toEqual(Array(4).fill(StepState.Completed))
    expect(errorBox()).toBeUndefined()
  })

  it('keeps Close busy while a step runs, and closing leaves the run going', async () => {
    let release: (v: unknown) => void = () => {}
    const { transport } = await mountWith(Harness, {
      ...succeeding(),
      logic_deploy_config: () => new Promise((r) => (release = r)),
    })
    await clickDeploy()
    await eventually(() => expect(buttonNamed('Accept')).toBeDefined())
    buttonNamed('Accept')!.click()
    await eventually(() => expect(states()[1]).toBe(StepState.Ongoing))
    const close = document.body.querySelector('[data-deploy-close]')!
    expect(close.hasAttribute('disabled')).toBe(true)
    expect(document.body.querySelector('[aria-live="polite"]')?.textContent).toContain('Ongoing')
    ;(document.body.querySelector('[data-pc-section="headeractions"] button') as HTMLElement).click()
    await eventually(() => expect(document.body.querySelector('[data-step]')).toBeNull())
    // A click while it runs shows the same run again instead of a second transaction.
    await clickDeploy()
    await eventually(() => expect(states()[1]).toBe(StepState.Ongoing))
    release(null)
    await eventually(() => expect(states()).toEqual(Array(4).fill(StepState.Completed)))
    expect(deployCalls(transport).map(([c]) => c)).toEqual(DEPLOY)
  })

  it('does nothing on a click while the gate is closed, and says why', async () => {
    gate.value = false
    const { transport } = await mountWith(Harness, succeeding())
    const main = document.body.querySelector('[data-deploy]')!
    expect(main.getAttribute('aria-disabled')).toBe('true')
    expect(main.hasAttribute('disabled')).toBe(false)
    expect(main.getAttribute('aria-description')).toBe('Cannot deploy: validation errors found in blocks')
    await clickDeploy()
    await flush()
    expect(buttonNamed('Accept')).toBeUndefined()
    expect(deployCalls(transport)).toEqual([])
  })

  it('sends nothing when the confirmation is cancelled', async () => {
    const { transport } = await mountWith(Harness, succeeding())
    await clickDeploy()
    await eventually(() => expect(buttonNamed('Cancel')).toBeDefined())
    buttonNamed('Cancel')!.click()
    await flush()
    expect(deployCalls(transport)).toEqual([])
    expect(document.body.querySelector('[data-step]')).toBeNull()
  })
})

describe('the deploy menu', () => {
  it.each([
    ['restore', 'restore'],
    ['import', 'import'],
    ['export', 'export'],
    ['clear', 'clear'],
  ])('offers %s even while the gate is closed', async (action, emitted) => {
    gate.value = false
    const { wrapper } = await mountWith(DeployMenu, {}, '/modules', { props: { gateOpen: false } } as never)
    await wrapper.find('[data-deploy-menu]').trigger('click')
    await eventually(() =>
      expect(document.body.querySelector(`[data-menu-action="${action}"]`)).not.toBeNull(),
    )
    ;(document.body.querySelector(`[data-menu-action="${action}"]`) as HTMLElement).click()
    await flush()
    expect(Object.keys(wrapper.emitted())).toContain(emitted)
  })

  it('is worked by keyboard: arrows move through the entries and Enter runs one', async () => {
    const { wrapper } = await mountWith(DeployMenu, {}, '/modules', { props: { gateOpen: true } } as never)
    await wrapper.find('[data-deploy-menu]').trigger('click')
    await eventually(() => expect(document.body.querySelector('[role="menu"]')).not.toBeNull())
    const list = document.body.querySelector('[role="menu"]') as HTMLElement
    list.dispatchEvent(new FocusEvent('focus'))
    for (const key of ['ArrowDown', 'ArrowDown', 'Enter'])
      list.dispatchEvent(new KeyboardEvent('keydown', { key, code: key, bubbles: true }))
    await flush()
    // The first arrow reaches restore, the second passes the separator to import.
    expect(
      Object.keys(wrapper.emitted()).filter((e) => ['restore', 'import', 'export', 'clear'].includes(e)),
    ).toEqual(['import'])
  })

  it('lists restore, then after a separator import, export and clear', async () => {
    const { wrapper } = await mountWith(DeployMenu, {}, '/modules', { props: { gateOpen: true } } as never)
    await wrapper.find('[data-deploy-menu]').trigger('click')
    await eventually(() => expect(document.body.querySelector('[data-menu-action]')).not.toBeNull())
    const entries = [...document.body.querySelectorAll('[role="menu"] > li')].map((li) =>
      li.getAttribute('role') === 'separator' ? '—' : li.textContent?.trim(),
    )
    expect(entries).toEqual(['Restore from Hub', '—', 'Import from file', 'Export to file', 'Clear'])
  })
})

const id = (name: string) => ({ provider: 'Local', name, version: 1 })
const descriptor = (name: string, extra: Partial<LogicBlockDescriptor> = {}): LogicBlockDescriptor => ({
  id: id(name),
  name,
  group: 'process',
  inputs: [],
  outputs: [],
  config: [],
  state: [],
  ...extra,
})
const block = (name: string, extra: Partial<LogicBlock> = {}): LogicBlock => ({
  id: `b-${name}`,
  descriptor_id: id(name),
  group: 'process',
  name,
  ...extra,
})
const relay = descriptor('Relay', { group: 'output', ioType: 'register' })
const gain = descriptor('Gain', { config: [{ id: 'k', type: 'NUMBER', default: '1' }] })
const unbound = block('Relay', {
  group: 'output',
  ioType: 'register',
  ioRegister: { type: 0, id: '', register: 0 },
})

describe('the deploy gate', () => {
  it.each<[string, boolean, LogicBlock[], LogicBlockDescriptor[], boolean]>([
    ['no canvas yet, even with a faulty block', false, [unbound], [relay], true],
    ['no blocks', true, [], [relay], true],
    ['no descriptors', true, [unbound], [], true],
    [
      'a register block lacking its register',
      true,
      [block('Gain', { config: { k: '2' } }), unbound],
      [relay, gain],
      false,
    ],
    ['a config value missing', true, [block('Gain', { config: { k: '' } })], [gain], false],
    ['every block complete', true, [block('Gain', { config: { k: '2' } })], [gain], true],
    [
      'a faulty block whose descriptor is unknown',
      true,
      [unbound, block('Gain', { config: { k: '2' } })],
      [gain],
      true,
    ],
  ])('%s', (_case, canvas, blocks, descriptors, open) => {
    expect(deployGateOpen(canvas, blocks, descriptors)).toBe(open)
  })
})

describe("the deploy dialog's error text", () => {
  it.each<[unknown, string]>([
    ['Invalid configuration: x', 'Invalid configuration: x'],
    [{ kind: 'io', message: 'refused' }, '{\n  "kind": "io",\n  "message": "refused"\n}'],
    [new Error('boom'), 'boom'],
  ])('%j', (error, text) => {
    expect(indentedErrorText(error)).toBe(text)
  })
})

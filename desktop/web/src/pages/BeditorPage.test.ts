// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { enableAutoUnmount } from '@vue/test-utils'
import { defineComponent, h, nextTick } from 'vue'
import Toast from 'primevue/toast'
import type { LogicBlockDescriptor } from '@/api/records'
import { FakeCommandError, type FakeHandler } from '@/bridge'
import { newBlock } from '@/api/records'
import { setLanguage } from '@/i18n'
import { resetSharedState, useSharedState } from '@/shared/state'
import { flush, mountWith } from '@/testing/mount'
import { eventually } from '@/testing/wait'
import { argsOf } from '@/testing/calls'
import BeditorPage from './BeditorPage.vue'

enableAutoUnmount(afterEach)

const fails =
  (e: unknown): FakeHandler =>
  () => {
    throw new FakeCommandError(e)
  }
const other = (message: string) => ({ kind: 'other', message })
const compileProblem = (code: number) => ({
  kind: 'problem',
  message: { type: 'about:blank', title: null, status: 500, detail: null, instance: 4, code },
})
const WithToasts = defineComponent({ render: () => [h(BeditorPage), h(Toast)] })

// A block that passes the backend's rules: an input block with one output.
const goodBlock = (): LogicBlockDescriptor => ({
  ...newBlock(),
  name: 'Lamp',
  description: 'A lamp',
  ioType: 'constant',
  outputs: [
    {
      id: 'on',
      name: 'On',
      type: 'BOOLEAN',
      abbrev: 'ON',
      description: 'lit',
      default: 'false',
      unit: '',
      min: '',
      max: '',
      required: false,
    },
  ],
})

async function page(extra: Record<string, FakeHandler> = {}, start?: LogicBlockDescriptor) {
  if (start) useSharedState('edit_block').value = start
  useSharedState('modules_type').value = [
    { t: 1, id: 'qhub', name: 'QHub' },
    { t: 2, id: 'relay', name: 'Relay HP' },
  ] as never
  const mounted = await mountWith(
    WithToasts,
    {
      check_block_descriptor: (args) => {
        const d = (args as { descriptor: LogicBlockDescriptor }).descriptor
        if (d.outputs.length === 0) throw new FakeCommandError(other('outputs cannot be empty'))
        return null
      },
      modules_get_registers: (args) => ({ 1: [0, 3], 2: [1] })[(args as { module: number }).module] ?? [],
      compile_code: () => null,
      save_block: () => null,
      ...extra,
    },
    '/beditor',
  )
  await eventually(() => expect(sent(mounted.transport, 'modules_get_registers')).toHaveLength(6))
  await flush()
  return mounted
}

const sent = argsOf
const q = <T extends Element = HTMLElement>(css: string) => document.body.querySelector<T>(css)
const dialog = (name: string) => q(`[data-dialog="${name}"]`)
const clickAt = async (css: string) => {
  q(css)!.click()
  await flush()
}
const toasts = () =>
  [...document.body.querySelectorAll('[data-pc-name="toast"] [data-pc-section="message"]')].map(
    (m) => m.textContent ?? '',
  )
const errorDialogText = () => q('[role="alertdialog"]')?.textContent ?? ''

async function typeInto(css: string, value: string) {
  const el = q<HTMLInputElement | HTMLTextAreaElement>(css)!
  el.value = value
  el.dispatchEvent(new Event('input'))
  await nextTick()
}

beforeEach(async () => {
  resetSharedState()
  await setLanguage('en')
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => vi.restoreAllMocks())

describe('entering the page', () => {
  it('checks the new block, shows the placeholder and the last failure under "Check errors"', async () => {
    const { transport } = await page()
    expect(sent(transport, 'check_block_descriptor')).toEqual([{ descriptor: newBlock() }])
    expect(q('[data-placeholder]')).not.toBeNull()
    expect(q('#block_preview')).toBeNull()
    await clickAt('[data-check-errors]')
    await eventually(() => expect(errorDialogText()).toContain('Validation errors'))
    expect(errorDialogText()).toContain('outputs cannot be empty')
    expect(sent(transport, 'check_block_descriptor')).toHaveLength(2)
  })

  it('loads register names kind by kind in the order 1, 2, 3, 4, 5, 20', async () => {
    const { transport } = await page({}, { ...goodBlock(), ioType: 'register' })
    expect(sent(transport, 'modules_get_registers')).toEqual(
      [1, 2, 3, 4, 5, 20].map((module) => ({ module })),
    )
    await clickAt('[data-section="registers"] [data-add]')
    const options = () =>
      [...dialog('register')!.querySelectorAll('[role="option"]')].map((o) => o.textContent?.trim())
    expect(options()).toEqual(['Green LED state', 'Power supply voltage'])
  })

  it('stops loading register names at the first failure and says why', async () => {
    const mounted = await mountWith(
      WithToasts,
      {
        check_block_descriptor: () => null,
        modules_get_registers: (args) =>
          (args as { module: number }).module === 2 ? fails('no table')({}) : [0],
      },
      '/beditor',
    )
    await eventually(() => expect(toasts().join()).toContain('no table'))
    expect(sent(mounted.transport, 'modules_get_registers')).toEqual([{ module: 1 }, { module: 2 }])
  })

  it('shows the preview of a block that passes', async () => {
    await page({}, goodBlock())
    await eventually(() => expect(q('#block_preview.block-search > .nodeweave')).not.toBeNull())
    expect(q('[data-placeholder]')).toBeNull()
  })
})

describe('the left panel', () => {
  it('shows Inputs "Not applicable" for an input block but keeps and sends them', async () => {
    const withInputs = {
      ...goodBlock(),
      group: 'process' as const,
      inputs: [{ id: 'x', abbrev: 'X', type: 'NUMBER' as const, default: '0' }],
    }
    const { transport } = await page({}, withInputs)
    expect(q('[data-section="inputs"] [data-row]')?.textContent).toContain('X - x')
    useSharedState('edit_block').value.group = 'input'
    await eventually(() => expect(q('[data-section="inputs"] [data-not-applicable]')).not.toBeNull())
    expect(q<HTMLButtonElement>('[data-section="inputs"] [data-add]')!.disabled).toBe(true)
    await eventually(() =>
      expect(sent(transport, 'check_block_descriptor').at(-1)).toMatchObject({
        descriptor: { group: 'input', inputs: [{ id: 'x' }] },
      }),
    )
  })

  it('removes an item at once with its Delete button', async () => {
    await page({}, { ...goodBlock(), state: [{ id: 's', name: 'Count', type: 'NUMBER', default: '0' }] })
    const remove = q<HTMLButtonElement>('[data-section="state"] [data-remove]')!
    expect(remove.getAttribute('aria-label')).toBe('Delete')
    await clickAt('[data-section="state"] [data-remove]')
    expect(useSharedState('edit_block').value.state).toEqual([])
  })

  it('does not check when only the script changes', async () => {
    const { transport } = await page({}, goodBlock())
    useSharedState('edit_code').value = 'x = 1'
    await flush()
    await new Promise((r) => setTimeout(r, 400))
    expect(sent(transport, 'check_block_descriptor')).toHaveLength(1)
  })
})

describe('saving', () => {
  const lockedText = async () => {
    await clickAt('[data-save-block]')
    await eventually(() => expect(errorDialogText()).toContain('Unable to save'))
    const text = errorDialogText()
    q<HTMLButtonElement>('[role="alertdialog"] button')!.click()
    await eventually(() => expect(q('[role="alertdialog"]')).toBeNull())
    return text
  }

  it('passes its three gates in order: the check, some code, a compiled script', async () => {
    let compiles = false
    await page({ compile_code: () => (compiles ? null : fails(compileProblem(102))({})) })
    expect(await lockedText()).toContain('it contains errors')
    useSharedState('edit_block').value = goodBlock()
    await eventually(() => expect(q('#block_preview')).not.toBeNull())
    expect(await lockedText()).toContain('it contains no code')
    useSharedState('edit_code').value = ' '
    expect(await lockedText()).toContain('its code contains errors')
    compiles = true
    await clickAt('[data-save-block]')
    await eventually(() => expect(dialog('save')).not.toBeNull())
  })

  it('saves with the locale of the UI language, then starts a new block and keeps Provider and Version', async () => {
    const { transport } = await page({}, goodBlock())
    useSharedState('edit_code').value = '  out(1)  '
    await eventually(() => expect(q('#block_preview')).not.toBeNull())
    await clickAt('[data-save-block]')
    await eventually(() => expect(dialog('save')).not.toBeNull())
    await clickAt('[data-dialog="save"] [data-save]')
    expect(q('#save-provider')!.getAttribute('aria-invalid')).toBe('true')
    expect(sent(transport, 'save_block')).toEqual([])
    await typeInto('#save-provider', ' acme ')
    const version = q<HTMLInputElement>('#save-version')!
    version.value = '2'
    version.dispatchEvent(new Event('input'))
    version.dispatchEvent(new Event('blur'))
    await flush()
    await clickAt('[data-dialog="save"] [data-save]')
    await eventually(() => expect(sent(transport, 'save_block')).toHaveLength(1))
    const args = sent(transport, 'save_block')[0] as {
      provider: string
      version: number
      descriptor: LogicBlockDescriptor
      code: string
    }
    expect(args.provider).toBe('acme')
    expect(args.code).toBe('out(1)\n')
    expect(args.descriptor.locales).toEqual({
      en: {
        description: 'A lamp',
        inputs: [],
        outputs: [{ id: 'on', name: 'On', description: 'lit' }],
        config: [],
        state: [],
      },
    })
    await eventually(() => expect(toasts().join()).toContain('Block save'))
    expect(useSharedState('edit_block').value).toEqual(newBlock())
    expect(useSharedState('edit_code').value).toBe('')
    expect(dialog('save')).toBeNull()
    useSharedState('edit_block').value = goodBlock()
    useSharedState('edit_code').value = 'x'
    await eventually(() => expect(q('#block_preview')).not.toBeNull())
    await clickAt('[data-save-block]')
    await eventually(() => expect(dialog('save')).not.toBeNull())
    expect(args.version).toBe(2)
    expect(q<HTMLInputElement>('#save-provider')!.value).toBe('acme')
    expect(q<HTMLInputElement>('#save-version')!.value).toBe('2')
  })

  it('keeps the dialog open with the locale written when the backend refuses', async () => {
    await page({ save_block: fails(other('Blocks directory not found')) }, goodBlock())
    useSharedState('edit_code').value = 'x'
    await eventually(() => expect(q('#block_preview')).not.toBeNull())
    await clickAt('[data-save-block]')
    await eventually(() => expect(dialog('save')).not.toBeNull())
    await typeInto('#save-provider', 'acme')
    await clickAt('[data-dialog="save"] [data-save]')
    await eventually(() => expect(toasts().join()).toContain('Blocks directory not found'))
    expect(dialog('save')).not.toBeNull()
    expect(useSharedState('edit_block').value.locales).toHaveProperty('en')
  })
})

describe('compiling', () => {
  it.each([
    [102, 'QulangNo such variable'],
    [203, 'QulangUnexpected token'],
    [0, 'QulangInternal Server Error'],
  ])('a compile error %i shows %j', async (code, shown) => {
    const { transport } = await page({ compile_code: fails(compileProblem(code)) })
    useSharedState('edit_code').value = ' y = x '
    await clickAt('[data-compile]')
    await eventually(() => expect(toasts()).toHaveLength(1))
    expect(toasts()[0]).toContain(shown)
    expect(sent(transport, 'compile_code')).toEqual([{ code: 'y = x\n' }])
  })

  it('says so when the script compiles', async () => {
    await page()
    await clickAt('[data-compile]')
    await eventually(() => expect(toasts().join()).toContain('CompilationCode compiled successfully'))
  })
})

describe('files', () => {
  const fileHandlers = (
    file: Record<string, string>,
    written: Record<string, string>,
  ): Record<string, FakeHandler> => ({
    'plugin:dialog|open': () => Object.keys(file)[0] ?? null,
    'plugin:dialog|save': (args) => {
      written.asked = (args as { options: { defaultPath: string } }).options.defaultPath
      return '/tmp/out.json'
    },
    'plugin:fs|read_text_file': (args) => file[(args as { path: string }).path] ?? fails('No such file')({}),
    'plugin:fs|write_text_file': (args) => {
      const { path, contents } = args as { path: string; contents: string }
      written[path] = contents
      return null
    },
    'plugin:path|resolve_directory': () => '/home/u/Downloads',
  })

  it('imports a descriptor with its id replaced and keeps the script', async () => {
    const file = {
      '/tmp/in.json': JSON.stringify({ ...goodBlock(), id: { provider: 'acme', name: 'other', version: 4 } }),
    }
    const { transport } = await page(fileHandlers(file, {}))
    useSharedState('edit_code').value = 'kept'
    await clickAt('[data-import]')
    await eventually(() => expect(useSharedState('edit_block').value.name).toBe('Lamp'))
    expect(useSharedState('edit_block').value.id).toEqual({ provider: '', name: 'Lamp', version: 1 })
    expect(useSharedState('edit_code').value).toBe('kept')
    const open = transport.calls.find((c) => c.command === 'plugin:dialog|open')!.args as { options: unknown }
    expect(open.options).toMatchObject({
      multiple: false,
      filters: [{ name: 'Block descriptor', extensions: ['json'] }],
    })
    expect(q('[data-blocked]')).toBeNull()
  })

  it.each([
    ['no JSON', '{', 'Import'],
    ['a list', '[1]', 'The selected file is not a block definition (JSON) file.'],
    ['lists that are not lists', '{"name":"x","outputs":{}}', 'not a block definition'],
  ])('refuses a file that is %s and keeps the block', async (_, text, shown) => {
    await page(fileHandlers({ '/tmp/in.json': text }, {}))
    await clickAt('[data-import]')
    await eventually(() => expect(toasts().join()).toContain(shown))
    expect(toasts()[0]).toMatch(/^Import/)
    expect(useSharedState('edit_block').value).toEqual(newBlock())
  })

  it('refuses to export a block that fails its check', async () => {
    const { transport } = await page(fileHandlers({}, {}))
    await clickAt('[data-export]')
    await eventually(() => expect(errorDialogText()).toContain('Unable to save'))
    expect(transport.calls.some((c) => c.command === 'plugin:dialog|save')).toBe(false)
  })

  it('exports the block without its id to the chosen file, named after the block', async () => {
    const written: Record<string, string> = {}
    await page(fileHandlers({}, written), { ...goodBlock(), name: 'My Big Block' })
    await eventually(() => expect(q('#block_preview')).not.toBeNull())
    await clickAt('[data-export]')
    await eventually(() =>
      expect(toasts().join()).toContain('Database exportQHub configuration save successfully'),
    )
    expect(written.asked).toBe('/home/u/Downloads/my_big block.json')
    const exported = JSON.parse(written['/tmp/out.json']!) as LogicBlockDescriptor
    expect(exported).toEqual({ ...goodBlock(), name: 'My Big Block', id: undefined })
    expect(Object.keys(exported)).not.toContain('id')
    expect(written['/tmp/out.json']).toContain('\n  "name": "My Big Block",\n')
  })
})

describe('the item dialogs on the page', () => {
  async function addInput(fields: Record<string, string>) {
    await clickAt('[data-section="inputs"] [data-add]')
    for (const [field, value] of Object.entries(fields)) await typeInto(`#terminal-${field}`, value)
    await clickAt('[data-dialog="terminal"] [data-next]')
  }

  it('opens a second new input with Max kept and Type back at NUMBER', async () => {
    await page({}, { ...goodBlock(), group: 'process' })
    await addInput({ id: 'a', name: 'A', abbrev: 'A', description: 'd' })
    await typeInto('#terminal-default', '1')
    await typeInto('#terminal-max', '9')
    await clickAt('[data-dialog="terminal"] [data-save]')
    expect(useSharedState('edit_block').value.inputs).toMatchObject([
      { id: 'a', type: 'NUMBER', default: '1', max: '9' },
    ])
    await addInput({ id: 'b', name: 'B', abbrev: 'B', description: 'd' })
    expect(q<HTMLInputElement>('#terminal-max')!.value).toBe('9')
    expect(q<HTMLInputElement>('#terminal-default')!.value).toBe('')
    expect(q('[data-field="terminal-type"]')!.textContent).toContain('Number')
  })

  it('replaces an output whose id was edited instead of adding one', async () => {
    await page({}, goodBlock())
    await clickAt('[data-section="outputs"] [data-edit]')
    expect(q<HTMLInputElement>('#terminal-id')!.value).toBe('on')
    await typeInto('#terminal-id', 'lit')
    await clickAt('[data-dialog="terminal"] [data-next]')
    await clickAt('[data-dialog="terminal"] [data-save]')
    expect(useSharedState('edit_block').value.outputs.map((o) => o.id)).toEqual(['lit'])
    expect(q('[data-section="outputs"] [data-row]')!.textContent).toContain('ON - lit')
  })

  it('keeps a rule removed on an existing variable after closing the dialog unsaved', async () => {
    const config = [
      {
        id: 'p',
        name: 'Power',
        description: 'd',
        type: 'NUMBER' as const,
        default: '1',
        validation: {
          rules: [
            { type: 'gt' as const, value: 0 },
            { type: 'lt' as const, value: 5 },
          ],
        },
      },
    ]
    await page({}, { ...goodBlock(), config })
    await clickAt('[data-section="config"] [data-edit]')
    await clickAt('[data-dialog="config"] [data-next]')
    await clickAt('[data-dialog="config"] [data-next]')
    expect([...document.body.querySelectorAll('[data-rule]')].map((r) => r.textContent?.trim())).toEqual([
      'p > 0',
      'p < 5',
    ])
    await clickAt('[data-remove-rule]')
    await clickAt('[data-dialog="config"] [data-pc-section="headeractions"] button')
    await eventually(() => expect(dialog('config')).toBeNull())
    useSharedState('edit_block').value.name = 'x'
    await flush()
    expect(useSharedState('edit_block').value.config[0]!.validation!.rules).toEqual([
      { type: 'lt', value: 5 },
    ])
  })

  it('"Add new block" clears the register mark, which a new-filter opening alone clears', async () => {
    const filtered = () => ({
      ...goodBlock(),
      ioType: 'register' as const,
      ioRegisterFilters: [{ moduleId: 1, registerIds: [0] }],
    })
    await page({}, { ...goodBlock(), ioType: 'register' })
    await clickAt('[data-section="registers"] [data-add]')
    await clickAt('[data-dialog="register"] [data-save]')
    const marked = () => dialog('register')!.querySelector('[aria-invalid="true"]') !== null
    expect(marked()).toBe(true)
    await clickAt('[data-dialog="register"] [data-cancel]')
    useSharedState('edit_block').value = filtered()
    await flush()
    expect(q('[data-section="registers"] [data-row]')!.textContent).toContain('QHub - (1)')
    await clickAt('[data-section="registers"] [data-edit]')
    expect(marked()).toBe(true)
    await clickAt('[data-dialog="register"] [data-cancel]')
    await clickAt('[data-new-block]')
    expect(useSharedState('edit_block').value).toEqual(newBlock())
    useSharedState('edit_block').value = filtered()
    await flush()
    await clickAt('[data-section="registers"] [data-edit]')
    expect(marked()).toBe(false)
    expect(dialog('register')!.querySelector('[aria-selected="true"]')?.textContent).toContain(
      'Green LED state',
    )
  })

  it('"Add new block" empties the configuration Identifier and Default, the Default shown by an edited Boolean once it turns Number', async () => {
    const flagged = () => ({
      ...goodBlock(),
      config: [{ id: 'b', name: 'B', description: 'd', type: 'BOOLEAN' as const, default: 'true' }],
    })
    const closeConfig = async () => {
      await clickAt('[data-dialog="config"] [data-pc-section="headeractions"] button')
      await eventually(() => expect(dialog('config')).toBeNull())
    }
    // Editing a Boolean writes no Default text, so turning it Number shows the text the dialog holds.
    const heldDefault = async () => {
      await clickAt('[data-section="config"] [data-edit]')
      await clickAt('[data-dialog="config"] [data-next]')
      await clickAt('[data-field="config-type"] [data-pc-name="select"]')
      q('[role="option"][aria-label="Number"]')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
      await flush()
      const shown = q<HTMLInputElement>('#config-default')!.value
      await closeConfig()
      return shown
    }
    await page({}, flagged())
    await clickAt('[data-section="config"] [data-add]')
    for (const [field, value] of [
      ['id', 'speed'],
      ['name', 'Speed'],
      ['description', 'd'],
    ])
      await typeInto(`#config-${field}`, value!)
    await clickAt('[data-dialog="config"] [data-next]')
    await typeInto('#config-default', '7')
    await closeConfig()
    expect(await heldDefault()).toBe('7')
    await clickAt('[data-new-block]')
    useSharedState('edit_block').value = flagged()
    await flush()
    expect(await heldDefault()).toBe('')
    // Every opening writes the Identifier, so its emptying shows only in an open dialog.
    await clickAt('[data-section="config"] [data-edit]')
    expect(q<HTMLInputElement>('#config-id')!.value).toBe('b')
    await clickAt('[data-new-block]')
    expect(q<HTMLInputElement>('#config-id')!.value).toBe('')
  })
})

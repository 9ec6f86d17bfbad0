// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { enableAutoUnmount } from '@vue/test-utils'
import type { Module, ModuleKind } from '@/api/records'
import { FakeCommandError } from '@/bridge'
import { setLanguage } from '@/i18n'
import { KEYS } from '@/modules/board'
import { clearPageError, pageError } from '@/shared/fatal'
import { resetSharedState, useSharedState } from '@/shared/state'
import { mountWith } from '@/testing/mount'
import { firmwareList, moduleRecord } from '@/testing/records'
import { settle } from '@/testing/wait'
import { styleWrites } from '@/testing/styles'
import { callsOf } from '@/testing/calls'
import ModulesPage from './ModulesPage.vue'

enableAutoUnmount(afterEach)

function mod(id: string, ntype: ModuleKind, extra: Partial<Module> = {}): Module {
  return moduleRecord(id, ntype, {
    last_seen: 1_700_000_000,
    firmware_val: 10,
    firmware_str: '1.0.0',
    firmware_hash: 'abc',
    ...extra,
  })
}

const hubId = { address: '10.0.0.2', alias: 'Home', user: 'admin', id: 'HUB1' }

function handlers(list: Module[], extra: Record<string, (a: unknown) => unknown> = {}) {
  return {
    refresh_firmware: () => null,
    get_firmware_list: firmwareList,
    current_qhub_id: () => hubId,
    modules_find_all: () => list,
    get_update_action: (a: unknown) => ((a as { current: number }).current < 20 ? 'Upgrade' : 'NoChange'),
    modules_definition: () => {
      throw new FakeCommandError('none')
    },
    ...extra,
  }
}

beforeEach(async () => {
  vi.useFakeTimers()
  resetSharedState()
  clearPageError()
  localStorage.clear()
  await setLanguage('en')
})

afterEach(() => {
  vi.useRealTimers()
})

describe('module list', () => {
  it('shows the skeleton until the first tick, then that no module was found', async () => {
    const { wrapper } = await mountWith(ModulesPage, handlers([]))
    await settle()
    expect(wrapper.find('[aria-busy="true"]').exists()).toBe(true)
    await vi.advanceTimersByTimeAsync(1000)
    expect(wrapper.find('[aria-busy="true"]').exists()).toBe(false)
    expect(wrapper.text()).toContain('No modules found')
  })

  it('lists the modules at once and marks those with an upgrade', async () => {
    const list = [
      mod('R1', 2, { label: 'Kitchen' }),
      mod('R2', 2, { label: 'Hall', firmware_val: 20 }),
      mod('W1', 4),
    ]
    const { wrapper, transport } = await mountWith(ModulesPage, handlers(list))
    await settle()
    const names = wrapper.findAll('tbody tr').map((r) => r.find('a').text())
    expect(names).toEqual(['Hall', 'Kitchen', 'W1'])
    const arrows = wrapper.findAll('tbody tr').map((r) => r.find('[aria-label="Upgrade available"]').exists())
    expect(arrows).toEqual([false, true, false])
    expect(wrapper.findAll('tbody a')[2]!.attributes('href')).toBe('/modules/W1')
    expect(useSharedState('fw_prod').value[0]!.rel_date).toBeInstanceOf(Date)
    // Answers are kept per kind and version pair across ticks.
    await vi.advanceTimersByTimeAsync(3000)
    expect(callsOf(transport, 'get_update_action')).toHaveLength(2)
    expect(transport.calls.slice(0, 4).map((c) => c.command)).toEqual([
      'refresh_firmware',
      'get_firmware_list',
      'current_qhub_id',
      'modules_find_all',
    ])
  })

  it('searches labels only', async () => {
    const { wrapper } = await mountWith(
      ModulesPage,
      handlers([mod('R1', 2, { label: 'Kitchen' }), mod('KIT2', 2)]),
    )
    await settle()
    await wrapper.find('input[placeholder="Search"]').setValue('kit')
    expect(wrapper.findAll('tbody tr').map((r) => r.find('a').text())).toEqual(['Kitchen'])
  })

  it.each([
    ['Cabinet', 'Cabinet (admin)'],
    [null, 'HUB1 (admin)'],
  ])('a hub "device" with label %j sets the connection text %j', async (label, want) => {
    const { transport } = await mountWith(ModulesPage, handlers([mod('HUB1', 1)]))
    await settle()
    transport.emit('device', mod('HUB1', 1, { label }))
    expect(useSharedState('conninfo').value).toMatchObject({ info: want, user: 'admin' })
  })

  it.each([
    ['', 'Cabinet (admin)'],
    ['Attic (anna)', 'Attic (anna)'],
  ])('opened with the connection text %j, the listed hub makes it %j', async (before, want) => {
    useSharedState('conninfo').value = { info: before, user: '', local: true }
    await mountWith(
      ModulesPage,
      handlers([mod('HUB10', 1, { label: 'Other' }), mod('HUB1', 1, { label: 'Cabinet' })]),
    )
    await settle()
    expect(useSharedState('conninfo').value.info).toBe(want)
  })

  it('shows a module of an undrawn kind in the strip by its name', async () => {
    localStorage.setItem(KEYS.layout, 'grid')
    const { wrapper } = await mountWith(
      ModulesPage,
      handlers([mod('X1', 20, { label: 'Extension' }), mod('R1', 2, { label: 'Relay' })]),
    )
    await settle()
    const items = wrapper.findAll('.strip-item')
    expect(items.map((i) => [i.attributes('data-module'), i.classes('bare'), i.text()])).toEqual([
      ['X1', true, 'Extension'],
      ['R1', false, expect.stringContaining('Relay')],
    ])
  })

  it('replaces only the module with exactly the same id', async () => {
    const { wrapper, transport } = await mountWith(
      ModulesPage,
      handlers([mod('A1', 2, { label: 'one' }), mod('A10', 2, { label: 'ten' })]),
    )
    await settle()
    transport.emit('device', mod('A10', 2, { label: 'ten renamed' }))
    transport.emit('device', mod('B7', 3, { label: 'new' }))
    await vi.advanceTimersByTimeAsync(1000)
    expect(wrapper.findAll('tbody tr').map((r) => r.find('a').text())).toEqual(['new', 'one', 'ten renamed'])
  })

  it('sorts by the shown name and the kind, and a later time rewrites that cell alone', async () => {
    useSharedState('modules_type').value = [
      { t: 1, name: 'Hub', id: 'HUB-A' },
      { t: 2, name: 'Relay', id: 'REL-A' },
      { t: 4, name: '1-Wire', id: '1W-A' },
    ]
    const list = [mod('R1', 2, { label: 'Kitchen' }), mod('A9', 4), mod('H1', 1, { label: 'Attic' })]
    const { wrapper, transport } = await mountWith(ModulesPage, handlers(list))
    await settle()
    const names = () => wrapper.findAll('tbody tr').map((r) => r.find('a').text())
    const header = (text: string) => wrapper.findAll('th').find((th) => th.text() === text)!
    // At first by label, where a module without one comes last.
    expect(names()).toEqual(['Attic', 'Kitchen', 'A9'])
    await header('Module').trigger('click')
    expect(names()).toEqual(['A9', 'Attic', 'Kitchen'])
    await header('Type').trigger('click')
    expect(names()).toEqual(['A9', 'Attic', 'Kitchen'])
    expect(wrapper.findAll('tbody .module-type').map((c) => c.text())).toEqual(['1-Wire', 'Hub', 'Relay'])

    const row = () => wrapper.findAll('tbody tr').find((r) => r.find('a').text() === 'Kitchen')!
    const link = row().find('a').element
    const seen = row().findAll('td')[3]!.text()
    const styles = await styleWrites(async () => {
      transport.emit('device', mod('R1', 2, { label: 'Kitchen', last_seen: 1_700_000_100 }))
      await vi.advanceTimersByTimeAsync(1000)
    })
    expect(styles).toEqual([])
    expect(row().findAll('td')[3]!.text()).not.toBe(seen)
    expect(row().find('a').element).toBe(link)
    expect(names()).toEqual(['A9', 'Attic', 'Kitchen'])
  })

  it('arms no timer while the hub sends nothing new, and one tick for a change', async () => {
    const list = [mod('R1', 2, { label: 'Kitchen' })]
    const { wrapper, transport } = await mountWith(ModulesPage, handlers(list))
    await settle()
    await vi.advanceTimersByTimeAsync(1000)
    expect(vi.getTimerCount()).toBe(0)
    transport.emit('device', mod('R1', 2, { label: 'Kitchen' }))
    expect(vi.getTimerCount()).toBe(0)
    transport.emit('device', mod('R1', 2, { label: 'Hall' }))
    transport.emit('device', mod('R1', 2, { label: 'Attic' }))
    expect(vi.getTimerCount()).toBe(1)
    // Taken on the same one-second grid an interval started with the page would keep.
    await vi.advanceTimersByTimeAsync(999)
    expect(wrapper.find('tbody a').text()).toBe('Kitchen')
    await vi.advanceTimersByTimeAsync(1)
    expect(wrapper.find('tbody a').text()).toBe('Attic')
    expect(vi.getTimerCount()).toBe(0)
  })

  it('stops the refresh and the subscription on leaving', async () => {
    const { wrapper, transport } = await mountWith(ModulesPage, handlers([mod('R1', 2)]))
    await settle()
    expect(transport.listening('device')).toBe(1)
    wrapper.unmount()
    await settle()
    expect(transport.listening('device')).toBe(0)
    const before = transport.calls.length
    await vi.advanceTimersByTimeAsync(3000)
    expect(transport.calls.length).toBe(before)
  })

  it.each([
    [
      'a hub problem raises the error page',
      { kind: 'problem', message: { type: '', title: null, status: 500, detail: null, instance: 1 } },
      500,
    ],
    ['another failure only empties the list', 'offline', undefined],
  ])('%s', async (_n, error, status) => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {})
    const caught: unknown[] = []
    const { wrapper } = await mountWith(
      ModulesPage,
      handlers([], {
        modules_find_all: () => {
          throw new FakeCommandError(error)
        },
      }),
      '/modules',
      {
        global: { config: { errorHandler: (e: unknown) => void caught.push(e) } },
      } as never,
    )
    await vi.advanceTimersByTimeAsync(1000)
    expect(pageError.value?.statusCode).toBe(status)
    if (status === undefined) expect(wrapper.text()).toContain('No modules found')
    else expect(caught).toHaveLength(1)
    err.mockRestore()
  })
})

describe('module board', () => {
  function board(placements: unknown[], cols = 36) {
    localStorage.setItem(KEYS.layout, 'grid')
    localStorage.setItem(KEYS.cols, JSON.stringify(cols))
    localStorage.setItem(KEYS.placements, JSON.stringify(placements))
  }

  it('draws placed modules, keeps others in the strip and survives a new mount', async () => {
    board([
      { moduleId: 'R1', col: 4, row: 0 },
      { moduleId: 'GONE', col: 0, row: 2 },
    ])
    const list = [mod('R1', 2), mod('W1', 4), mod('G1', 20)]
    const { wrapper } = await mountWith(ModulesPage, handlers(list))
    await settle()
    expect(wrapper.findAll('.strip-item').map((s) => s.attributes('data-module'))).toEqual(['W1', 'G1'])
    // A kind without drawing shows only its name in the strip.
    expect(wrapper.find('.strip-item[data-module="G1"] svg').exists()).toBe(false)
    expect(wrapper.findAll('.board-row')).toHaveLength(4)
    expect(wrapper.find('.placed[data-module="R1"]').attributes('style')).toContain('grid-column: 5 / span 4')
    // The vanished module is no obstacle.
    expect(wrapper.find('[data-cell="0,2"]').exists()).toBe(true)
  })

  it('follows a report on its drawings and its open dialog, writing no style sheet', async () => {
    board([{ moduleId: 'R1', col: 4, row: 0 }])
    const list = [mod('R1', 2, { registers: { 0: '0' } }), mod('W1', 4)]
    const { wrapper, transport } = await mountWith(ModulesPage, handlers(list))
    await settle()
    await wrapper.find('.strip-item[data-module="W1"]').trigger('click')
    await settle()
    const dialogText = () => document.querySelector('[role="dialog"]')?.textContent ?? ''
    const drawing = wrapper.find('.placed[data-module="R1"] svg').element
    const before = wrapper.find('.placed[data-module="R1"] svg').html()
    const styles = await styleWrites(async () => {
      transport.emit('device', mod('W1', 4, { uptime: 90_000_000, last_seen: 1_700_000_100 }))
      transport.emit('device', mod('R1', 2, { registers: { 0: '1' }, last_seen: 1_700_000_100 }))
      await vi.advanceTimersByTimeAsync(1000)
    })
    expect(styles).toEqual([])
    expect(dialogText()).toMatch(/1m,? 30s/)
    expect(wrapper.find('.placed[data-module="R1"] svg').element).toBe(drawing)
    expect(wrapper.find('.placed[data-module="R1"] svg').html()).not.toBe(before)
  })

  it('places a dropped module and stores it', async () => {
    board([])
    const { wrapper } = await mountWith(ModulesPage, handlers([mod('W1', 4)]))
    await settle()
    const dataTransfer = {
      getData: () => 'W1',
      setData: () => {},
      setDragImage: () => {},
      dropEffect: '',
      effectAllowed: '',
    }
    await wrapper.find('[data-cell="35,0"]').trigger('drop', { dataTransfer })
    expect(localStorage.getItem(KEYS.placements)).toBe('[]')
    await wrapper.find('[data-cell="34,0"]').trigger('drop', { dataTransfer })
    expect(JSON.parse(localStorage.getItem(KEYS.placements)!)).toEqual([{ moduleId: 'W1', col: 34, row: 0 }])
    expect(wrapper.find('.placed[data-module="W1"]').exists()).toBe(true)
    await wrapper.find('.placed[data-module="W1"] .remove').trigger('click')
    expect(localStorage.getItem(KEYS.placements)).toBe('[]')
    expect(wrapper.find('.p-dialog').exists()).toBe(false)
  })

  it('refuses a width that cuts a placed module and keeps the old one', async () => {
    board([{ moduleId: 'R1', col: 30, row: 0 }])
    const { wrapper } = await mountWith(ModulesPage, handlers([mod('R1', 2)]))
    await settle()
    const input = wrapper.find('#board-width')
    await input.setValue('24')
    await input.trigger('keydown', { key: 'Enter' })
    await settle()
    expect(document.body.textContent).toContain(
      'Cannot resize the board — move modules that exceed the new width first.',
    )
    expect(localStorage.getItem(KEYS.cols)).toBe('36')
    await input.setValue('5')
    await input.trigger('keydown', { key: 'Enter' })
    await settle()
    expect(localStorage.getItem(KEYS.cols)).toBe('36')
  })
})

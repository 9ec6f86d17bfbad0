// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { enableAutoUnmount, type VueWrapper } from '@vue/test-utils'
import Toast from 'primevue/toast'
import type { Module, ModuleVariableDescriptor } from '@/api/records'
import { FakeCommandError, type FakeTransport } from '@/bridge'
import { setLanguage } from '@/i18n'
import { clearPageError } from '@/shared/fatal'
import { resetSharedState, useSharedState } from '@/shared/state'
import { mountWith } from '@/testing/mount'
import { moduleRecord } from '@/testing/records'
import { settle } from '@/testing/wait'
import { styleWrites } from '@/testing/styles'
import { argsOf } from '@/testing/calls'
import ModulesIdPage from './ModulesIdPage.vue'

enableAutoUnmount(afterEach)

const NOW = 1_750_000_000_000

function mod(extra: Partial<Module> = {}): Module {
  return moduleRecord('A1', 3, {
    label: 'Boiler room',
    uptime: 5_000_000,
    last_seen: NOW / 1000,
    firmware_val: 10,
    firmware_str: '1.0.0',
    firmware_hash: 'abc',
    hardware_str: 'r2',
    registers: { 0: '1', 3: '24100', 60: '0', 62: '1', 72: '5', 100: '0' },
    configs: { 1: '3232235777', 4: '999', 22: '0' },
    register_aliases: { 3: 'Supply' },
    ...extra,
  })
}

const m = (
  format: number,
  unit: number,
  access: number[],
  extra: Partial<ModuleVariableDescriptor['metadata']> = {},
) => ({
  format,
  unit,
  access_mode: access,
  min_value: null,
  max_value: null,
  has_graph: false,
  ...extra,
})

const descriptor = {
  kind: 3,
  registers: [
    { index: 0, metadata: m(0, 0, [0]) },
    { index: 3, metadata: m(5, 1, [0, 1], { has_graph: true, min_value: -100000, max_value: 100000 }) },
    { index: 60, metadata: m(0, 0, [0], { visible_when: { config_index_offset: -40, values: [0] } }) },
    { index: 62, metadata: m(0, 0, [0], { visible_when: { config_index_offset: -40, values: [0] } }) },
    { index: 72, metadata: m(1, 12, [0], { visible_when: { config_index_offset: -50, values: [1] } }) },
    { index: 100, metadata: m(0, 0, [0, 1]) },
    { index: 101, metadata: m(0, 0, [0, 1]) },
  ],
  configs: [
    { index: 1, metadata: m(6, 0, [0, 1]) },
    { index: 4, metadata: m(7, 0, [0, 1]) },
    { index: 10, metadata: m(5, 1, [0, 1]) },
    {
      index: 22,
      metadata: m(9, 0, [0, 1], {
        enum_values: ['hardware.input_mode.digital_input', 'hardware.input_mode.frequency_counter'],
      }),
    },
  ],
}

// The frame hosts the toasts.
const Host = defineComponent({ render: () => [h(Toast), h(ModulesIdPage)] })

let wrapper: VueWrapper
let transport: FakeTransport

async function open(record = mod(), extra: Record<string, (a: unknown) => unknown> = {}) {
  const mounted = await mountWith(
    Host,
    {
      modules_find: () => record,
      modules_definition: () => descriptor,
      modules_get_timezones: () => [{ i: 1, n: 'Europe/Warsaw' }],
      modules_write_register: () => null,
      modules_write_config: () => null,
      modules_update_register_name: () => null,
      modules_update_label: () => 200,
      modules_locate: () => 0,
      ...extra,
    },
    '/modules/A1',
  )
  wrapper = mounted.wrapper
  transport = mounted.transport
  await settle()
}

const calls = (name: string) => argsOf(transport, name)
const section = async (id: string) => {
  await wrapper.find(`[data-section="${id}"]`).trigger('click')
}
const row = (index: number) => wrapper.find(`[data-register="${index}"]`)

beforeEach(async () => {
  vi.useFakeTimers({ now: NOW })
  resetSharedState()
  clearPageError()
  await setLanguage('en')
})
afterEach(() => vi.useRealTimers())

describe('module detail', () => {
  it('shows the record and a status that ages while the module is silent', async () => {
    await open()
    expect(wrapper.find('h1').text()).toBe('Boiler room')
    expect(wrapper.find('[data-section="connections"]').exists()).toBe(false)
    expect(wrapper.find('[data-status]').attributes('data-status')).toBe('online')
    await vi.advanceTimersByTimeAsync(30_000)
    expect(wrapper.find('[data-status]').attributes('data-status')).toBe('stale')
    await vi.advanceTimersByTimeAsync(270_000)
    expect(wrapper.find('[data-status]').attributes('data-status')).toBe('offline')
  })

  it('while the module is silent, wakes only when its status changes', async () => {
    await open()
    await vi.advanceTimersByTimeAsync(500)
    // The status's next change is all that waits.
    expect(vi.getTimerCount()).toBe(1)
    await vi.advanceTimersByTimeAsync(29_499)
    expect(wrapper.find('[data-status]').attributes('data-status')).toBe('online')
    await vi.advanceTimersByTimeAsync(1)
    expect(wrapper.find('[data-status]').attributes('data-status')).toBe('stale')
    expect(vi.getTimerCount()).toBe(1)
    await vi.advanceTimersByTimeAsync(270_000)
    expect(wrapper.find('[data-status]').attributes('data-status')).toBe('offline')
    expect(vi.getTimerCount()).toBe(0)
    // A record seen again brings it back, with the clock read at once.
    transport.emit('device', mod({ last_seen: Date.now() / 1000 }))
    await vi.advanceTimersByTimeAsync(500)
    expect(wrapper.find('[data-status]').attributes('data-status')).toBe('online')
    expect(vi.getTimerCount()).toBe(1)
  })

  it.each([
    ['', 'Cabinet', 'Cabinet (admin)', 1],
    ['', null, 'HUB1 (admin)', 1],
    ['Attic (admin)', 'Cabinet', 'Attic (admin)', 0],
  ])(
    'opened with the connection text %j and the hub labelled %j, the status bar reads %j',
    async (before, label, want, asked) => {
      const conninfo = useSharedState('conninfo')
      conninfo.value = { info: before, user: '', local: true }
      await open(mod(), {
        current_qhub_id: () => ({ address: '127.0.0.1', alias: '', user: 'admin', id: 'HUB1' }),
        modules_find: (a) =>
          (a as { id: string }).id === 'HUB1' ? mod({ id: 'HUB1', ntype: 1, label }) : mod(),
      })
      expect(conninfo.value.info).toBe(want)
      expect(calls('modules_find').filter((a) => (a as { id: string }).id === 'HUB1')).toHaveLength(asked)
      // The hub's own pushes keep it current; other modules' do not touch it.
      transport.emit('device', mod({ id: 'HUB10', ntype: 1, label: 'Other' }))
      expect(conninfo.value.info).toBe(want)
      transport.emit('device', mod({ id: 'HUB1', ntype: 1, label: 'Renamed' }))
      expect(conninfo.value).toMatchObject({ info: 'Renamed (admin)', user: 'admin' })
    },
  )

  it('takes a later time into its card alone, writing no style sheet', async () => {
    await open()
    await vi.advanceTimersByTimeAsync(500)
    const seenCard = () => wrapper.findAll('.info-card .value')[2]!
    const firmware = wrapper.findAll('.info-card .value')[1]!.element
    const before = seenCard().text()
    const styles = await styleWrites(async () => {
      transport.emit('device', mod({ last_seen: NOW / 1000 + 5 }))
      await vi.advanceTimersByTimeAsync(500)
      await settle()
    })
    expect(seenCard().text()).not.toBe(before)
    expect(wrapper.findAll('.info-card .value')[1]!.element).toBe(firmware)
    expect(wrapper.findAll('.info-card .value')[1]!.text()).toBe('1.0.0')
    expect(styles).toEqual([])
  })

  it('takes over only records of exactly its module, at most twice a second', async () => {
    await open()
    transport.emit('device', mod({ id: 'A10', label: 'Other' }))
    await vi.advanceTimersByTimeAsync(500)
    expect(wrapper.find('h1').text()).toBe('Boiler room')
    transport.emit('device', mod({ label: 'Renamed' }))
    await vi.advanceTimersByTimeAsync(499)
    expect(wrapper.find('h1').text()).toBe('Boiler room')
    await vi.advanceTimersByTimeAsync(1)
    expect(wrapper.find('h1').text()).toBe('Renamed')
  })

  it('shows register values, hides by operation mode and follows a mode change', async () => {
    await open()
    await section('values')
    expect(row(0).find('[data-state]').attributes('data-state')).toBe('1')
    expect(row(60).find('[data-state]').attributes('data-state')).toBe('0')
    expect(row(3).find('.reg-value').text()).toBe('24.10 V')
    expect(row(101).text()).toContain('_')
    expect(row(62).exists()).toBe(true)
    expect(row(72).exists()).toBe(false)
    expect(wrapper.find('.count').text()).toBe('6')
    transport.emit('device', mod({ configs: { 22: '1' } }))
    await vi.advanceTimersByTimeAsync(500)
    expect(row(62).exists()).toBe(false)
    expect(row(72).find('.reg-value').text()).toBe('5 Hz')
  })

  it('writes a register and shows the new value only when the hub reports it', async () => {
    await open()
    await section('values')
    await wrapper.find('[data-lock="registers"]').trigger('click')
    const field = row(3).find('input.value-field')
    const save = () => row(3).find('[data-save="value"]')
    expect(save().attributes('disabled')).toBeDefined()
    for (const bad of ['12abc', '1.5', '200000']) {
      await field.setValue(bad)
      expect(save().attributes('disabled'), bad).toBeDefined()
    }
    await field.setValue('-1,500')
    await save().trigger('click')
    await settle()
    expect(calls('modules_write_register')).toEqual([{ module: 'A1', register: 3, value: '-1500' }])
    expect(document.body.textContent).toContain('Changes saved successfully')
    expect(row(3).find('.reg-value').text()).toBe('24.10 V')
    transport.emit('device', mod({ registers: { ...mod().registers, 3: '-1500' } }))
    await vi.advanceTimersByTimeAsync(500)
    expect(row(3).find('.reg-value').text()).toBe('-1.50 V')
    await row(100).find('[data-write="-1"]').trigger('click')
    await settle()
    expect(calls('modules_write_register')[1]).toEqual({ module: 'A1', register: 100, value: '-1' })
  })

  it.each([
    ['an untouched field without alias sends an empty name', 100, undefined, ['']],
    ['the alias unchanged sends nothing', 3, undefined, []],
    ['a new name is sent', 3, 'Mains', ['Mains']],
    ['a cleared alias is sent empty', 3, '', ['']],
  ])('register names: %s', async (_n, index, typed, want) => {
    await open()
    await section('values')
    await wrapper.find('[data-lock="registers"]').trigger('click')
    if (typed !== undefined) await row(index).find('input.name-field').setValue(typed)
    await row(index).find('[data-save="name"]').trigger('click')
    await settle()
    expect(calls('modules_update_register_name').map((a) => (a as { name: string }).name)).toEqual(want)
  })

  it('shows configuration values and writes them as the hub stores them', async () => {
    await open()
    await section('configs')
    const cfg = (i: number) => wrapper.find(`[data-config="${i}"]`)
    expect(cfg(1).text()).toContain('192.168.1.1')
    // A zone that is not listed shows its number.
    expect(cfg(4).text()).toContain('999')
    expect(cfg(22).text()).toContain('Digital input')
    expect(cfg(10).text()).toContain('_')
    await wrapper.find('[data-lock="configs"]').trigger('click')
    await cfg(1).find('input').setValue(' 192.168.1.10 ')
    await cfg(1).find('[data-save="config"]').trigger('click')
    await settle()
    // The backend parses the dotted text; the hub gets 3232235786 from it.
    expect(calls('modules_write_config')).toEqual([
      { module: 'A1', format: 6, key: 1, value: '192.168.1.10' },
    ])
    await cfg(1).find('input').setValue('192.168.1.300')
    expect(cfg(1).find('[data-save="config"]').attributes('disabled')).toBeDefined()
  })

  it('asks before an empty field clears a configuration item', async () => {
    await open()
    await section('configs')
    await wrapper.find('[data-lock="configs"]').trigger('click')
    const cfg = wrapper.find('[data-config="10"]')
    await cfg.find('[data-save="config"]').trigger('click')
    await settle()
    expect(calls('modules_write_config')).toEqual([])
    expect(document.body.textContent).toContain('Clear configuration item')
    const accept = [...document.body.querySelectorAll('button')].find((b) =>
      b.textContent?.includes('Accept'),
    )!
    accept.click()
    await settle()
    expect(calls('modules_write_config')).toEqual([{ module: 'A1', format: 5, key: 10 }])
  })

  it('keeps 121 chart points at most, then 61', async () => {
    await open()
    await section('values')
    await row(3).find('[data-chart]').trigger('click')
    const points = () => Number(document.body.querySelector('[data-points]')?.getAttribute('data-points'))
    let most = 0
    for (let i = 0; i < 5 * 122; i++) {
      transport.emit('device', mod({ registers: { 3: String(1000 + i) } }))
      await vi.advanceTimersByTimeAsync(200)
      most = Math.max(most, points())
      if (most === 121 && points() === 61) break
    }
    expect(most).toBe(121)
    expect(points()).toBe(61)
    expect(document.body.querySelector('[data-chart-value]')?.textContent).toMatch(/ V$/)
    // Six hundred simulated updates take a while on a loaded machine.
  }, 30_000)

  it('locates once per ten seconds and clears the state on failure', async () => {
    await open()
    const button = () => wrapper.find('[data-action="locate"]')
    await button().trigger('click')
    await settle()
    expect(button().attributes('disabled')).toBeDefined()
    await vi.advanceTimersByTimeAsync(9_999)
    expect(button().attributes('disabled')).toBeDefined()
    await vi.advanceTimersByTimeAsync(1)
    expect(button().attributes('disabled')).toBeUndefined()
    transport.handle('modules_locate', () => {
      throw new FakeCommandError({ kind: 'other', message: 'busy' })
    })
    await button().trigger('click')
    await settle()
    expect(button().attributes('disabled')).toBeUndefined()
    expect(calls('modules_locate')).toHaveLength(2)
  })

  it('does not clear the label', async () => {
    await open()
    await wrapper.find('.editable-display').trigger('click')
    await wrapper.find('.editable-edit input').setValue('   ')
    await wrapper.find('.editable-edit').trigger('keydown', { key: 'Enter' })
    await settle()
    expect(calls('modules_update_label')).toEqual([])
    await wrapper.find('.editable-display').trigger('click')
    await wrapper.find('.editable-edit input').setValue(' Cellar ')
    await wrapper.find('.editable-edit').trigger('keydown', { key: 'Enter' })
    await settle()
    expect(calls('modules_update_label')).toEqual([{ id: 'A1', label: 'Cellar' }])
    expect(wrapper.find('h1').text()).toBe('Cellar')
  })

  it("polls the hub's connections only while their section shows", async () => {
    const telemetry = { cloud: { s: 2, c: true, cc: 0, n: '', nd: {}, er: [] }, local: { cc: 0 } }
    await open(mod({ ntype: 1 }), { modules_get_cloud_telemetry: () => telemetry })
    expect(calls('modules_get_cloud_telemetry')).toHaveLength(0)
    await section('connections')
    await settle()
    expect(wrapper.find('[data-telemetry] [data-cloud-state]').text()).toBe('Connected')
    expect(wrapper.find('[data-node="hub"]').text()).toContain('Boiler room')
    await section('info')
    await vi.advanceTimersByTimeAsync(20_000)
    expect(calls('modules_get_cloud_telemetry')).toHaveLength(1)
  })

  it('shows the connections section for the hub only and empty states without a module', async () => {
    await open(mod({ ntype: 1 }))
    expect(wrapper.find('[data-section="connections"]').exists()).toBe(true)
    wrapper.unmount()
    await open(mod(), {
      modules_find: () => {
        throw new FakeCommandError('not found')
      },
    })
    expect(wrapper.find('h1').text()).toBe('Module Details')
    await section('values')
    expect(wrapper.text()).toContain('No values')
    await section('configs')
    expect(wrapper.text()).toContain('This module has no configuration')
  })
})

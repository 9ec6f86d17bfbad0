// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { enableAutoUnmount, type VueWrapper } from '@vue/test-utils'
import Select from 'primevue/select'
import Toast from 'primevue/toast'
import type { FirmwareInfo, ModuleKind } from '@/api/records'
import { FakeCommandError, type FakeHandler, type FakeTransport } from '@/bridge'
import { setLanguage } from '@/i18n'
import { clearPageError, FatalPageError, pageError } from '@/shared/fatal'
import { resetSharedState, useSharedState } from '@/shared/state'
import { mountWith } from '@/testing/mount'
import { moduleRecord } from '@/testing/records'
import { settle } from '@/testing/wait'
import { argsOf } from '@/testing/calls'
import FwPage from './FwPage.vue'

enableAutoUnmount(afterEach)

const release = (
  component: number,
  version: string,
  ver_num: number,
  extra: Partial<FirmwareInfo> = {},
): FirmwareInfo => ({
  filename: `fw-${component}-${version}.bin`,
  version,
  version_hash: `hash-${version}`,
  rel_date: '2026-03-01T10:00:00Z',
  component,
  ver_num,
  ...extra,
})

const mod = (id: string, ntype: ModuleKind, firmware_val: number) =>
  moduleRecord(id, ntype, { label: `Module ${id}`, firmware_val, firmware_str: `v${firmware_val}` })

const CATALOGUES: Record<string, FirmwareInfo[]> = {
  prod: [release(1, '2.4.0', 240), release(2, '1.3.0', 130)],
  beta: [release(1, '2.5.0', 250)],
  dev: [release(3, '0.9.0', 90)],
}

const Host = defineComponent({ render: () => [h(Toast), h(FwPage)] })
let wrapper: VueWrapper
let transport: FakeTransport

async function open(extra: Record<string, FakeHandler> = {}) {
  let asked = 'prod'
  const mounted = await mountWith(
    Host,
    {
      is_prod: () => false,
      refresh_firmware: (a) => {
        asked = (a as { group: string }).group
        return null
      },
      get_firmware_list: () => CATALOGUES[asked],
      modules_find_by: (a) =>
        (a as { nodeType: number }).nodeType === 2
          ? [mod('R1', 2, 100), mod('R2', 2, 130), mod('R3', 2, 200)]
          : [],
      get_update_action: (a) => {
        const { current, update } = a as { current: number; update: number }
        return current < update ? 'Upgrade' : current > update ? 'Downgrade' : 'NoChange'
      },
      update_firmware: () => null,
      modules_locate: () => 0,
      ...extra,
    },
    '/fw',
    // As the app does: the error page has taken over, nothing more to report.
    { global: { config: { errorHandler: (e) => void (e instanceof FatalPageError || console.error(e)) } } },
  )
  wrapper = mounted.wrapper
  transport = mounted.transport
  await settle()
}

const calls = (name: string) => argsOf(transport, name)
const shown = () => wrapper.findAll('tbody tr').map((r) => r.findAll('td').map((c) => c.text()))
const body = () => document.body
const inDialog = (css: string) => body().querySelector<HTMLElement>(`.fw-dialog ${css}`)
const steps = () => [...body().querySelectorAll('[data-step]')].map((s) => s.getAttribute('data-state'))
const selectGroup = async (g: string) => {
  wrapper.findComponent(Select).vm.$emit('update:modelValue', g)
  await settle()
}
async function openRelay() {
  await wrapper.find('[data-release="fw-2-1.3.0.bin"]').trigger('click')
  await settle()
}
async function press(name: string) {
  inDialog(`[data-button="${name}"]`)!.click()
  await settle()
}

beforeEach(async () => {
  vi.useFakeTimers()
  resetSharedState()
  clearPageError()
  useSharedState('modules_type').value = [
    { t: 1, id: 'QHUB', name: 'Hub' },
    { t: 2, id: 'QRHP', name: 'Relay' },
    { t: 3, id: 'QRLP', name: 'Relay LP' },
  ]
  await setLanguage('en')
})
afterEach(() => vi.useRealTimers())

describe('firmware releases', () => {
  it.each([
    [true, ['prod', 'beta']],
    [false, ['prod', 'beta', 'dev']],
  ])('is_prod %s offers the groups %j', async (prod, groups) => {
    await open({ is_prod: () => prod })
    expect(
      (wrapper.findComponent(Select).props('options') as { value: string }[]).map((o) => o.value),
    ).toEqual(groups)
  })

  it('shows the stable releases with their kind, version and date', async () => {
    await open()
    expect(calls('refresh_firmware')).toEqual([{ group: 'prod' }])
    expect(shown().map((r) => r.slice(0, 3))).toEqual([
      ['QHUB', 'HUB', '2.4.0'],
      ['QRHP', 'RELAY', '1.3.0'],
    ])
    // A medium date and a short time.
    expect(shown()[0]![3]).toMatch(/^Mar 1, 2026, \d{1,2}:\d\d\s?[AP]M$/)
    expect(useSharedState('fw_prod').value.map((e) => e.rel_date instanceof Date)).toEqual([true, true])
  })

  it('fetches a group the first time it shows and on every refresh only', async () => {
    await open()
    await selectGroup('beta')
    expect(calls('refresh_firmware')).toEqual([{ group: 'prod' }, { group: 'beta' }])
    expect(shown().map((r) => r[2])).toEqual(['2.5.0'])
    await selectGroup('prod')
    expect(calls('refresh_firmware')).toHaveLength(2)
    expect(shown().map((r) => r[2])).toEqual(['2.4.0', '1.3.0'])
    await wrapper.find('[data-refresh]').trigger('click')
    await settle()
    expect(calls('refresh_firmware')).toEqual([{ group: 'prod' }, { group: 'beta' }, { group: 'prod' }])
  })

  it('keeps the list shown when a refresh fails, and says why', async () => {
    await open()
    transport.handle('refresh_firmware', () => {
      throw new FakeCommandError('firmware server unreachable')
    })
    await wrapper.find('[data-refresh]').trigger('click')
    await settle()
    expect(body().textContent).toContain('Unable to comply')
    expect(body().textContent).toContain('firmware server unreachable')
    expect(shown()).toHaveLength(2)
    expect(calls('get_firmware_list')).toHaveLength(1)
  })

  it.each([
    ['RELAY', ['1.3.0']],
    ['hu', ['2.4.0']],
    ['lp', []],
  ])('the search %j shows %j', async (q, versions) => {
    await open()
    await wrapper.find('[data-search]').setValue(q)
    expect(wrapper.findAll('tbody tr button').map((b) => b.attributes('data-release'))).toEqual(
      versions.map((v) => (v === '1.3.0' ? 'fw-2-1.3.0.bin' : 'fw-1-2.4.0.bin')),
    )
    if (versions.length === 0) {
      expect(wrapper.find('[data-no-releases]').text()).toContain('No data found')
      expect(wrapper.find('[data-no-releases]').classes()).toContain('large')
    }
  })

  it.each([
    ['fw-1-2.4.0.bin', 'No device has been found. Make sure you are connected to at least one server.'],
    ['fw-3-0.9.0.bin', 'No connected modules have been found'],
  ])('a release %s without modules says %j and opens nothing', async (file, detail) => {
    await open()
    if (file.startsWith('fw-3')) await selectGroup('dev')
    await wrapper.find(`[data-release="${file}"]`).trigger('click')
    await settle()
    expect(body().textContent).toContain('No module')
    expect(body().textContent).toContain(detail)
    expect(inDialog('.upgrade-view')).toBeNull()
  })

  it('shows what the release does to each module, asking in order', async () => {
    await open()
    await openRelay()
    expect(calls('modules_find_by')).toEqual([{ nodeType: 2 }])
    expect(calls('get_update_action')).toEqual([
      { current: 100, update: 130 },
      { current: 130, update: 130 },
      { current: 200, update: 130 },
    ])
    const tags = [...body().querySelectorAll('[data-action-tag]')].map((e) => [
      e.getAttribute('data-action-tag'),
      e.textContent?.trim(),
    ])
    expect(tags).toEqual([
      ['Upgrade', 'upgrade'],
      ['NoChange', 'no change'],
      ['Downgrade', 'downgrade'],
    ])
    expect(inDialog('[data-release-version]')?.textContent).toBe('1.3.0')
  })

  it('raises the error page when the hub refuses an action with a problem', async () => {
    await open({
      get_update_action: () => {
        throw new FakeCommandError({
          kind: 'problem',
          message: { status: 403, title: '', detail: '', instance: 0, code: 0 },
        })
      },
    })
    await openRelay()
    expect(pageError.value?.statusCode).toBe(403)
  })

  it('sends nothing on Update then Cancel', async () => {
    await open()
    await openRelay()
    await press('update')
    expect(inDialog('[data-message="warning"]')).not.toBeNull()
    await press('cancel')
    expect(inDialog('[data-message="warning"]')).toBeNull()
    expect(inDialog('[data-button="update"]')).not.toBeNull()
    expect(calls('update_firmware')).toEqual([])
  })

  it('follows a run through its four reports to the end', async () => {
    await open()
    await openRelay()
    await press('update')
    await press('proceed')
    expect(calls('update_firmware')).toEqual([{ filename: 'fw-2-1.3.0.bin', group: 'prod' }])
    expect(steps()).toEqual(['Ongoing', 'Pending', 'Pending', 'Pending', 'Pending'])
    expect(inDialog('[data-button="update"]')).toBeNull()
    for (let i = 0; i < 4; i++) transport.emit('progress', '')
    await settle()
    expect(steps()).toEqual(Array(5).fill('Completed'))
    expect(transport.listening('progress')).toBe(0)
    expect(inDialog('[aria-live="polite"]')?.textContent).toContain('Update completed')
  })

  it('shows a failed stage with its detail and stops following', async () => {
    await open({
      update_firmware: () => {
        throw new FakeCommandError({
          kind: 'problem',
          message: { status: 400, title: '', detail: '', instance: 4, code: 1 },
        })
      },
    })
    await openRelay()
    await press('update')
    transport.handle('update_firmware', () => new Promise(() => {}))
    await press('proceed')
    transport.emit('progress', '')
    transport.emit('progress', { kind: 'other', message: 'upload refused' })
    await settle()
    expect(steps()).toEqual(['Completed', 'Failure', 'Pending', 'Pending', 'Pending'])
    expect(inDialog('[data-failure-detail]')?.textContent).toBe('upload refused')
    expect(transport.listening('progress')).toBe(0)
  })

  it('marks the first step failed when the backend refuses the update without a report', async () => {
    await open({
      update_firmware: () => {
        throw new FakeCommandError({ kind: 'other', message: 'firmware update already in progress' })
      },
    })
    await openRelay()
    await press('update')
    await press('proceed')
    expect(steps()).toEqual(['Failure', 'Pending', 'Pending', 'Pending', 'Pending'])
    expect(inDialog('[data-failure-detail]')?.textContent).toBe('firmware update already in progress')
    expect(transport.listening('progress')).toBe(0)
  })

  it('drops the view and its listener when closed mid-run; a new opening starts afresh', async () => {
    await open({ update_firmware: () => new Promise(() => {}) })
    await openRelay()
    await press('update')
    await press('proceed')
    expect(transport.listening('progress')).toBe(1)
    inDialog('[data-close]')!.click()
    await settle()
    expect(transport.listening('progress')).toBe(0)
    expect(inDialog('.upgrade-view')).toBeNull()
    await openRelay()
    expect(steps()).toEqual([])
    expect(inDialog('[data-button="update"]')).not.toBeNull()
  })

  it('locates a module once per ten seconds, at once again after a failure', async () => {
    await open()
    await openRelay()
    const button = () => inDialog('[data-locate]') as HTMLButtonElement
    button().click()
    await settle()
    button().click()
    await settle()
    expect(calls('modules_locate')).toEqual([{ id: 'R1' }])
    expect(button().disabled).toBe(true)
    await vi.advanceTimersByTimeAsync(9_999)
    expect(button().disabled).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    expect(button().disabled).toBe(false)
    transport.handle('modules_locate', () => {
      throw new FakeCommandError({ kind: 'other', message: 'module busy' })
    })
    button().click()
    await settle()
    expect(button().disabled).toBe(false)
    expect(body().textContent).toContain('module busy')
  })
})

// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { enableAutoUnmount } from '@vue/test-utils'
import type { ModuleKind } from '@/api/records'
import { FakeCommandError } from '@/bridge'
import { setLanguage } from '@/i18n'
import {
  busLed,
  GREEN,
  GREY,
  LIT,
  onLed,
  RED,
  registersOf,
  terminalPaint,
  terminalsOf,
  YELLOW,
  type DrawingKind,
} from '@/modules/drawing'
import { flush, mountWith } from '@/testing/mount'
import { moduleRecord } from '@/testing/records'
import { IoModuleSvg, RelModuleSvg } from './drawings'

enableAutoUnmount(afterEach)
beforeEach(() => setLanguage('en'))

const module = (ntype: ModuleKind, registers: Record<string, string> = {}) =>
  moduleRecord('IO-1', ntype, { registers })

describe('live parts', () => {
  it.each([
    ['both LED registers on', { 1: '1', 2: '1' }, RED],
    ['yellow only', { 1: '1', 2: '0' }, YELLOW],
    ['neither', { 1: '0' }, GREY],
  ])('BUS/ERR with %s', (_n, regs, want) => {
    expect(busLed(regs)).toBe(want)
  })

  it.each([
    [{ 0: '1' }, GREEN],
    [{ 0: '0' }, GREY],
    [{}, GREY],
    [{ 0: 'true' }, GREY],
  ])('ON with %j', (regs, want) => {
    expect(onLed(regs)).toBe(want)
  })

  const term = (kind: DrawingKind, name: string) => terminalsOf(kind).find((t) => t.name === name)!
  it.each([
    ['io', 'O8', { 107: '1' }, LIT],
    ['io', 'O8', { 107: '0' }, { fill: '#bababa', stroke: '#949494' }],
    ['io', 'I3', { 62: '1' }, LIT],
    ['relay', 'O4', { 103: '1' }, LIT],
    ['io', '24V', { 3: '1' }, { fill: '#e8e4d8', stroke: '#bbb8a8' }],
  ] as const)('%s terminal %s with %j', (kind, name, regs, want) => {
    expect(terminalPaint(kind, term(kind, name), regs)).toEqual(want)
  })

  it('draws every terminal of each kind once', () => {
    const names = (k: DrawingKind) => terminalsOf(k).map((t) => t.name)
    expect(names('hub')).toEqual(['24V', 'GND', 'BUS+', 'BUS-'])
    expect(names('relay')).not.toContain('O5')
    expect(names('io')).toHaveLength(12 + 10 + 4)
    expect(
      terminalsOf('io')
        .filter((t) => t.label === '24V')
        .map((t) => t.name),
    ).toEqual(['24V1', '24V2', '24V'])
    expect(names('ain').slice(0, 8)).toEqual(['V1', 'V2', 'V3', 'V4', 'C1', 'C2', 'C3', 'C4'])
    // Row two of the I/O module starts under L1 and ends under O7.
    const io = terminalsOf('io')
    expect(term('io', '24V1').x).toBeCloseTo(term('io', 'L1').x)
    expect(term('io', 'I8').x).toBeCloseTo(term('io', 'O7').x)
    expect(io.every((t) => t.x >= 0 && t.x + t.w <= 363.72)).toBe(true)
    expect(terminalsOf('onewire').every((t) => t.x >= 0 && t.x + t.w <= 182.15)).toBe(true)
  })

  it.each([
    ['io', 'L2', [32, 33, 42, 44]],
    ['io', 'L1', [12, 13, 22, 24]],
    ['io', 'N2', []],
    ['io', '24V1', []],
    ['io', 'I8', [67]],
    ['io', 'O8', [107]],
    ['relay', 'L', [12, 13]],
    ['relay', 'I3', [42, 44]],
    ['relay', 'N', []],
    ['relay', '24V', [3]],
    ['onewire', '5V', [4]],
    ['onewire', 'W2', [6]],
    ['onewire', 'GND', []],
    ['ain', 'V1', [10]],
    ['ain', 'C4', [23]],
    ['hub', 'BUS+', []],
  ] as const)('%s terminal %s lists %j', (kind, name, want) => {
    expect(registersOf(kind, name)).toEqual(want)
  })
})

const meta = (format: number, unit: number) => ({
  format,
  unit,
  access_mode: [0],
  min_value: null,
  max_value: null,
  has_graph: false,
})
const ioDescriptor = {
  kind: 3,
  configs: [],
  registers: [32, 33, 42, 44].map((index) => ({ index, metadata: meta(5, 1) })),
}

describe('I/O drawing', () => {
  it('lists the registers of a clicked terminal and empties on one without', async () => {
    const { wrapper } = await mountWith(IoModuleSvg, { modules_definition: () => ioDescriptor }, '/modules', {
      props: { module: module(3, { 32: '230500', 33: '50000' }), interactive: true },
    } as never)
    await flush()
    await wrapper.find('[data-terminal="L2"]').trigger('click')
    const lines = wrapper.findAll('.selection li')
    expect(lines.map((l) => l.attributes('data-register'))).toEqual(['32', '33', '42', '44'])
    expect(lines[0]!.text()).toContain('Relay group #2 voltage')
    expect(lines[0]!.find('.line-value').text()).toBe('230.50 V')
    expect(lines[2]!.find('.line-value').text()).toBe('_ V')
    expect(wrapper.find('[data-terminal="L2"] rect').attributes('stroke')).toBe('#1a6e9a')
    await wrapper.find('[data-terminal="N2"]').trigger('keydown', { key: 'Enter' })
    expect(wrapper.findAll('.selection li')).toHaveLength(0)
    expect(wrapper.find('[data-terminal="L2"] rect').attributes('stroke')).not.toBe('#1a6e9a')
    expect(wrapper.emitted('terminalClick')).toEqual([['L2'], ['N2']])
    // The values follow the record.
    await wrapper.find('[data-terminal="L2"]').trigger('click')
    await wrapper.setProps({ module: module(3, { 32: '1000' }) } as never)
    expect(wrapper.find('.selection .line-value').text()).toBe('1.00 V')
  })

  it('takes no clicks and offers no buttons when not interactive', async () => {
    const { wrapper } = await mountWith(IoModuleSvg, { modules_definition: () => ioDescriptor }, '/modules', {
      props: { module: module(3, { 107: '1' }) },
    } as never)
    await wrapper.find('[data-terminal="L2"]').trigger('click')
    expect(wrapper.emitted('terminalClick')).toBeUndefined()
    expect(wrapper.find('.selection').exists()).toBe(false)
    expect(wrapper.find('[role="button"]').exists()).toBe(false)
    expect(wrapper.find('[data-terminal="O8"] rect').attributes('fill')).toBe('#55b8e6')
  })

  it('keeps its live parts when the descriptor fails', async () => {
    const { wrapper } = await mountWith(
      RelModuleSvg,
      {
        modules_definition: () => {
          throw new FakeCommandError('no descriptor')
        },
      },
      '/modules',
      {
        props: { module: module(2, { 0: '1', 2: '1', 12: '230000' }), interactive: true },
      } as never,
    )
    await flush()
    expect(wrapper.find('.led-on').attributes('fill')).toBe('#37ff6b')
    expect(wrapper.find('.led-bus').attributes('fill')).toBe('#ff3737')
    await wrapper.find('[data-terminal="L"]').trigger('click')
    expect(wrapper.findAll('.selection .line-value').map((l) => l.text())).toEqual(['230000', '_'])
  })
})

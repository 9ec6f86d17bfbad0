// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, ref } from 'vue'
import { enableAutoUnmount, type VueWrapper } from '@vue/test-utils'
import Toast from 'primevue/toast'
import type { Telemetry } from '@/api/records'
import { FakeCommandError, type FakeHandler, type FakeTransport } from '@/bridge'
import { setLanguage } from '@/i18n'
import { mountWith } from '@/testing/mount'
import { settle } from '@/testing/wait'
import { callsOf } from '@/testing/calls'
import HubTcpTelemetry from './HubTcpTelemetry.vue'

enableAutoUnmount(afterEach)

function record(cloud: Partial<Telemetry['cloud']> = {}): Telemetry {
  return {
    cloud: {
      s: 2,
      c: true,
      cc: 1,
      wsd: 0,
      n: 'node-1.cloud.test',
      ns: 1,
      ct: 0,
      r: { i: { m: 1, b: 1536 }, o: { m: 1, b: 0 } },
      w: { i: { m: 0, b: 0 }, o: { m: 0, b: 0 } },
      tp: { i: 10, o: 20 },
      ts: { c: 0, cc: 0, e: 0, s: 0, r: 0, ns: 0 },
      nd: { 'node-0.cloud.test': { f: 0, l: 0 }, 'node-1.cloud.test': { f: 0, l: 0 } },
      er: [],
      ...cloud,
    },
    local: {
      cc: 1,
      r: { i: { m: 0, b: 0 }, o: { m: 0, b: 0 } },
      w: { i: { m: 0, b: 0 }, o: { m: 0, b: 0 } },
      tp: { i: 0, o: 0 },
      ts: { c: 0, s: 0, r: 0 },
    },
  } as Telemetry
}

const active = ref(true)
const Host = defineComponent({
  render: () => [
    h(Toast),
    h(HubTcpTelemetry, { moduleId: 'HUB1', module: undefined, isActive: active.value }),
  ],
})
let wrapper: VueWrapper
let transport: FakeTransport

async function open(handler: FakeHandler = () => record()) {
  const mounted = await mountWith(Host, { modules_get_cloud_telemetry: handler })
  wrapper = mounted.wrapper
  transport = mounted.transport
  await settle()
}

const fetches = () => callsOf(transport, 'modules_get_cloud_telemetry').length

beforeEach(async () => {
  vi.useFakeTimers()
  active.value = true
  await setLanguage('en')
})
afterEach(() => vi.useRealTimers())

describe('hub connections', () => {
  it('fetches at once and every five seconds, only while shown', async () => {
    await open()
    expect(fetches()).toBe(1)
    await vi.advanceTimersByTimeAsync(5000)
    expect(fetches()).toBe(2)
    active.value = false
    await vi.advanceTimersByTimeAsync(20_000)
    expect(fetches()).toBe(2)
    active.value = true
    await settle()
    expect(fetches()).toBe(3)
    await vi.advanceTimersByTimeAsync(5000)
    expect(fetches()).toBe(4)
  })

  it('never starts a fetch while one is running', async () => {
    let answer: ((t: Telemetry) => void) | undefined
    await open(() => new Promise<Telemetry>((r) => (answer = r)))
    await vi.advanceTimersByTimeAsync(15_000)
    expect(fetches()).toBe(1)
    answer!(record())
    await vi.advanceTimersByTimeAsync(5000)
    expect(fetches()).toBe(2)
  })

  it('pauses after two failures in a row; the switch resumes', async () => {
    await open(() => {
      throw new FakeCommandError({ kind: 'other', message: 'no session' })
    })
    expect(wrapper.find('[data-cloud-state]').text()).toBe('Failed to load data')
    expect(document.body.textContent).toContain('no session')
    await vi.advanceTimersByTimeAsync(5000)
    expect(fetches()).toBe(2)
    expect(wrapper.find('[data-auto-state]').text()).toBe('Paused')
    await vi.advanceTimersByTimeAsync(30_000)
    expect(fetches()).toBe(2)
    transport.handle('modules_get_cloud_telemetry', () => record())
    await wrapper.find('[data-auto] input').setValue(true)
    await settle()
    expect(fetches()).toBe(3)
    expect(wrapper.find('[data-auto-state]').text()).toBe('Auto-refresh')
    expect(wrapper.find('[data-cloud-state]').text()).toBe('Connected')
    await vi.advanceTimersByTimeAsync(5000)
    expect(fetches()).toBe(4)
  })

  it('keeps the last record over one failure', async () => {
    await open()
    transport.handle('modules_get_cloud_telemetry', () => {
      throw new FakeCommandError({ kind: 'other', message: 'timeout' })
    })
    await vi.advanceTimersByTimeAsync(5000)
    expect(wrapper.find('[data-cloud-state]').text()).toBe('Connected')
    expect(wrapper.find('[data-auto-state]').text()).toBe('Auto-refresh')
  })

  it('shows the state, clients, figures and the node in use', async () => {
    await open()
    expect(wrapper.find('[data-clients]').text()).toBe('1 client')
    expect(wrapper.find('[data-total-in]').text()).toBe('1.5 KB (1)')
    expect(wrapper.find('[data-rate-out]').text()).toBe('20 B/s')
    expect(wrapper.find('[data-cloud-node="node-1.cloud.test"]').attributes('data-active')).toBeDefined()
    expect(wrapper.find('[data-cloud-node="node-0.cloud.test"]').attributes('data-active')).toBeUndefined()
    expect(wrapper.find('[data-link="remote"]').exists()).toBe(true)
    expect(wrapper.find('svg[role="img"]').attributes('aria-label')).toContain('Connected; node-1.cloud.test')
    expect(wrapper.find('svg.topology').attributes('data-height')).toBe('300')
  })

  it.each([
    ['no-preference', 5],
    ['reduce', 0],
  ])('with motion %s, the links of a connected hub carry %i running dots', async (motion, dots) => {
    const query = `(prefers-reduced-motion: ${motion})`
    vi.stubGlobal('matchMedia', (q: string) => ({
      matches: q === query,
      media: q,
      onchange: null,
      addEventListener: () => {},
      removeEventListener: () => {},
      addListener: () => {},
      removeListener: () => {},
      dispatchEvent: () => false,
    }))
    try {
      await open()
      expect(wrapper.find('[data-link="remote"]').exists()).toBe(true)
      expect(wrapper.findAll('svg.topology circle.dot')).toHaveLength(dots)
    } finally {
      vi.unstubAllGlobals()
    }
  })

  it('with the node in use not among the four drawn, none is active and no link goes to the remote clients', async () => {
    const nd = Object.fromEntries(['a', 'b', 'c', 'd', 'e'].map((n) => [`${n}.cloud.test`, { f: 0, l: 0 }]))
    await open(() => record({ nd, n: 'e.cloud.test' }))
    expect(wrapper.findAll('[data-cloud-node]').map((n) => n.attributes('data-cloud-node'))).toEqual([
      'a.cloud.test',
      'b.cloud.test',
      'c.cloud.test',
      'd.cloud.test',
    ])
    expect(wrapper.findAll('[data-active]')).toHaveLength(0)
    expect(wrapper.find('[data-link="remote"]').exists()).toBe(false)
    expect(wrapper.find('[data-node="remote"]').exists()).toBe(true)
    expect(wrapper.find('svg.topology').attributes('data-height')).toBe('520')
  })

  it.each([
    [false, 'Recent Errors'],
    [true, 'Past Errors (Recovered)'],
  ])('errors while connected is %s are titled %j, each with its step line', async (c, title) => {
    await open(() =>
      record({
        c,
        er: [
          { t: 1764980000, e: 23, st: null as unknown as number },
          { t: 1764970000, e: 5, st: 5 },
          { t: 1, e: 42, st: 9 },
        ],
      }),
    )
    expect(wrapper.find('[data-errors]').text()).toContain(title)
    const rows = wrapper.findAll('[data-error-row]').map((r) => r.find('.error-text').text())
    expect(rows).toEqual([
      'Connection Lost',
      'TCP/TLS Connection FailedStep: TCP/TLS Connect',
      'Error Code 42Step: Step 9',
    ])
  })

  it('says when no error was recorded', async () => {
    await open()
    expect(wrapper.find('[data-errors]').text()).toBe('No recent errors recorded')
  })
})

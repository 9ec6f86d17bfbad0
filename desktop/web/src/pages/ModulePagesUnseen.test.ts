// @vitest-environment happy-dom
// The module pages while the window is minimised: the hub's reports are kept
// but not drawn, and once the page is seen again it shows exactly what a page
// opened afresh on the same records shows.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { enableAutoUnmount } from '@vue/test-utils'
import type { Module, ModuleKind } from '@/api/records'
import { FakeCommandError } from '@/bridge'
import { setLanguage } from '@/i18n'
import { KEYS } from '@/modules/board'
import { clearPageError } from '@/shared/fatal'
import { resetSharedState } from '@/shared/state'
import { mountWith } from '@/testing/mount'
import { firmwareList, moduleRecord } from '@/testing/records'
import { settle } from '@/testing/wait'
import ModulesIdPage from './ModulesIdPage.vue'
import ModulesPage from './ModulesPage.vue'

enableAutoUnmount(afterEach)

const NOW = 1_750_000_000_000
const REPORT_MS = 10_000

let visibility: DocumentVisibilityState = 'visible'
Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility })
function becomes(next: DocumentVisibilityState) {
  visibility = next
  document.dispatchEvent(new Event('visibilitychange'))
}

const seconds = () => Math.floor(Date.now() / 1000)

function mod(id: string, ntype: ModuleKind, extra: Partial<Module> = {}): Module {
  return moduleRecord(id, ntype, {
    last_seen: NOW / 1000,
    uptime: 5_000_000,
    firmware_val: 20,
    firmware_str: '2.0.0',
    firmware_hash: 'abc',
    registers: { 0: '0', 3: '24100' },
    register_aliases: { 3: 'Supply' },
    ...extra,
  })
}

// Ids the kit and the drawings number per mount (in the order their parts
// were made) and the kit's style scopes; everything else must match.
const normalised = (html: string) =>
  html
    .replace(/pv_id_\w+/g, 'pv_id')
    .replace(/ pc\d+=""/g, ' pc=""')
    .replace(/\bv-\d+-/g, 'v-')

const descriptor = {
  kind: 3,
  registers: [0, 3].map((index) => ({
    index,
    metadata: {
      format: index === 3 ? 5 : 0,
      unit: index === 3 ? 1 : 0,
      access_mode: [0],
      min_value: null,
      max_value: null,
      has_graph: index === 3,
    },
  })),
  configs: [],
}

function handlers(list: Module[]) {
  return {
    refresh_firmware: () => null,
    get_firmware_list: firmwareList,
    current_qhub_id: () => ({ address: '10.0.0.2', alias: 'Home', user: 'admin', id: 'HUB1' }),
    modules_find_all: () => list,
    modules_find: (a: unknown) => list.find((m) => m.id === (a as { id: string }).id),
    modules_definition: (a: unknown) => {
      if ((a as { kind: number }).kind === 3) return descriptor
      throw new FakeCommandError('none')
    },
    modules_get_timezones: () => [],
    get_update_action: (a: unknown) => ((a as { current: number }).current < 20 ? 'Upgrade' : 'NoChange'),
  }
}

interface Case {
  name: string
  path: string
  layout?: 'list' | 'grid'
  section?: string
  start: Module[]
  // The reports of one round, every REPORT_MS; the rounds end early when a
  // module falls silent.
  round: (n: number) => Module[]
  rounds: number
  // Time left once the reports ended, still hidden.
  after: number
}

const relay = (n: number) =>
  mod('R1', 2, {
    label: n >= 3 ? 'Hall' : 'Kitchen',
    last_seen: seconds(),
    uptime: 5_000_000 + n * REPORT_MS,
    registers: { 0: String(n % 2) },
  })
const sensor = (n: number) =>
  mod('A1', 3, {
    label: 'Boiler room',
    last_seen: seconds(),
    uptime: 5_000_000 + n * REPORT_MS,
    registers: { 0: String(n % 2), 3: String(24100 + n) },
  })
const list = (n: number) => [
  relay(n),
  mod('W1', 4, { last_seen: seconds(), uptime: 90_000_000 + n * REPORT_MS }),
  // Reported first while hidden, with an upgrade waiting.
  ...(n >= 4 ? [mod('B7', 3, { label: 'Boiler', last_seen: seconds(), firmware_val: 10 })] : []),
]

const CASES: Case[] = [
  {
    name: 'table',
    path: '/modules',
    layout: 'list',
    start: [mod('R1', 2, { label: 'Kitchen' }), mod('W1', 4)],
    round: list,
    rounds: 6,
    after: 3_000,
  },
  {
    name: 'board',
    path: '/modules',
    layout: 'grid',
    start: [mod('R1', 2, { label: 'Kitchen' }), mod('W1', 4)],
    round: list,
    rounds: 6,
    after: 3_000,
  },
  {
    name: 'detail, a module that goes on reporting past the time it would age',
    path: '/modules/A1',
    start: [sensor(0)],
    round: (n) => [sensor(n)],
    rounds: 6,
    after: 4_000,
  },
  {
    name: 'detail, a module that falls silent while hidden',
    path: '/modules/A1',
    start: [sensor(0)],
    round: (n) => [sensor(n)],
    rounds: 1,
    after: 45_000,
  },
  {
    name: 'detail, its registers',
    path: '/modules/A1',
    section: 'values',
    start: [sensor(0)],
    round: (n) => [sensor(n)],
    rounds: 3,
    after: 1_000,
  },
]

async function mountPage(c: Case, records: Module[]) {
  const mounted = await mountWith(
    c.path === '/modules' ? ModulesPage : ModulesIdPage,
    handlers(records),
    c.path,
  )
  await settle()
  await vi.advanceTimersByTimeAsync(1000)
  if (c.section) await mounted.wrapper.find(`[data-section="${c.section}"]`).trigger('click')
  return mounted
}

beforeEach(async () => {
  vi.useFakeTimers({ now: NOW })
  visibility = 'visible'
  resetSharedState()
  clearPageError()
  localStorage.clear()
  await setLanguage('en')
})
afterEach(() => {
  becomes('visible')
  vi.useRealTimers()
})

describe('module pages while the window is minimised', () => {
  it.each(CASES)('$name: draws nothing while hidden, then shows what a fresh page shows', async (c) => {
    if (c.layout) localStorage.setItem(KEYS.layout, c.layout)
    if (c.layout === 'grid')
      localStorage.setItem(KEYS.placements, JSON.stringify([{ moduleId: 'R1', col: 4, row: 0 }]))
    const { wrapper, transport } = await mountPage(c, c.start)
    const before = wrapper.html()

    becomes('hidden')
    let last: Module[] = c.start
    for (let n = 1; n <= c.rounds; n++) {
      await vi.advanceTimersByTimeAsync(REPORT_MS)
      last = c.round(n)
      for (const m of last) transport.emit('device', m)
    }
    await vi.advanceTimersByTimeAsync(c.after)
    expect(wrapper.html()).toBe(before)

    // Taken in the visibility change itself: the first frame has them.
    becomes('visible')
    await nextTick()
    const restored = wrapper.html()
    expect(restored).not.toBe(before)
    await settle()
    expect(wrapper.html()).toBe(restored)
    wrapper.unmount()

    const fresh = await mountPage(c, last)
    expect(normalised(restored)).toBe(normalised(fresh.wrapper.html()))
  })

  it('goes on drawing an open chart while hidden, as it would seen', async () => {
    const points = async (hide: boolean) => {
      const { wrapper, transport } = await mountPage(CASES[4]!, [sensor(0)])
      await wrapper.find('[data-register="3"] [data-chart]').trigger('click')
      if (hide) becomes('hidden')
      for (let n = 1; n <= 5; n++) {
        await vi.advanceTimersByTimeAsync(REPORT_MS)
        transport.emit('device', sensor(n))
      }
      await vi.advanceTimersByTimeAsync(1000)
      becomes('visible')
      await nextTick()
      const shown = document.body.querySelector('[data-points]')?.getAttribute('data-points')
      wrapper.unmount()
      return shown
    }
    const seen = await points(false)
    expect(seen).toBe('5')
    expect(await points(true)).toBe(seen)
  })

  it('takes nothing on return when nothing came while hidden', async () => {
    const c = CASES[0]!
    localStorage.setItem(KEYS.layout, 'list')
    const { wrapper } = await mountPage(c, c.start)
    const before = wrapper.html()
    becomes('hidden')
    await vi.advanceTimersByTimeAsync(60_000)
    expect(vi.getTimerCount()).toBe(0)
    becomes('visible')
    await nextTick()
    expect(wrapper.html()).toBe(before)
    expect(vi.getTimerCount()).toBe(0)
  })
})

// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { enableAutoUnmount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import Toast from 'primevue/toast'
import { FakeCommandError, type FakeHandler } from '@/bridge'
import type { Incident } from '@/api/records'
import { setLanguage } from '@/i18n'
import { clearPageError, pageError } from '@/shared/fatal'
import { resetSharedState } from '@/shared/state'
import { flush, mountWith } from '@/testing/mount'
import { eventually } from '@/testing/wait'
import EventsPage from './EventsPage.vue'

enableAutoUnmount(afterEach)

const incident = (k: number, extra: Partial<Incident> = {}): Incident => ({
  date: `2026-12-${String(10 + (k % 15)).padStart(2, '0')}T08:00:00+01:00`,
  severity: 'info',
  module: `M${k}`,
  description: `event ${k}`,
  counter: k,
  ...extra,
})

const WithToasts = defineComponent({ render: () => [h(EventsPage), h(Toast)] })

const caught: unknown[] = []

async function page(handler: FakeHandler) {
  const mounted = await mountWith(WithToasts, { events_get_all: handler }, '/events', {
    global: { config: { errorHandler: (e: unknown) => void caught.push(e) } },
  } as never)
  await eventually(() =>
    expect(mounted.transport.calls.some((c) => c.command === 'events_get_all')).toBe(true),
  )
  await flush()
  return mounted
}

const rows = (w: VueWrapper) => w.findAll('tbody tr').filter((r) => r.findAll('td').length > 1)
const column = (w: VueWrapper, k: number) => rows(w).map((r) => r.findAll('td')[k]!.text())
const body = () => document.body.textContent ?? ''

beforeEach(async () => {
  resetSharedState()
  clearPageError()
  caught.length = 0
  await setLanguage('en')
})

afterEach(() => vi.unstubAllGlobals())

describe('the events page', () => {
  it.each([
    ['pl-PL', 'pl'],
    ['de', 'de'],
    ['en-US', 'en'],
  ])('asks in the web view language %s as %s', async (tag, lang) => {
    vi.stubGlobal('navigator', { ...navigator, language: tag })
    const { transport } = await page(() => [])
    expect(transport.calls.find((c) => c.command === 'events_get_all')!.args).toEqual({ lang })
  })

  it('lists by date ascending and pages 11 incidents as 10 and 1', async () => {
    const list = Array.from({ length: 11 }, (_, k) => incident(10 - k))
    const { wrapper } = await page(() => list)
    expect(column(wrapper, 2)).toEqual(['M0', 'M1', 'M2', 'M3', 'M4', 'M5', 'M6', 'M7', 'M8', 'M9'])
    const next = wrapper.find('.p-paginator-next, [data-pc-section="next"]')
    expect(next.exists()).toBe(true)
    await next.trigger('click')
    expect(column(wrapper, 2)).toEqual(['M10'])
  })

  it('hides the paginator for 10 incidents', async () => {
    const { wrapper } = await page(() => Array.from({ length: 10 }, (_, k) => incident(k)))
    expect(rows(wrapper)).toHaveLength(10)
    expect(wrapper.find('[data-pc-name="paginator"]').exists()).toBe(false)
  })

  it('sorts by severity: errors, then warnings, then information, each icon with its text', async () => {
    const list = [
      incident(1, { severity: 'info' }),
      incident(2, { severity: 'error' }),
      incident(3, { severity: 'warn' }),
    ]
    const { wrapper } = await page(() => list)
    const header = wrapper.findAll('th').find((th) => th.text().includes('Severity'))!
    await header.trigger('click')
    const icons = rows(wrapper).map((r) => [
      r.find('[data-severity]').attributes('data-severity'),
      r.find('[data-severity]').attributes('aria-label'),
    ])
    expect(icons).toEqual([
      ['error', 'Error'],
      ['warn', 'Warning'],
      ['info', 'Information'],
    ])
  })

  it('offers details only for incidents with data; an empty list gives an empty popover', async () => {
    const list = [
      incident(1),
      incident(2, { data: [] }),
      incident(3, { data: [{ title: 'Temperature', description: 'Measured', value: -40 }] }),
    ]
    const { wrapper } = await page(() => list)
    expect(rows(wrapper).map((r) => r.find('[data-details]').exists())).toEqual([false, true, true])
    await rows(wrapper)[1]!.find('[data-details]').trigger('click')
    await eventually(() => expect(document.body.querySelector('[data-popover]')).not.toBeNull())
    expect(document.body.querySelectorAll('[data-detail]')).toHaveLength(0)
    await rows(wrapper)[1]!.find('[data-details]').trigger('click')
    await eventually(() => expect(document.body.querySelector('[data-popover]')).toBeNull())
    await rows(wrapper)[2]!.find('[data-details]').trigger('click')
    await eventually(() => expect(document.body.querySelectorAll('[data-detail]')).toHaveLength(1))
    expect(document.body.querySelector('[data-detail]')!.textContent).toContain('Temperature-40Measured')
  })

  it('shows "No events reported" and why, when the call fails without a problem', async () => {
    const { wrapper } = await page(() => {
      throw new FakeCommandError({ kind: 'other', message: 'not connected' })
    })
    await eventually(() => expect(body()).toContain('not connected'))
    expect(wrapper.find('[data-no-events]').text()).toContain('No events reported')
    expect(wrapper.find('[data-no-events]').classes()).toContain('large')
    expect(pageError.value).toBeNull()
    expect(caught).toEqual([])
  })

  it('a hub problem raises the error page', async () => {
    await page(() => {
      throw new FakeCommandError({
        kind: 'problem',
        message: { type: 'about:blank', title: 'Forbidden', status: 403, instance: 9, code: 0 },
      })
    })
    await eventually(() => expect(pageError.value).toMatchObject({ statusCode: 403 }))
    expect(caught).toHaveLength(1)
    expect(body()).not.toContain('Forbidden')
  })
})

// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest'
import { enableAutoUnmount } from '@vue/test-utils'
import { FakeCommandError } from '@/bridge'
import { flush, mountWith } from '@/testing/mount'
import Navigation from './Navigation.vue'
import { eventually } from '@/testing/wait'

enableAutoUnmount(afterEach)

describe('Navigation', () => {
  it.each([
    ['/modules', '/modules'],
    ['/modules/abc', null],
    ['/settings', '/settings'],
  ])('on %s the current entry is %j', async (path, current) => {
    const { wrapper } = await mountWith(Navigation, {}, path)
    const marked = wrapper.findAll('[aria-current="page"]').map((a) => a.attributes('data-path'))
    expect(marked).toEqual(current ? [current] : [])
  })

  it('labels every entry for screen readers only', async () => {
    const { wrapper } = await mountWith(Navigation)
    expect(wrapper.findAll('.entry .sr-only').map((s) => s.text())).toEqual([
      'Modules',
      'Logic',
      'Logic Configuration',
      'Block Editor',
      'Users',
      'Events',
      'Firmware',
      'Settings',
      'Disconnect',
    ])
  })

  it('log-out disconnects with an empty object and then goes to "/"', async () => {
    const { wrapper, transport, router } = await mountWith(Navigation, { qhub_disconnect: () => null })
    await wrapper.find('[data-logout]').trigger('click')
    await eventually(() => expect(router.currentRoute.value.path).toBe('/'))
    expect(transport.calls).toContainEqual({ command: 'qhub_disconnect', args: {} })
  })

  it('a failing log-out stays on the page', async () => {
    const { wrapper, router } = await mountWith(Navigation, {
      qhub_disconnect: () => {
        throw new FakeCommandError('busy')
      },
    })
    await wrapper.find('[data-logout]').trigger('click')
    await flush()
    expect(router.currentRoute.value.path).toBe('/modules')
  })
})

import { describe, expect, it } from 'vitest'
import { makeTestRouter } from '.'
import { HANG_GUARD_MS } from '@/testing/wait'

describe('routes', () => {
  // The first push loads its page, which on a busy machine can take a while.
  it.each([
    ['/index.html', 'index', '/index.html'],
    ['/200.html', 'index', '/200.html'],
    ['/logic/index.html', 'logic', '/logic/index.html'],
    ['/modules/abc', 'modules-id', '/modules/abc'],
    ['/logic_configs', 'logic_configs', '/logic_configs'],
    ['/nothing', 'not-found', '/nothing'],
  ])(
    '%s shows %s',
    async (path, name, shown) => {
      const router = makeTestRouter()
      await router.push(path)
      expect(router.currentRoute.value.name).toBe(name)
      expect(router.currentRoute.value.path).toBe(shown)
    },
    HANG_GUARD_MS,
  )

  it('has the ten named routes with "/" alone in the public layout', () => {
    const named = makeTestRouter()
      .getRoutes()
      .filter((r) => r.name !== 'not-found' && !r.aliasOf)
    expect(named.map((r) => r.name).sort()).toEqual([
      'beditor',
      'events',
      'fw',
      'index',
      'logic',
      'logic_configs',
      'modules',
      'modules-id',
      'settings',
      'users',
    ])
    expect(named.filter((r) => r.meta.layout === 'public').map((r) => r.path)).toEqual(['/'])
  })
})

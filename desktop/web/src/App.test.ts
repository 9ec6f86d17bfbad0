// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest'
import { enableAutoUnmount } from '@vue/test-utils'
import App from './App.vue'
import { clearPageError } from '@/shared/fatal'
import { flush, mountWith } from '@/testing/mount'
import { eventually } from '@/testing/wait'

enableAutoUnmount(afterEach)
afterEach(clearPageError)

describe('application root', () => {
  it('an unknown path shows the error page whose button leads to /modules', async () => {
    const { wrapper, router } = await mountWith(App, { settings_get_lang: () => null, modules_get_types: () => [] }, '/nothing')
    await flush()
    expect(wrapper.find('[data-error-page] h1').text()).toBe('Page not found: /nothing')
    expect(wrapper.text()).toContain('ERR::404')
    await wrapper.find('[data-back]').trigger('click')
    // The modules page loads on demand: under a busy machine that takes more than the default second.
    await eventually(() => expect(router.currentRoute.value.path).toBe('/modules'))
    expect(wrapper.find('[data-error-page]').exists()).toBe(false)
  })
})

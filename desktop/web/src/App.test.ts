// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest'
import { enableAutoUnmount, mount } from '@vue/test-utils'
import PrimeVue from 'primevue/config'
import ToastService from 'primevue/toastservice'
import ConfirmationService from 'primevue/confirmationservice'
import { h, type Component } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import App from './App.vue'
import { createFakeTransport, installBridge } from '@/bridge'
import { i18n } from '@/i18n'
import { clearPageError } from '@/shared/fatal'
import { flush, mountWith } from '@/testing/mount'
import { eventually } from '@/testing/wait'

enableAutoUnmount(afterEach)
afterEach(clearPageError)

describe('application root', () => {
  it('an unknown path shows the error page whose button leads to /modules', async () => {
    const { wrapper, router } = await mountWith(
      App,
      { settings_get_lang: () => null, modules_get_types: () => [] },
      '/nothing',
    )
    await flush()
    expect(wrapper.find('[data-error-page] h1').text()).toBe('Page not found: /nothing')
    expect(wrapper.text()).toContain('ERR::404')
    await wrapper.find('[data-back]').trigger('click')
    // The modules page loads on demand: under a busy machine that takes more than the default second.
    await eventually(() => expect(router.currentRoute.value.path).toBe('/modules'))
    expect(wrapper.find('[data-error-page]').exists()).toBe(false)
  })

  it('shows no layout before the first page is there, then only the layout of its route', async () => {
    const transport = createFakeTransport({ settings_get_lang: () => null, modules_get_types: () => [] })
    installBridge(transport)
    let open!: (page: Component) => void
    const firstPage = new Promise<Component>((resolve) => (open = resolve))
    const router = createRouter({
      history: createMemoryHistory(),
      routes: [
        { path: '/', component: () => firstPage, meta: { layout: 'public' } },
        { path: '/modules', component: { render: () => h('p', 'modules') } },
      ],
    })
    void router.push('/')
    const wrapper = mount(App, {
      attachTo: document.body,
      global: { plugins: [[PrimeVue, { unstyled: true }], ToastService, ConfirmationService, router, i18n] },
    })
    await flush()
    expect(wrapper.find('.layout-default').exists()).toBe(false)
    expect(wrapper.find('.layout-public').exists()).toBe(false)

    open({ render: () => h('p', { 'data-first-page': '' }, 'connection') })
    await router.isReady()
    await eventually(() => expect(wrapper.find('.layout-public [data-first-page]').exists()).toBe(true))
    expect(wrapper.find('.layout-default').exists()).toBe(false)
    // The signed-in frame's start (its language, module types and events) never ran.
    expect(transport.calls.map((c) => c.command)).toEqual([])
  })
})

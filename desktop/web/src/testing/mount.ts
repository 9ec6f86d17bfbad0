// Mounting a component the way the app does: kit, toasts, confirmations,
// catalogue and a router over memory history, with the backend faked.
import { mount, type ComponentMountingOptions } from '@vue/test-utils'
import PrimeVue from 'primevue/config'
import ToastService from 'primevue/toastservice'
import ConfirmationService from 'primevue/confirmationservice'
import type { Component } from 'vue'
import { createFakeTransport, installBridge, type FakeHandler } from '@/bridge'
import { i18n } from '@/i18n'
import { makeTestRouter } from '@/router'

export async function mountWith(
  component: Component,
  handlers: Record<string, FakeHandler> = {},
  path = '/modules',
  options: ComponentMountingOptions<never> = {},
) {
  const transport = createFakeTransport(handlers)
  installBridge(transport)
  const router = makeTestRouter()
  await router.push(path)
  await router.isReady()
  const wrapper = mount(component as never, {
    attachTo: document.body,
    ...options,
    global: {
      ...options.global,
      plugins: [[PrimeVue, { unstyled: true }], ToastService, ConfirmationService, router, i18n],
    },
  })
  return { wrapper, transport, router }
}

export const flush = () => new Promise((r) => setTimeout(r, 0))

import { createApp } from 'vue'
import PrimeVue from 'primevue/config'
import Aura from '@primeuix/themes/aura'
import 'primeicons/primeicons.css'

import App from './App.vue'
import { i18n } from './i18n'
import { router } from './router'
import { useBridge } from './bridge'

const app = createApp(App)
app.use(PrimeVue, { theme: { preset: Aura } })
app.use(router)
app.use(i18n)
app.mount('#app')

// Automation and the developer console reach the same bridge the pages use.
try {
  ;(globalThis as unknown as { __qnlyBridge?: unknown }).__qnlyBridge = useBridge()
} catch {
  // No backend in this page.
}

import { createApp } from 'vue'
import PrimeVue from 'primevue/config'
import ToastService from 'primevue/toastservice'
import ConfirmationService from 'primevue/confirmationservice'
// The component kit's icon font, beside its theme: its spinners and the
// confirmations' icons are drawn with it.
import 'primeicons/primeicons.css'
import './styles/main.css'

import App from './App.vue'
import { i18n, initialLanguage, setLanguage } from './i18n'
import { makeRouter } from './router'
import { useBridge } from './bridge'
import { FatalPageError } from './shared/fatal'
import { themeOptions, darkFlag } from './shared/theme'
import { followVisibility } from './unseen'

async function start() {
  followVisibility()
  const app = createApp(App)
  app.use(PrimeVue, { theme: themeOptions })
  app.use(ToastService)
  app.use(ConfirmationService)
  // The router's first navigation starts here, so the first page loads
  // beside the catalogue.
  app.use(makeRouter())
  app.use(i18n)
  // The first language and English are loaded before the first render.
  await setLanguage(initialLanguage())
  void darkFlag.value

  // The error page is already up; the raising handler just stops.
  app.config.errorHandler = (err) => {
    if (!(err instanceof FatalPageError)) console.error(err)
  }
  globalThis.addEventListener?.('unhandledrejection', (e) => {
    if (e.reason instanceof FatalPageError) e.preventDefault()
  })
  app.mount('#app')
}

void start()

// Automation and the developer console reach the same bridge the pages use.
try {
  ;(globalThis as unknown as { __qnlyBridge?: unknown }).__qnlyBridge = useBridge()
} catch {
  // No backend in this page.
}

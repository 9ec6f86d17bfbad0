/// <reference types="vite/client" />
/// <reference types="vitest/config" />
declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}

// The application version, fixed when the page is built.
declare const __QNLY_VERSION__: string

// The Vite settings every real-engine test page shares: built from its own
// folder into e2e-pages/<name> beside the web UI's dist, never embedded.
import { fileURLToPath } from 'node:url'
import { defineConfig, type UserConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

const web = fileURLToPath(new URL('../../', import.meta.url))

export function testPage(name: string): UserConfig {
  return defineConfig({
    root: `${web}e2e/pages/${name}`,
    base: './',
    plugins: [vue()],
    resolve: { alias: { '@/': `${web}src/` } },
    define: { __QNLY_VERSION__: JSON.stringify('test') },
    build: {
      outDir: `${web}e2e-pages/${name}`,
      emptyOutDir: true,
      target: 'es2022',
      assetsInlineLimit: 0,
      modulePreload: { polyfill: false },
      chunkSizeWarningLimit: 2000,
    },
    logLevel: 'warn',
  })
}

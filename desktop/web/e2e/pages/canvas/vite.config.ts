// The canvas test page: the node-graph editor alone over a fake transport,
// built apart from the app and never embedded in it.
import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

const here = fileURLToPath(new URL('.', import.meta.url))
const web = fileURLToPath(new URL('../../../', import.meta.url))

export default defineConfig({
  root: here,
  base: './',
  plugins: [vue()],
  resolve: { alias: { '@/': `${web}src/` } },
  define: { __QNLY_VERSION__: JSON.stringify('test') },
  build: { outDir: `${web}e2e-pages/canvas`, emptyOutDir: true, target: 'es2022', assetsInlineLimit: 0, modulePreload: { polyfill: false } },
  logLevel: 'warn',
})

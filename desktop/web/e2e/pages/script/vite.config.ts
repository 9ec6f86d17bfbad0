import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// Built into e2e-pages/script beside the web UI's own dist, never embedded.
const here = fileURLToPath(new URL('.', import.meta.url))
const web = fileURLToPath(new URL('../../../', import.meta.url))

export default defineConfig({
  root: here,
  base: './',
  plugins: [vue()],
  resolve: { alias: { '@/': `${web}src/` } },
  define: { __QNLY_VERSION__: JSON.stringify('test') },
  build: {
    outDir: `${web}e2e-pages/script`,
    emptyOutDir: true,
    assetsInlineLimit: 0,
    target: 'es2022',
    chunkSizeWarningLimit: 2000,
  },
})

import { existsSync, readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

const here = fileURLToPath(new URL('.', import.meta.url))
const pkg = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8')) as {
  version: string
}

// The catalogues live next to the web UI in the source tree; the build copies them
// into its staging folder.
const i18nDir =
  [`${here}i18n`, `${here}../i18n`].find((d) => existsSync(`${d}/locales/en.json`)) ?? `${here}../i18n`

// The output is embedded into the program; nothing is fetched at run time.
export default defineConfig({
  base: '/',
  plugins: [vue()],
  resolve: {
    alias: {
      '@/': `${here}src/`,
      '@i18n/': `${i18nDir}/`,
    },
  },
  define: {
    __QNLY_VERSION__: JSON.stringify(process.env.QNLY_APP_VERSION || pkg.version),
    // The texts' library as the page uses it: the composition API only, no
    // global components or directives, no developer tools; the rest is left
    // out of the main chunk, which runs before the first frame.
    __VUE_I18N_FULL_INSTALL__: false,
    __VUE_I18N_LEGACY_API__: false,
    __INTLIFY_PROD_DEVTOOLS__: false,
  },
  server: { fs: { allow: [here, i18nDir] } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: 'es2022',
    // Vue, the component kit and the English texts load together on purpose.
    chunkSizeWarningLimit: 800,
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts'],
    env: { TZ: 'UTC' },
    // Vitest's 5 s default is a wall-clock bound a busy machine breaks (a first
    // mount compiles the component kit); these guard against hangs only.
    testTimeout: 60000,
    hookTimeout: 60000,
  },
})

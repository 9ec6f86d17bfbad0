// The Vite settings every real-engine test page shares: built from its own
// folder into e2e-pages/<name> beside the web UI's dist, never embedded.
import { existsSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { defineConfig, type UserConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

const web = fileURLToPath(new URL('../../', import.meta.url))
// Pages that show catalogue texts find the catalogues where the web UI's build does.
const i18nDir =
  [`${web}i18n`, `${web}../i18n`].find((d) => existsSync(`${d}/locales/en.json`)) ?? `${web}../i18n`

export function testPage(name: string): UserConfig {
  return defineConfig({
    root: `${web}e2e/pages/${name}`,
    base: './',
    plugins: [vue()],
    resolve: { alias: { '@/': `${web}src/`, '@i18n/': `${i18nDir}/` } },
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

import { defineConfig } from 'vitest/config'

// The real-engine tests: WebKitWebDriver drives the real window under a virtual display.
export default defineConfig({
  test: {
    include: ['e2e/**/*.e2e.ts'],
    environment: 'node',
    testTimeout: 60000,
    hookTimeout: 60000,
    fileParallelism: false,
  },
})

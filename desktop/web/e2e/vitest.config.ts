import { defineConfig } from 'vitest/config'

// The real-engine tests: WebKitWebDriver drives the real window under a virtual display.
export default defineConfig({
  test: {
    include: ['e2e/**/*.e2e.ts'],
    setupFiles: ['e2e/setup.ts'],
    environment: 'node',
    // Against hangs; each file's entry has its own time-out as well.
    testTimeout: 180000,
    hookTimeout: 180000,
    fileParallelism: false,
  },
})

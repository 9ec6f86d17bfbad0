import { defineConfig } from 'vitest/config'

// A test's guard against a hang: most of its file's entry time-out (QNLY_E2E_GUARD_S), which
// is about ten times the file's quiet time, so that a test slowed as much as its entry may
// be still ends, and a hang is named here before the entry's own time-out ends the file.
const entryGuard = Number(process.env.QNLY_E2E_GUARD_S)
const guard = entryGuard > 0 ? Math.round(entryGuard * 900) : 180000

// The real-engine tests: WebKitWebDriver drives the real window under a virtual display.
export default defineConfig({
  test: {
    include: ['e2e/**/*.e2e.ts'],
    setupFiles: ['e2e/setup.ts'],
    environment: 'node',
    testTimeout: guard,
    hookTimeout: guard,
    fileParallelism: false,
  },
})

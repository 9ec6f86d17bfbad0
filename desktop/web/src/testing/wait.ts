// Waiting on what a test expects to happen: the first navigation to a page
// transforms and loads it, which a busy machine can slow a lot, so the guard
// against a hang is generous and the wait ends as soon as the check passes.
import { vi } from 'vitest'

export const HANG_GUARD_MS = 60_000

export function eventually<T>(check: () => T): Promise<T> {
  return vi.waitFor(check, { timeout: HANG_GUARD_MS, interval: 20 })
}

// Under fake timers: lets due timers and the promises they settle run.
export const settle = () => vi.advanceTimersByTimeAsync(0)

// The descriptor check: at most one start per window, the first change of a
// quiet spell at once and the last one when the window ends; only the answer
// to the latest start counts, since answers may overtake each other.
import { messageText } from '@/shared/errors'

// Runs `run` at once when the last run started `ms` or more ago, else once when
// the window ends; changes meanwhile share that one trailing run.
export function throttled(run: () => void, ms: number) {
  let last = Number.NEGATIVE_INFINITY
  let timer: ReturnType<typeof setTimeout> | undefined
  const start = () => {
    last = Date.now()
    run()
  }
  return {
    changed() {
      if (timer !== undefined) return
      const since = Date.now() - last
      if (since >= ms) start()
      else
        timer = setTimeout(() => {
          timer = undefined
          start()
        }, ms - since)
    },
    cancel() {
      if (timer !== undefined) clearTimeout(timer)
      timer = undefined
    },
  }
}

export interface CheckOutcome {
  passed: boolean
  // The failure's message; empty for a pass or a failure without one.
  text: string
}

// Starts checks and hands on only the outcome of the newest one.
export function latestOnly(check: () => Promise<unknown>, settle: (outcome: CheckOutcome) => void) {
  let newest = 0
  return async () => {
    const mine = ++newest
    let outcome: CheckOutcome
    try {
      await check()
      outcome = { passed: true, text: '' }
    } catch (e) {
      console.error('block descriptor check failed', e)
      outcome = { passed: false, text: messageText(e) }
    }
    if (mine === newest) settle(outcome)
  }
}

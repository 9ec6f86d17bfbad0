import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { latestOnly, throttled, type CheckOutcome } from './checker'

describe('the throttled check', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    vi.setSystemTime(0)
  })
  afterEach(() => vi.useRealTimers())

  // Each case: the moments of changes, the moments of starts.
  it.each([
    { changes: [0, 100, 250, 400], starts: [0, 300, 600] },
    { changes: [0], starts: [0] },
    { changes: [0, 300], starts: [0, 300] },
    { changes: [0, 50, 1000], starts: [0, 300, 1000] },
    { changes: [500, 900, 1100], starts: [500, 900, 1200] },
  ])('changes at $changes start checks at $starts', async ({ changes, starts }) => {
    const started: number[] = []
    const throttle = throttled(() => started.push(Date.now()), 300)
    for (const at of changes) {
      await vi.advanceTimersByTimeAsync(at - Date.now())
      throttle.changed()
    }
    await vi.advanceTimersByTimeAsync(2000)
    expect(started).toEqual(starts)
  })

  it('runs no trailing check once cancelled', async () => {
    const run = vi.fn()
    const throttle = throttled(run, 300)
    throttle.changed()
    throttle.changed()
    throttle.cancel()
    await vi.advanceTimersByTimeAsync(1000)
    expect(run).toHaveBeenCalledTimes(1)
  })
})

describe('answers to checks', () => {
  function pending() {
    const answers: { resolve: () => void; reject: (e: unknown) => void }[] = []
    const check = () => new Promise<void>((resolve, reject) => answers.push({ resolve, reject }))
    const outcomes: CheckOutcome[] = []
    const start = latestOnly(check, (o) => outcomes.push(o))
    return { answers, outcomes, start }
  }
  const silence = () => vi.spyOn(console, 'error').mockImplementation(() => {})

  it('drop a stale pass that arrives after the newest failure', async () => {
    silence()
    const { answers, outcomes, start } = pending()
    const first = start()
    const second = start()
    answers[1]!.reject({ kind: 'other', message: 'outputs cannot be empty' })
    await second
    answers[0]!.resolve()
    await first
    expect(outcomes).toEqual([{ passed: false, text: 'outputs cannot be empty' }])
  })

  it('drop a stale failure that arrives after the newest pass', async () => {
    silence()
    const { answers, outcomes, start } = pending()
    const first = start()
    const second = start()
    answers[1]!.resolve()
    answers[0]!.reject({ kind: 'other', message: 'invalid min/max range' })
    await Promise.all([first, second])
    expect(outcomes).toEqual([{ passed: true, text: '' }])
  })

  it.each([
    ['a plain-text refusal', 'invalid type: string "x"'],
    ['an error without a message', { kind: 'other' }],
    ['a message that is no text', { kind: 'other', message: { a: 1 } }],
  ])('give an empty text for %s', async (_, error) => {
    silence()
    const { answers, outcomes, start } = pending()
    const done = start()
    answers[0]!.reject(error)
    await done
    expect(outcomes).toEqual([{ passed: false, text: '' }])
  })
})

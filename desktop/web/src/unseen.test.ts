// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest'
import { followVisibility, UNSEEN } from './unseen'

let state: DocumentVisibilityState = 'visible'
Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state })

function becomes(next: DocumentVisibilityState) {
  state = next
  document.dispatchEvent(new Event('visibilitychange'))
}

const marked = () => document.documentElement.hasAttribute(UNSEEN)

describe('followVisibility', () => {
  let stop = () => {}
  afterEach(() => {
    stop()
    becomes('visible')
    document.documentElement.removeAttribute(UNSEEN)
  })

  it('marks the root while the window is not seen, and clears it when it is seen again', () => {
    stop = followVisibility()
    expect(marked()).toBe(false)
    const seen: boolean[] = []
    for (const next of ['hidden', 'visible', 'hidden', 'hidden', 'visible'] as const) {
      becomes(next)
      seen.push(marked())
    }
    expect(seen).toEqual([true, false, true, true, false])
  })

  it('takes the state the page starts in', () => {
    state = 'hidden'
    stop = followVisibility()
    expect(marked()).toBe(true)
  })

  it('stops following once stopped', () => {
    followVisibility()()
    becomes('hidden')
    expect(marked()).toBe(false)
  })
})

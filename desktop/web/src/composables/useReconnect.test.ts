import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createReconnectLoop, type ReconnectDeps } from './useReconnect'

// A reconnect whose answers the test hands out one call at a time.
function scripted() {
  const pending: { resolve: (v: boolean) => void; reject: (e: unknown) => void }[] = []
  const reconnect = vi.fn(
    () => new Promise<boolean>((resolve, reject) => void pending.push({ resolve, reject })),
  )
  return { reconnect, pending }
}

function setup(reconnect: ReconnectDeps['reconnect']) {
  const log = { log: vi.fn(), error: vi.fn() }
  const deps = {
    reconnect,
    disconnect: vi.fn(async () => null),
    reconnected: vi.fn(),
    leave: vi.fn(),
    console: log,
  }
  return { loop: createReconnectLoop(deps), deps, log }
}

beforeEach(() => {
  vi.useFakeTimers()
})
afterEach(() => {
  vi.useRealTimers()
})

describe('reconnect loop', () => {
  it('opens the dialog and tries every second until it reconnects', async () => {
    const answers = [new Error('refused'), new Error('refused'), false]
    const { loop, deps, log } = setup(async () => {
      const a = answers.shift()
      if (a instanceof Error) throw a
      return a as boolean
    })
    loop.disconnected()
    expect(loop.visible.value).toBe(true)
    await vi.advanceTimersByTimeAsync(999)
    expect(log.log).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    await vi.advanceTimersByTimeAsync(2000)
    expect(log.log).toHaveBeenCalledTimes(3)
    expect(log.log).toHaveBeenCalledWith('reconnecting...')
    expect(log.error).toHaveBeenCalledTimes(2)
    expect(loop.visible.value).toBe(false)
    expect(deps.reconnected).toHaveBeenCalledTimes(1)
    expect(loop.running).toBe(false)
    await vi.advanceTimersByTimeAsync(5000)
    expect(log.log).toHaveBeenCalledTimes(3)
  })

  it('a second "disconnected" starts no second timer', async () => {
    const s = scripted()
    const { loop } = setup(s.reconnect)
    loop.disconnected()
    loop.disconnected()
    await vi.advanceTimersByTimeAsync(1000)
    expect(s.reconnect).toHaveBeenCalledTimes(1)
  })

  it('does not call again while an attempt is outstanding', async () => {
    const s = scripted()
    const { loop, deps } = setup(s.reconnect)
    loop.disconnected()
    await vi.advanceTimersByTimeAsync(5000)
    expect(s.reconnect).toHaveBeenCalledTimes(1)
    s.pending[0]!.reject({ kind: 'other', message: 'timeout' })
    await vi.advanceTimersByTimeAsync(1000)
    expect(s.reconnect).toHaveBeenCalledTimes(2)
    s.pending[1]!.resolve(false)
    await vi.advanceTimersByTimeAsync(0)
    expect(deps.reconnected).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(3000)
    expect(s.reconnect).toHaveBeenCalledTimes(2)
  })

  it('an answer true ends the session and leaves for the start', async () => {
    const { loop, deps } = setup(async () => true)
    loop.disconnected()
    await vi.advanceTimersByTimeAsync(1000)
    expect(deps.disconnect).toHaveBeenCalledTimes(1)
    expect(deps.leave).toHaveBeenCalledTimes(1)
    expect(deps.reconnected).not.toHaveBeenCalled()
    expect(loop.visible.value).toBe(false)
    expect(loop.running).toBe(false)
  })

  it('giving up stops the timer, disconnects and leaves even when disconnecting fails', async () => {
    const s = scripted()
    const { loop, deps, log } = setup(s.reconnect)
    deps.disconnect.mockRejectedValueOnce('not connected')
    loop.disconnected()
    await loop.giveUp()
    expect(loop.running).toBe(false)
    expect(loop.visible.value).toBe(false)
    expect(deps.leave).toHaveBeenCalledTimes(1)
    expect(log.error).toHaveBeenCalledWith('not connected')
    await vi.advanceTimersByTimeAsync(3000)
    expect(s.reconnect).not.toHaveBeenCalled()
  })

  it('a late answer after giving up changes nothing', async () => {
    const s = scripted()
    const { loop, deps } = setup(s.reconnect)
    loop.disconnected()
    await vi.advanceTimersByTimeAsync(1000)
    await loop.giveUp()
    s.pending[0]!.resolve(false)
    await vi.advanceTimersByTimeAsync(0)
    expect(deps.reconnected).not.toHaveBeenCalled()
  })

  it('a new loss after reconnecting starts again', async () => {
    const { loop, deps } = setup(async () => false)
    loop.disconnected()
    await vi.advanceTimersByTimeAsync(1000)
    loop.disconnected()
    expect(loop.visible.value).toBe(true)
    await vi.advanceTimersByTimeAsync(1000)
    expect(deps.reconnected).toHaveBeenCalledTimes(2)
  })
})
